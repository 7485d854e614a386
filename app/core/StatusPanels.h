// The panels of a status bar, for the status bar of either window (each toolkit draws them).
#pragma once

#include <utility>
#include <vector>

#include "app/core/FormDesign.h"

// One panel of a status bar. ID is the number the panel collection gave it when it was added,
// counting from 0; it is not the panel's position. Text is the toolkit's text type.
template <class TextType> struct StatusPanelItem {
    int ID = 0;
    TextType Text;
    int Width = MainForm::StatusPanelWidth;
};

// The panels of a status bar; the last one stretches to the bar's right edge.
template <class TextType> class StatusPanels
{
public:
    StatusPanelItem<TextType>& addPanel()
    {
        StatusPanelItem<TextType> item;
        item.ID = m_nextId++;
        m_panels.push_back(item);
        return m_panels.back();
    }
    int panelCount() const { return static_cast<int>(m_panels.size()); }
    StatusPanelItem<TextType>& panel(int index) { return m_panels.at(static_cast<size_t>(index)); }
    const StatusPanelItem<TextType>& panel(int index) const
    {
        return m_panels.at(static_cast<size_t>(index));
    }
    // The left and right edges of the panel at this position in a bar of the given width, the
    // panels gap pixels apart.
    std::pair<int, int> panelEdges(int index, int barWidth, int gap) const
    {
        int left = 0;
        for (int i = 0; i < index; ++i)
            left += panel(i).Width + gap;
        const bool last = index == panelCount() - 1;
        return {left, last ? barWidth : left + panel(index).Width};
    }

private:
    std::vector<StatusPanelItem<TextType>> m_panels;
    int m_nextId = 0;
};
