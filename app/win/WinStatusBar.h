// The status bar with its owner-drawn panels, which the script runner writes to.
#pragma once

#include <windows.h>
// The Windows headers define DeleteFile as a macro; from here on it is platform::DeleteFile.
#undef DeleteFile

#include <functional>
#include <string>

#include "app/core/StatusPanels.h"

namespace winui
{

using TStatusPanelItem = StatusPanelItem<std::wstring>;

// The common controls' status bar with owner-drawn panels. The last panel stretches to the right
// edge. Drawing hands each panel to OnDrawPanel with a device context that already carries the
// bar's font and the font colour, and a solid button-face brush; without a handler the text is
// drawn plainly.
class TStatusBar
{
public:
    using DrawPanelEvent = std::function<void(TStatusBar* statusBar, const TStatusPanelItem& panel,
                                              HDC canvas, HBRUSH brush, const RECT& rect)>;

    TStatusBar(HWND parent, int id);
    HWND Handle() const { return m_handle; }

    TStatusPanelItem& addPanel();
    int panelCount() const { return m_panels.panelCount(); }
    TStatusPanelItem& panel(int index) { return m_panels.panel(index); }
    const TStatusPanelItem& panel(int index) const { return m_panels.panel(index); }
    // Hands the panels' texts and widths to the control and redraws it (later, when the window
    // paints).
    void update();
    // Redraws at once.
    void repaint();

    COLORREF fontColor() const { return m_fontColor; }
    void setFontColor(COLORREF color);
    void setFont(HFONT font);

    // For the parent's WM_DRAWITEM of this control.
    void drawItem(const DRAWITEMSTRUCT& item);

    DrawPanelEvent OnDrawPanel;

private:
    HWND m_handle = nullptr;
    HFONT m_font = nullptr;
    StatusPanels<std::wstring> m_panels;
    COLORREF m_fontColor;
};

} // namespace winui
