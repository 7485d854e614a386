// The flat edit and the address entry as native controls, driven by window messages: the own
// Enabled flag, the digits-only filter, the key-press event, the drag handle hooks, and the
// address entry's keys, caret, clicks and edit-menu commands going through the model.
#include "controls/win/TarnEdit.h"
#include "controls/win/TarnIPEdit.h"
#include "platform/CodePage.h"
#include "platform/win/Text.h"
#include "tests/app/win/WinTest.h"

#include <gtest/gtest.h>

using wintest::press;
using wintest::type;
using wintest::w;

namespace
{

// A plain top-level window holding the controls under test.
class Host
{
public:
    Host()
    {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TControlsTestHost";
        RegisterClassExW(&wc);
        handle = CreateWindowExW(0, wc.lpszClassName, L"host", WS_OVERLAPPEDWINDOW, 10, 10, 320,
                                 140, nullptr, nullptr, wc.hInstance, nullptr);
        ShowWindow(handle, SW_SHOW);
    }
    ~Host() { DestroyWindow(handle); }
    HWND handle;
};

std::pair<DWORD, DWORD> selectionOf(HWND edit)
{
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

class TarnEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        edit = new TTarnEdit(host.handle, 10, RECT{10, 10, 166, 30});
        other = new TTarnEdit(host.handle, 11, RECT{10, 40, 166, 60});
        edit->OnKeyPress = [this](TTarnEdit*, char& key) { events += key == 0 ? '0' : key; };
    }

    Host host;
    TTarnEdit* edit = nullptr; // owned by its window
    TTarnEdit* other = nullptr;
    std::string events; // dropped characters recorded as '0'
};

TEST_F(TarnEditTest, EnabledOnBehavesAsAPlainEdit)
{
    EXPECT_TRUE(edit->Enabled());
    EXPECT_EQ(TTarnEdit::fromHandle(edit->Handle()), edit);
    SetFocus(edit->Handle());
    type(edit->Handle(), L"sa 1");
    EXPECT_EQ(edit->Text(), "sa 1");
    EXPECT_EQ(events, "sa 1");
    SetFocus(other->Handle());
    wintest::click(edit->Handle());
    EXPECT_EQ(GetFocus(), edit->Handle());
    // Texts are ANSI code page bytes both ways.
    edit->SetText(platform::ansi("数据库"));
    EXPECT_EQ(platform::win::windowText(edit->Handle()), w("数据库"));
}

