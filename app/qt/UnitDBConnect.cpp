// The connection dialog TFrmDBConnect and ShowDBConnect.
#include "app/qt/UnitDBConnect.h"

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>

#include "app/core/FormDesign.h"
#include "app/core/UnitPublic.h"
#include "app/qt/QtUi.h"
#include "controls/qt/TarnEdit.h"
#include "controls/qt/TarnIPEdit.h"

TFrmDBConnect* FrmDBConnect = nullptr;

namespace
{

// A rectangle frame with a clear fill, drawn under the boxes.
class TShape : public QWidget
{
public:
    TShape(QWidget* owner, QColor pen) : QWidget(owner), m_pen(pen)
    {
        // Mouse presses and moves over the frame's area go to the widgets behind it, so the frame
        // never takes focus or a click from the form.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(m_pen);
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen at width() and height() would fall outside the widget and be clipped, so
        // the far edges sit at width()-1 and height()-1: a 100 by 50 frame spans pixels 0 to 99
        // and 0 to 49.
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
        // The edit asks its style for this hint when it masks text; every other hint falls through
        // to the application's style, so only the mask character changes.
        if (hint == SH_LineEdit_PasswordCharacter)
            return m_passwordChar.unicode();
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QChar m_passwordChar;
};

QLabel* makeLabel(QWidget* owner, const ControlDesign& design)
{
    auto* label = new QLabel(QString::fromUtf8(design.caption), owner);
    placeAsDesigned(label, design);
    return label;
}

// The flat bevel without a border of the form's boxes.
const char* const FlatBoxStyle = "border: 1px solid palette(mid);";

TTarnEdit* makeEdit(QWidget* owner, const ControlDesign& design)
{
    auto* edit = new TTarnEdit(owner);
    placeAsDesigned(edit, design);
    // The IP box below gets the same border, so all five entry boxes look alike.
    edit->setStyleSheet(QString::fromLatin1(FlatBoxStyle));
    return edit;
}

QPushButton* makeButton(QWidget* owner, const ControlDesign& design)
{
    auto* button = new QPushButton(QString::fromUtf8(design.caption), owner);
    placeAsDesigned(button, design);
    // Without this a push button in a QDialog would be pressed by Enter; keyPressEvent swallows
    // Enter too, so only a click or Space on the focused button presses it.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The window the dialog is centred on: its owner, else the application's main window.
QWidget* centreWindow(QWidget* dialog)
{
    // window() climbs to the owner's top-level window, so a child widget passed as owner still
    // centres the dialog on the whole window.
    if (QWidget* owner = dialog->parentWidget())
        return owner->window();
    return mainWindowShown();
}

} // namespace

TFrmDBConnect::TFrmDBConnect(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FrmDBConnect"));
    setWindowTitle(QString::fromUtf8(DBConnectForm::Caption));
    // Listing only the title and close hints after CustomizeWindowHint drops the minimise and
    // maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(DBConnectForm::ClientWidth, DBConnectForm::ClientHeight);
    QFont font;
    // The families are tried in order: the Chinese and the Latin name of the same face, then a
    // face that also holds Chinese for systems that lack it.
    font.setFamilies(
        {QString::fromUtf8("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(DBConnectForm::FontHeight);
    setFont(font);

    // Created first so that it lies under everything else.
    Shape1 = new TShape(this, QColor(DBConnectForm::Shape1PenRed, DBConnectForm::Shape1PenGreen,
                                     DBConnectForm::Shape1PenBlue));
    placeAsDesigned(Shape1, DBConnectForm::Shape1);

    Label1 = makeLabel(this, DBConnectForm::Label1);
    Label4 = makeLabel(this, DBConnectForm::Label4);
    Label2 = makeLabel(this, DBConnectForm::Label2);
    Label3 = makeLabel(this, DBConnectForm::Label3);
    Label5 = makeLabel(this, DBConnectForm::Label5);

    EdtComputer = makeEdit(this, DBConnectForm::EdtComputer);
    EdtIP = new TTarnIPEdit(this);
    placeAsDesigned(EdtIP, DBConnectForm::EdtIP);
    EdtIP->setStyleSheet(QString::fromLatin1(FlatBoxStyle));
    EdtUser = makeEdit(this, DBConnectForm::EdtUser);
    EdtPass = makeEdit(this, DBConnectForm::EdtPass);
    // The edit takes its password character from its style when the echo mode is set.
    auto* passwordStyle = new TPasswordCharStyle(QLatin1Char(DBConnectForm::PasswordChar));
    // setStyle does not take ownership, so parenting the style to the edit destroys it together
    // with the edit.
    passwordStyle->setParent(EdtPass);
    EdtPass->setStyle(passwordStyle);
    EdtPass->setEchoMode(QLineEdit::Password);
    EdtDBName = makeEdit(this, DBConnectForm::EdtDBName);
    // Called once all five boxes exist, so any box it writes to is already there.
    setDesignedTexts();

    BtnOK = makeButton(this, DBConnectForm::BtnOK);
    BtnCancel = makeButton(this, DBConnectForm::BtnCancel);

    // The IP box comes after the database name in the tab order, although it is created second.
    setTabOrder(EdtComputer, EdtUser);
    setTabOrder(EdtUser, EdtPass);
    setTabOrder(EdtPass, EdtDBName);
    setTabOrder(EdtDBName, EdtIP);
    setTabOrder(EdtIP, BtnOK);
    setTabOrder(BtnOK, BtnCancel);

    // Each click handler runs inside runGuarded, the same guard FormShow gets in showEvent.
    connect(BtnOK, &QPushButton::clicked, this, [this] { runGuarded([this] { BtnOKClick(); }); });
    connect(BtnCancel, &QPushButton::clicked, this,
            [this] { runGuarded([this] { BtnCancelClick(); }); });
}

void TFrmDBConnect::showEvent(QShowEvent* event)
{
    // Only a show caused by the program centres the dialog and runs FormShow; a spontaneous one
    // from the window system, such as a restore, keeps the position and the entries as they are.
    if (!event->spontaneous()) {
        placeCentred(this, centreWindow(this));
        runGuarded([this] { FormShow(); });
    }
    QDialog::showEvent(event);
}

void TFrmDBConnect::keyPressEvent(QKeyEvent* event)
{
    // Swallowing Return and Enter as well as Escape keeps QDialog's default-button and reject
    // handling from running, so the dialog ends only through endModal or its close box.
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

void TFrmDBConnect::endModal(bool accepted)
{
    // Both accept and reject end exec(); ShowDBConnect does not read that result but ConnectOK.
    if (accepted)
        accept();
    else
        reject();
}

void TFrmDBConnect::focusPasswordBox()
{
    EdtPass->setFocus(Qt::OtherFocusReason);
    // Selecting the whole text lets the next keystrokes replace the password instead of adding to
    // it.
    EdtPass->selectAll();
}

bool ShowDBConnect(QWidget* owner)
{
    // A new dialog is built for each call, and the last function's ConnectOK becomes the return
    // value.
    return showModalForm(
        FrmDBConnect, [owner] { return new TFrmDBConnect(owner); },
        [](const TFrmDBConnect& dialog) { return dialog.ConnectOK; });
}
