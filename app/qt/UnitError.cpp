// The error log window TFrmError and ShowErrorLog.
#include "app/qt/UnitError.h"

#include <QFont>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include <memory>

#include "app/core/FormDesign.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeRules.h"
#include "app/qt/QtUi.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

TFrmError* FrmError = nullptr;

TFrmError::TFrmError(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FrmError"));
    setWindowTitle(QString::fromUtf8(ErrorForm::Caption));
    // Dialog border: fixed size, close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ErrorForm::ClientWidth, ErrorForm::ClientHeight);
    QFont font;
    // The log and the button caption are Chinese: where "MS Sans Serif" is missing, a font
    // that holds Chinese takes its place.
    font.setFamilies({QString::fromLatin1(ErrorForm::FontFace),
                      QStringLiteral("Microsoft Sans Serif"), QStringLiteral("WenQuanYi Zen Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(ErrorForm::FontHeight);
    setFont(font);

    dxMemo = new QPlainTextEdit(this);
    placeAsDesigned(dxMemo, ErrorForm::dxMemo);
    dxMemo->setFrameShape(QFrame::Box);
    dxMemo->setFrameShadow(QFrame::Plain);
    dxMemo->setLineWidth(1);
    // The vertical bar always shows and the horizontal one never does: long log lines wrap at the
    // box's width instead of scrolling sideways.
    dxMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    dxMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dxMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A word is broken in the middle only when it alone is wider than the box, such as a long path
    // without spaces.
    dxMemo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    dxMemo->setReadOnly(false);

    BtnClose = new QPushButton(QString::fromUtf8(ErrorForm::BtnClose.caption), this);
    placeAsDesigned(BtnClose, ErrorForm::BtnClose);
    // Without a default button, Enter in the memo starts a new line rather than pressing Close.
    BtnClose->setAutoDefault(false);
    BtnClose->setDefault(false);
    setTabOrder(dxMemo, BtnClose);

    connect(BtnClose, &QPushButton::clicked, this,
            [this] { runGuarded([this] { BtnCloseClick(); }); });
}

void TFrmError::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The connection dialog loads before its base showEvent; here the base runs first, then
    // FormShow.
    if (!event->spontaneous())
        runGuarded([this] { FormShow(); });
}

void TFrmError::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFrmError::FormShow()
{
    QStringList lines;
    for (const std::string& line : errorLogLines())
        lines << qstr(line);
    // With no log lines the memo keeps its text, which in a freshly created window is empty.
    if (!lines.isEmpty())
        dxMemo->setPlainText(lines.join(QLatin1Char('\n')));
}

void TFrmError::BtnCloseClick()
{
    // Closing a dialog that runs in exec() ends the modal loop, so ShowErrorLog continues from
    // here.
    close();
}

void ShowErrorLog(QWidget* owner)
{
    // The result function always gives true, as the log window has no outcome to report.
    showModalForm(
        FrmError, [owner] { return new TFrmError(owner); }, [](const TFrmError&) { return true; });
}
