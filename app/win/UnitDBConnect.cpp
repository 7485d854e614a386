// The connection dialog TFrmDBConnect and ShowDBConnect.
#include "app/win/UnitDBConnect.h"

#include "app/core/CoreConnection.h"
#include "app/core/UnitPublic.h"
#include "controls/core/TarnEncrypt.h"
#include "controls/win/TarnEdit.h"
#include "controls/win/TarnIPEdit.h"
#include "controls/win/WinText.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Registry.h"

TFrmDBConnect* FrmDBConnect = nullptr;

namespace
{

constexpr int ClientWidth = 323;
constexpr int ClientHeight = 206;
constexpr int FontHeight = 12;
const wchar_t* const FontFace = L"宋体";

const char* const MsgUserEmpty = "数据库用户名不能为空！";
const char* const MsgDatabaseEmpty = "数据库套帐不能为空！";
const char* const MsgConnectFailed = "数据库连接失败，无法升级数据库！";

constexpr int BoxLeft = 125;
constexpr int BoxWidth = 156;
constexpr int BoxHeight = 20;

} // namespace

TFrmDBConnect::TFrmDBConnect(HWND owner)
{
    createWindow(ClassName, wintext::wideOfUtf8("数据库连接"),
                 {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME}, owner, ClientWidth,
                 ClientHeight, POINT{0, 0});
    auto label = [this](const char* caption, int id, int left, int top, int width) {
        return addChild(L"STATIC", wintext::wideOfUtf8(caption), WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                        id, left, top, width, FontHeight);
    };
    Label1 = label("计算机名称", IdLabel1, 48, 29, 60);
    Label4 = label("计算机IP地址", IdLabel4, 40, 54, 72);
    Label2 = label("数据库用户", IdLabel2, 48, 79, 60);
    Label3 = label("数据库密码", IdLabel3, 48, 105, 60);
    Label5 = label("数据库套帐", IdLabel5, 48, 130, 60);

    // Created in tab order: the window order is the order Tab follows.
    auto box = [this](int id, int top, DWORD style = 0) {
        auto* edit =
            new TTarnEdit(Handle(), id, scaledRect(BoxLeft, top, BoxWidth, BoxHeight), style);
        place(edit->Handle(), BoxLeft, top, BoxWidth, BoxHeight);
        edit->SetEnabled(true);
        return edit;
    };
    EdtComputer = box(IdEdtComputer, 24);
    EdtUser = box(IdEdtUser, 75);
    EdtUser->SetText("sa");
    EdtPass = box(IdEdtPass, 100, ES_PASSWORD);
    SendMessageW(EdtPass->Handle(), EM_SETPASSWORDCHAR, L'*', 0);
    EdtDBName = box(IdEdtDBName, 125);
    EdtIP = new TTarnIPEdit(Handle(), IdEdtIP, scaledRect(BoxLeft, 49, BoxWidth, 21));
    place(EdtIP->Handle(), BoxLeft, 49, BoxWidth, 21);
    EdtIP->SetText("1270  0  1");
    EdtIP->SetIpSection1(127);
    EdtIP->SetIPSection2(0);
    EdtIP->SetIpSection3(0);
    EdtIP->SetIPSection4(1);

    BtnOK = addChild(L"BUTTON", wintext::wideOfUtf8("确定(&O)"),
                     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IdBtnOK, 163, 170, 69, 25);
    BtnCancel = addChild(L"BUTTON", wintext::wideOfUtf8("取消(&X)"),
                         WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IdBtnCancel, 232, 170, 68, 25);
    applyFonts();
}

void TFrmDBConnect::applyFonts()
{
    HFONT windowFont = font(FontFace, FontHeight, false, GB2312_CHARSET);
    for (HWND child :
         {Label1, Label2, Label3, Label4, Label5, EdtComputer->Handle(), EdtIP->Handle(),
          EdtUser->Handle(), EdtPass->Handle(), EdtDBName->Handle(), BtnOK, BtnCancel})
        setFont(child, windowFont);
}

