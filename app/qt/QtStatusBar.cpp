// The owner-drawn status bar.
#include "app/qt/QtStatusBar.h"

#include <QPaintEvent>
#include <QPalette>
#include <QToolTip>
#include <qdrawutil.h>

namespace
{
constexpr int PanelGap = MainForm::StatusPanelGap;
constexpr int PanelTopGap = MainForm::StatusPanelTopGap;
} // namespace

TStatusBar::TStatusBar(QWidget* parent)
    : QWidget(parent), m_fontColor(palette().color(QPalette::WindowText))
{
    // Status bars take the system's tooltip font.
    setFont(QToolTip::font());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

TStatusPanelItem& TStatusBar::addPanel()
{
    // The repaint shows the new panel's bevel at once.
    TStatusPanelItem& added = m_panels.addPanel();
    update();
    return added;
}

QRect TStatusBar::panelRect(int index) const
{
    // The horizontal edges come from m_panels for this width and gap; vertically the panel runs
    // from PanelTopGap to the bar's bottom, and the rectangle stays one pixel inside on each side
    // for the bevel that paintEvent draws around it.
    const auto [left, right] = m_panels.panelEdges(index, width(), PanelGap);
    // Inside the panel's one-pixel lowered bevel.
    return QRect(QPoint(left + 1, PanelTopGap + 1), QPoint(right - 2, height() - 2));
}

void TStatusBar::setFontColor(const QColor& color)
{
    m_fontColor = color;
    update();
}

void TStatusBar::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    for (int i = 0; i < panelCount(); ++i) {
        const QRect rect = panelRect(i);
        // Grown back by one pixel to draw the lowered one-pixel bevel around the text rectangle.
        qDrawShadePanel(&painter, rect.adjusted(-1, -1, 1, 1), palette(), true, 1);
        // Saved and restored around each panel, so a pen, brush or clip set for one panel, also by
        // OnDrawPanel, does not carry over to the next.
        painter.save();
        painter.setFont(font());
        painter.setPen(m_fontColor);
        painter.setBrush(palette().button());
        // The handler gets the pen already in m_fontColor and the brush in the button colour;
        // without one the text is centred vertically.
        if (OnDrawPanel) {
            OnDrawPanel(this, panel(i), painter, rect);
        } else {
            painter.fillRect(rect, painter.brush());
            painter.setClipRect(rect);
            painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             panel(i).Text);
        }
        painter.restore();
    }
}
