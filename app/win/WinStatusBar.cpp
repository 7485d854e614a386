// The owner-drawn status bar over the common controls' status bar.
#include "app/win/WinStatusBar.h"

#include <vector>

#include <commctrl.h>

namespace winui
{

// The font colour starts at the system window-text colour until setFontColor changes it.
TStatusBar::TStatusBar(HWND parent, int id) : m_fontColor(GetSysColor(COLOR_WINDOWTEXT))
{
    // Placed by its parent: the window is not resizable, so no size grip.
    m_handle =
        CreateWindowExW(0, STATUSCLASSNAMEW, L"",
                        WS_CHILD | WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0,
                        0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                        GetModuleHandleW(nullptr), nullptr);
}

TStatusPanelItem& TStatusBar::addPanel()
{
    TStatusPanelItem& added = m_panels.addPanel();
    // The control is refreshed after each added panel, so its part count always matches m_panels.
    update();
    return added;
}

void TStatusBar::update()
{
    // The control keeps its own gaps between the parts; the last part reaches the edge (-1).
    std::vector<int> edges;
    for (int i = 0; i < m_panels.panelCount(); ++i) {
        const int right = m_panels.panelEdges(i, -1, 0).second;
        edges.push_back(right);
    }
    // SB_SETPARTS is skipped when there are no panels, so no zero-part array is ever sent.
    if (!edges.empty())
        SendMessageW(m_handle, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
    for (int i = 0; i < m_panels.panelCount(); ++i)
        SendMessageW(m_handle, SB_SETTEXTW, SBT_OWNERDRAW | static_cast<WPARAM>(i),
                     m_panels.panel(i).ID);
    // Invalidating is needed because an unchanged ID would not otherwise make the control redraw
    // new text.
    InvalidateRect(m_handle, nullptr, TRUE);
}

void TStatusBar::repaint()
{
    update();
    UpdateWindow(m_handle);
}

void TStatusBar::setFontColor(COLORREF color)
{
    m_fontColor = color;
    // The colour is only used when drawing, so the bar is invalidated to show it.
    InvalidateRect(m_handle, nullptr, TRUE);
}

void TStatusBar::setFont(HFONT font)
{
    // The font is also kept here, because drawItem selects it into each owner-draw device context
    // itself.
    m_font = font;
    SendMessageW(m_handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void TStatusBar::drawItem(const DRAWITEMSTRUCT& item)
{
    // An item beyond the panel count is ignored rather than indexing past m_panels.
    if (item.itemID >= static_cast<UINT>(m_panels.panelCount()))
        return;
    const int index = static_cast<int>(item.itemID);
    HDC dc = item.hDC;
    // SaveDC/RestoreDC return the control's device context to its prior font, colour and
    // background mode, whatever the handler selected.
    const int saved = SaveDC(dc);
    if (m_font)
        SelectObject(dc, m_font);
    SetTextColor(dc, m_fontColor);
    SetBkMode(dc, TRANSPARENT);
    HBRUSH brush = GetSysColorBrush(COLOR_BTNFACE);
    if (OnDrawPanel) {
        OnDrawPanel(this, m_panels.panel(index), dc, brush, item.rcItem);
    } else {
        RECT rect = item.rcItem;
        FillRect(dc, &rect, brush);
        DrawTextW(dc, m_panels.panel(index).Text.c_str(), -1, &rect,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    RestoreDC(dc, saved);
}

} // namespace winui