void TFrmDBConnect::paintShape(HDC dc)
{
    const RECT frame =
        scaledRect(Shape1Rect.left, Shape1Rect.top, Shape1Rect.right, Shape1Rect.bottom);
    HPEN pen = CreatePen(PS_SOLID, winui::scaled(1, dpi()), Shape1Pen);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, frame.left, frame.top, frame.right, frame.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

LRESULT TFrmDBConnect::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    switch (message) {
    case WM_PAINT: {
        handled = true;
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(Handle(), &paint);
        paintShape(dc);
        EndPaint(Handle(), &paint);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        handled = true;
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IdBtnOK) {
            handled = true;
            BtnOKClick();
        } else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IdBtnCancel) {
            handled = true;
            BtnCancelClick();
        }
        return 0;
    case WM_CLOSE:
        // The close box ends the showing with ConnectOK as it stands (false).
        handled = true;
        if (!winui::busy())
            m_closed = true;
        return 0;
    case WM_DESTROY:
        m_closed = true;
        break;
    default:
        break;
    }
    return TForm::handleMessage(message, wParam, lParam, handled);
}

void TFrmDBConnect::FormShow()
{
    // A failure ends the filling where it happened; the boxes not reached keep their defaults.
    try {
        platform::TRegistry registry; // opened for reading only
        if (registry.OpenKeyReadOnly(DBConnectRegistryKey)) {
            EdtUser->SetText(registry.ReadString("Login"));
            EdtPass->SetText(DecryptPassword(registry.ReadString("Password")));
            EdtDBName->SetText(registry.ReadString("Database"));
        }
        registry.CloseKey();
        EdtComputer->SetText(GetLocalComputerName());
        EdtIP->SetIPValue(GetLocalIP());
    } catch (const platform::Exception& failure) {
        platform::ui().errorBox(failure.message());
    }
}

void TFrmDBConnect::BtnOKClick()
{
    const std::string user = trimBoxText(EdtUser->Text());
    const std::string database = trimBoxText(EdtDBName->Text());
    if (user.empty()) {
        ShowMsg(platform::ansi(MsgUserEmpty), platform::MB_ICONWARNING);
        return;
    }
    if (database.empty()) {
        ShowMsg(platform::ansi(MsgDatabaseEmpty), platform::MB_ICONWARNING);
        return;
    }
    std::string server = trimBoxText(EdtComputer->Text());
    if (server.empty())
        server = trimBoxText(EdtIP->GetIPValue());
    const std::string password = trimBoxText(EdtPass->Text());
    try {
        // The server may take long to answer; the dialog keeps painting meanwhile.
        winui::runOffThread([&] { openDatabaseConnection(password, user, database, server); });
    } catch (...) {
        // The failure's own text may carry server details; the operator gets the fixed notice.
        ShowMsg(platform::ansi(MsgConnectFailed), platform::MB_ICONWARNING);
        ConnectOK = false;
        return;
    }
    ConnectOK = true;
    m_closed = true;
}

void TFrmDBConnect::BtnCancelClick()
{
    ConnectOK = false;
    m_closed = true;
}

void TFrmDBConnect::ShowModal()
{
    m_closed = false;
    centreOn(GetWindow(Handle(), GW_OWNER));
    winui::runGuarded([this] { FormShow(); });
    winui::runModal(Handle(), m_closed);
}

bool ShowDBConnect(HWND owner)
{
    if (!FrmDBConnect)
        FrmDBConnect = new TFrmDBConnect(owner ? owner : winui::activeOwner());
    FrmDBConnect->ConnectOK = false;
    // The dialog goes when the modal loop ends, also when a failure passes out of it.
    struct Release {
        ~Release()
        {
            delete FrmDBConnect;
            FrmDBConnect = nullptr;
        }
    } release;
    FrmDBConnect->ShowModal();
    return FrmDBConnect->ConnectOK;
}