TEST_F(TarnEditTest, EnabledOffBlocksInputWithoutGreying)
{
    edit->SetText("abc");
    edit->SetEnabled(false);
    EXPECT_TRUE(IsWindowEnabled(edit->Handle())) << "looks like an enabled edit";
    EXPECT_FALSE(GetWindowLongW(edit->Handle(), GWL_STYLE) & ES_READONLY);

    SendMessageW(edit->Handle(), EM_SETSEL, 1, 1);
    SetFocus(other->Handle());
    wintest::click(edit->Handle());
    EXPECT_EQ(selectionOf(edit->Handle()), std::make_pair(DWORD(1), DWORD(1)))
        << "a left click does nothing";
    EXPECT_EQ(GetFocus(), other->Handle()) << "nor does it take the focus";
    SendMessageW(edit->Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(selectionOf(edit->Handle()), std::make_pair(DWORD(1), DWORD(1)))
        << "a double click selects nothing";

    type(edit->Handle(), L"xy1\b");
    EXPECT_EQ(edit->Text(), "abc");
    EXPECT_EQ(events, "") << "no key-press event";

    // Keys without a character are not blocked.
    SendMessageW(edit->Handle(), EM_SETSEL, 0, 0);
    press(edit->Handle(), VK_DELETE);
    EXPECT_EQ(edit->Text(), "bc");

    edit->SetEnabled(true);
    type(edit->Handle(), L"z");
    EXPECT_EQ(events, "z");
}

TEST_F(TarnEditTest, OnlyNumberFiltersTypedCharacters)
{
    edit->OnlyNumber = true;
    type(edit->Handle(), L"12.5..a b\r\b");
    EXPECT_EQ(edit->Text(), "12.5.");
    // The event is still raised for dropped characters, with the null character.
    EXPECT_EQ(events, "12.5..0000\b");
    type(edit->Handle(), w("数"));
    EXPECT_EQ(edit->Text(), "12.5.") << "characters beyond ASCII are no digits";
}

TEST_F(TarnEditTest, KeyPressHandlerCanReplaceOrDropACharacter)
{
    edit->OnKeyPress = [](TTarnEdit*, char& key) {
        if (key == 'a')
            key = 'b';
        else if (key == 'x')
            key = 0;
    };
    type(edit->Handle(), L"axa");
    EXPECT_EQ(edit->Text(), "bb");
    // A character the handler leaves alone is typed as it came, also beyond ASCII.
    type(edit->Handle(), w("库"));
    EXPECT_EQ(platform::win::windowText(edit->Handle()), w("bb库"));
}

TEST_F(TarnEditTest, DragHandleHooks)
{
    // One hidden handle on the owner, found by its name; every box of the owner shares it.
    HWND found =
        FindWindowExW(host.handle, nullptr, TTarnDragHand::ClassName, TTarnDragHand::WindowName);
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(IsWindowVisible(found));
    EXPECT_EQ(FindWindowExW(host.handle, found, TTarnDragHand::ClassName, nullptr), nullptr)
        << "a second box found the handle instead of making another";
    TTarnDragHand* hand = sharedDragHand();
    ASSERT_NE(hand, nullptr);
    EXPECT_EQ(hand->Handle(), found);

    // The pointer entering a box attaches the handle only when CanDrag is on.
    SendMessageW(edit->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
    EXPECT_EQ(hand->attachedControl(), nullptr);
    other->CanDrag = true;
    SendMessageW(other->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
    EXPECT_EQ(hand->attachedControl(), other->Handle());

    // The after-move message raises OnAfterMove with the box as sender.
    TTarnEdit* moved = nullptr;
    other->OnAfterMove = [&moved](TTarnEdit* sender) { moved = sender; };
    hand->reportMoved();
    EXPECT_EQ(moved, other);
    moved = nullptr;
    SendMessageW(other->Handle(), 10896, 0, 0);
    EXPECT_EQ(moved, other);

    // The tags are kept and do nothing.
    edit->TableName = "Goods";
    edit->FieldName = "GoodsID";
    EXPECT_EQ(edit->TableName, "Goods");
}

class TarnIPEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ip = new TTarnIPEdit(host.handle, 12, RECT{10, 10, 166, 31});
        SetFocus(ip->Handle());
    }
    std::wstring shown() const { return platform::win::windowText(ip->Handle()); }
    std::pair<DWORD, DWORD> selection() const { return selectionOf(ip->Handle()); }

    Host host;
    TTarnIPEdit* ip = nullptr;
};

TEST_F(TarnIPEditTest, ShowsTheModelAndItsCaretAsOneCharacterSelection)
{
    EXPECT_EQ(shown(), L"   .   .   .   ");
    EXPECT_EQ(SendMessageW(ip->Handle(), EM_GETLIMITTEXT, 0, 0), 15);
    ip->SetIPValue("127.0.0.1");
    EXPECT_EQ(shown(), L"127.0  .0  .1  ");
    EXPECT_EQ(ip->Text(), "1270  0  1");
    EXPECT_EQ(ip->GetIPValue(), "127.0.0.1");
    ip->SetSelStart(4);
    EXPECT_EQ(selection(), std::make_pair(DWORD(4), DWORD(5)));
    ip->SetSelStart(15);
    EXPECT_EQ(selection(), std::make_pair(DWORD(15), DWORD(15)));
}

TEST_F(TarnIPEditTest, TypedCharactersGoThroughTheModel)
{
    ip->SetText("");
    ip->SetSelStart(0);
    type(ip->Handle(), L"192.168.1.10");
    EXPECT_EQ(ip->GetIPValue(), "192.168.1.10");
    EXPECT_EQ(shown(), L"192.168.1  .10 ");

    // A third digit that makes a section exceed 255 resets it; the caret returns to it.
    ip->SetText("");
    ip->SetSelStart(0);
    type(ip->Handle(), L"256");
    EXPECT_EQ(shown(), L"0  .   .   .   ");
    EXPECT_EQ(selection(), std::make_pair(DWORD(0), DWORD(1)));
}

TEST_F(TarnIPEditTest, RefusedCharactersAndShortcutsChangeNothing)
{
    ip->SetIPValue("10.0.0.1");
    ip->SetSelStart(4);
    // Letters, the blank, a character beyond ASCII, Ctrl+V, Ctrl+X and Ctrl+C.
    type(ip->Handle(), std::wstring(L"a ") + w("数") + L"\x16\x18\x03");
    EXPECT_EQ(ip->GetIPValue(), "10.0.0.1");
    EXPECT_EQ(selection(), std::make_pair(DWORD(4), DWORD(5)));
    // An input method's character goes through the same filter.
    SendMessageW(ip->Handle(), WM_IME_CHAR, L'7', 0);
    EXPECT_EQ(ip->GetIPValue(), "10.7.0.1");
}

TEST_F(TarnIPEditTest, KeysWithoutCharacterMoveAndBlankThroughTheModel)
{
    ip->SetIPValue("127.0.0.1");
    ip->SetSelStart(0);
    press(ip->Handle(), VK_RIGHT);
    press(ip->Handle(), VK_RIGHT);
    press(ip->Handle(), VK_RIGHT);
    EXPECT_EQ(ip->SelStart(), 4) << "the caret steps over the dot";
    press(ip->Handle(), VK_LEFT);
    EXPECT_EQ(ip->SelStart(), 2);
    press(ip->Handle(), VK_DELETE);
    EXPECT_EQ(shown(), L"12 .0  .0  .1  ");
    type(ip->Handle(), L"\b");
    EXPECT_EQ(shown(), L"1  .0  .0  .1  ");
    EXPECT_EQ(ip->SelStart(), 1);
    press(ip->Handle(), VK_END);
    EXPECT_EQ(selection(), std::make_pair(DWORD(15), DWORD(15)));
    press(ip->Handle(), VK_HOME);
    EXPECT_EQ(selection(), std::make_pair(DWORD(0), DWORD(1)));
}

TEST_F(TarnIPEditTest, EditMenuCommandsAndOutsideTextAreTakenAsTheyStand)
{
    ip->SetIPValue("1.2.3.4");
    // The edit menu's paste replaces the selection with the clipboard text as it stands.
    ASSERT_TRUE(OpenClipboard(host.handle));
    EmptyClipboard();
    const std::wstring clip = L"9";
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (clip.size() + 1) * sizeof(wchar_t));
    memcpy(GlobalLock(memory), clip.c_str(), (clip.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
    ip->SetSelStart(0);
    SendMessageW(ip->Handle(), WM_PASTE, 0, 0);
    EXPECT_EQ(ip->EditText(), "9  .2  .3  .4  ");
    EXPECT_EQ(ip->GetIPValue(), "9.2.3.4");

    // A text set from outside becomes the model's text.
    SetWindowTextW(ip->Handle(), L"8  .7  .6  .5  ");
    EXPECT_EQ(ip->GetIPValue(), "8.7.6.5");
}

TEST_F(TarnIPEditTest, ClickPutsTheCaretOnADigit)
{
    ip->SetIPValue("127.0.0.1");
    ip->SetSelStart(15);
    // A click in the first section puts the caret there, shown as one selected character.
    SendMessageW(ip->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 5));
    SendMessageW(ip->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(2, 5));
    EXPECT_EQ(ip->SelStart(), 0);
    EXPECT_EQ(selection(), std::make_pair(DWORD(0), DWORD(1)));
}

} // namespace
