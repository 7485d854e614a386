// The connection dialog TFrmDBConnect and ShowDBConnect.
#include "app/qt/UnitDBConnect.h"

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>

#include "app/core/UnitPublic.h"
#include "app/qt/QtUi.h"
#include "controls/core/TarnEncrypt.h"
#include "controls/qt/TarnEdit.h"
#include "controls/qt/TarnIPEdit.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/UiServices.h"

TFrmDBConnect* FrmDBConnect = nullptr;

namespace
{

constexpr int ClientWidth = 323;
constexpr int ClientHeight = 206;
constexpr int FontPixelHeight = 12;

const char* const MsgUserEmpty = "数据库用户名不能为空！";
const char* const MsgDatabaseEmpty = "数据库套帐不能为空！";
const char* const MsgConnectFailed = "数据库连接失败，无法升级数据库！";

// A rectangle frame with a clear fill, drawn under the boxes.
class TShape : public QWidget
{
public:
    TShape(QWidget* owner, QColor pen) : QWidget(owner), m_pen(pen)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(m_pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(0, 0, width() - 1, height() - 1);
    }

private:
    QColor m_pen;
};

// The application's style with another password character (the toolkit's own is a round dot).
class TPasswordCharStyle : public QProxyStyle
{
public:
    explicit TPasswordCharStyle(QChar passwordChar) : m_passwordChar(passwordChar) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return m_passwordChar.unicode();
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QChar m_passwordChar;
};

QLabel* makeLabel(QWidget* owner, const char* name, const char* caption, int left, int top,
                  int width)
{
    auto* label = new QLabel(QString::fromUtf8(caption), owner);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(left, top, width, FontPixelHeight);
    return label;
}

// The flat bevel without a border of the form's boxes.
const char* const FlatBoxStyle = "border: 1px solid palette(mid);";

TTarnEdit* makeEdit(QWidget* owner, const char* name, int top)
{
    auto* edit = new TTarnEdit(owner);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(125, top, 156, 20);
    edit->setStyleSheet(QString::fromLatin1(FlatBoxStyle));
    edit->SetEnabled(true);
    return edit;
}

QPushButton* makeButton(QWidget* owner, const char* name, const char* caption, int left, int width)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), owner);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 170, width, 25);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The window the dialog is centred on: its owner, else the application's main window.
QWidget* centreWindow(QWidget* dialog)
{
    if (QWidget* owner = dialog->parentWidget())
        return owner->window();
    return mainWindowShown();
}

} // namespace

TFrmDBConnect::TFrmDBConnect(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FrmDBConnect"));
    setWindowTitle(QString::fromUtf8("数据库连接"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientWidth, ClientHeight);
    QFont font;
    font.setFamilies(
        {QString::fromUtf8("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(FontPixelHeight);
    setFont(font);

    // Created first so that it lies under everything else.
    Shape1 = new TShape(this, QColor(128, 128, 64));
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(21, 13, 281, 143);

    Label1 = makeLabel(this, "Label1", "计算机名称", 48, 29, 60);
    Label4 = makeLabel(this, "Label4", "计算机IP地址", 40, 54, 72);
    Label2 = makeLabel(this, "Label2", "数据库用户", 48, 79, 60);
    Label3 = makeLabel(this, "Label3", "数据库密码", 48, 105, 60);
    Label5 = makeLabel(this, "Label5", "数据库套帐", 48, 130, 60);

    EdtComputer = makeEdit(this, "EdtComputer", 24);
    EdtIP = new TTarnIPEdit(this);
    EdtIP->setObjectName(QStringLiteral("EdtIP"));
    EdtIP->setGeometry(125, 49, 156, 21);
    EdtIP->setStyleSheet(QString::fromLatin1(FlatBoxStyle));
    EdtIP->SetText("1270  0  1");
    EdtIP->SetIpSection1(127);
    EdtIP->SetIPSection2(0);
    EdtIP->SetIpSection3(0);
    EdtIP->SetIPSection4(1);
    EdtUser = makeEdit(this, "EdtUser", 75);
    EdtUser->SetText("sa");
    EdtPass = makeEdit(this, "EdtPass", 100);
    // The edit takes its password character from its style when the echo mode is set.
    auto* passwordStyle = new TPasswordCharStyle(QLatin1Char('*'));
    passwordStyle->setParent(EdtPass);
    EdtPass->setStyle(passwordStyle);
    EdtPass->setEchoMode(QLineEdit::Password);
    EdtDBName = makeEdit(this, "EdtDBName", 125);

    BtnOK = makeButton(this, "BtnOK", "确定(&O)", 163, 69);
    BtnCancel = makeButton(this, "BtnCancel", "取消(&X)", 232, 68);

    setTabOrder(EdtComputer, EdtUser);
    setTabOrder(EdtUser, EdtPass);
    setTabOrder(EdtPass, EdtDBName);
    setTabOrder(EdtDBName, EdtIP);
    setTabOrder(EdtIP, BtnOK);
    setTabOrder(BtnOK, BtnCancel);

    connect(BtnOK, &QPushButton::clicked, this, [this] { runGuarded([this] { BtnOKClick(); }); });
    connect(BtnCancel, &QPushButton::clicked, this,
            [this] { runGuarded([this] { BtnCancelClick(); }); });
}

void TFrmDBConnect::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        placeCentred(this, centreWindow(this));
        runGuarded([this] { FormShow(); });
    }
    QDialog::showEvent(event);
}

void TFrmDBConnect::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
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
    try {
        openDatabaseConnection(trimBoxText(EdtPass->Text()), user, database, server);
    } catch (...) {
        // The failure's own text may carry server details; the operator gets the fixed notice.
        ShowMsg(platform::ansi(MsgConnectFailed), platform::MB_ICONWARNING);
        ConnectOK = false;
        return;
    }
    ConnectOK = true;
    accept();
}

void TFrmDBConnect::BtnCancelClick()
{
    ConnectOK = false;
    reject();
}

bool ShowDBConnect(QWidget* owner)
{
    if (!FrmDBConnect)
        FrmDBConnect = new TFrmDBConnect(owner);
    FrmDBConnect->ConnectOK = false;
    // The dialog goes when the modal loop ends, also when a failure passes out of it.
    struct Release {
        ~Release()
        {
            delete FrmDBConnect;
            FrmDBConnect = nullptr;
        }
    } release;
    FrmDBConnect->exec();
    return FrmDBConnect->ConnectOK;
}
