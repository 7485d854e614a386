// The status bar with its owner-drawn panels, which the script runner writes to.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/core/StatusPanels.h"

using TStatusPanelItem = StatusPanelItem<QString>;

// A status bar with owner-drawn panels. The last panel stretches to the right edge. Painting
// hands each panel to OnDrawPanel with a painter that already carries the bar's font, the
// font colour and a solid button-face brush; without a handler the text is drawn plainly.
class TStatusBar : public QWidget
{
    Q_OBJECT
public:
    using DrawPanelEvent = std::function<void(TStatusBar* statusBar, const TStatusPanelItem& panel,
                                              QPainter& canvas, const QRect& rect)>;

    explicit TStatusBar(QWidget* parent = nullptr);

    TStatusPanelItem& addPanel();
    int panelCount() const { return m_panels.panelCount(); }
    TStatusPanelItem& panel(int index) { return m_panels.panel(index); }
    const TStatusPanelItem& panel(int index) const { return m_panels.panel(index); }
    // The rectangle handed to OnDrawPanel for the panel at this position.
    QRect panelRect(int index) const;

    QColor fontColor() const { return m_fontColor; }
    void setFontColor(const QColor& color);

    DrawPanelEvent OnDrawPanel;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusPanels<QString> m_panels;
    QColor m_fontColor;
};
