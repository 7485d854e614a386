// TForm: what the program's three windows share: a registered window class, a client area of a
// designed size, children laid out at designed positions and scaled to the screen's density
// (again when the window moves to a screen of another density), the fonts they use, the dialog
// keys, and no closing while the server works.
#pragma once

#include "app/win/WinUi.h"

#include <functional>
#include <string>
#include <vector>

#include <windows.h>

class TForm
{
public:
    TForm() = default;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;
    virtual ~TForm(); // destroys the window when it still exists

    HWND Handle() const { return m_handle; }
    UINT dpi() const { return m_dpi; }
    // Asks the window to close, as its close box does.
    void Close();
    // The pixel rectangle of a design rectangle at the window's density.
    RECT scaledRect(int left, int top, int width, int height) const
    {
        return winui::scaledRect(left, top, width, height, m_dpi);
    }

    // Called once the window has been destroyed.
    std::function<void()> OnDestroyed;

protected:
    struct Style {
        DWORD style;
        DWORD exStyle;
    };
    // Creates the window hidden, with a client area of the designed size at the designed screen
    // position (scaled and kept on the screen); owner may be null.
    void createWindow(const wchar_t* className, const std::wstring& caption, Style style,
                      HWND owner, int clientWidth, int clientHeight, POINT designPosition);
    // Moves the window centred on another one (the screen when null).
    void centreOn(HWND centre);

    // A child window at a design rectangle; its place follows the window's density.
    HWND addChild(const wchar_t* className, const std::wstring& text, DWORD style, int id, int left,
                  int top, int width, int height, DWORD exStyle = 0);
    // A child made elsewhere, placed at a design rectangle.
    void place(HWND child, int left, int top, int width, int height);
    // Changes a child's design rectangle and moves it there.
    void moveChild(HWND child, int left, int top, int width, int height);
    // The design rectangle of a child.
    RECT designRect(HWND child) const;

    // Fonts at the window's density; all are deleted with the window.
    HFONT font(const wchar_t* face, int characterHeight, bool bold, BYTE charset);
    static void setFont(HWND window, HFONT font);

    // Called after the window is made and whenever its density changes: (re)create the fonts
    // and hand them to the children. The children are placed already.
    virtual void applyFonts() {}
    // The window's messages; set handled to keep the default handling away.
    virtual LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);

private:
    struct Placed {
        HWND window;
        RECT design; // left, top, width, height as designed
    };
    struct FontKey {
        std::wstring face;
        int height;
        bool bold;
        BYTE charset;
        HFONT font;
    };

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void layout();
    void deleteFonts();

    HWND m_handle = nullptr;
    HWND m_lastFocus = nullptr; // the child that had the keyboard when the form was left
    UINT m_dpi = winui::DesignDpi;
    int m_clientWidth = 0;
    int m_clientHeight = 0;
    std::vector<Placed> m_children;
    std::vector<FontKey> m_fonts;
};
