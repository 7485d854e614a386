// The error log window TFrmError and ShowErrorLog.
#include "app/qt/UnitError.h"

#include <QFont>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include <memory>

#include "app/core/UnitPublic.h"
#include "app/qt/QtUi.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

TFrmError* FrmError = nullptr;

namespace
{

// The lines of an 8-bit text file in the ANSI code page: lines end at CR LF, CR or LF, a line
// end at the very end adds no empty line, and a NUL byte ends the text.
QString textOfLines(std::string bytes)
{
    const size_t nul = bytes.find('\0');
    if (nul != std::string::npos)
        bytes.resize(nul);
    QStringList lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        lines << qstr(bytes.substr(start, end - start));
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() &&
            bytes[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TFrmError::TFrmError(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FrmError"));
    setWindowTitle(QString::fromUtf8("错误日志"));
    // Dialog border: fixed size, close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(430, 213);
    QFont font;
    // The log and the button caption are Chinese: where "MS Sans Serif" is missing, a font
    // that holds Chinese takes its place.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    setFont(font);

    dxMemo = new QPlainTextEdit(this);
    dxMemo->setObjectName(QStringLiteral("dxMemo"));
    dxMemo->setGeometry(16, 16, 401, 153);
    dxMemo->setFrameShape(QFrame::Box);
    dxMemo->setFrameShadow(QFrame::Plain);
    dxMemo->setLineWidth(1);
    dxMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    dxMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dxMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    dxMemo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    dxMemo->setReadOnly(false);

    BtnClose = new QPushButton(QString::fromUtf8("关闭(&X)"), this);
    BtnClose->setObjectName(QStringLiteral("BtnClose"));
    BtnClose->setGeometry(342, 180, 75, 25);
    BtnClose->setAutoDefault(false);
    BtnClose->setDefault(false);
    setTabOrder(dxMemo, BtnClose);

    connect(BtnClose, &QPushButton::clicked, this,
            [this] { runGuarded([this] { BtnCloseClick(); }); });
}

void TFrmError::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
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
    const std::string path = errorLogPath();
    if (platform::FileExists(path))
        dxMemo->setPlainText(textOfLines(platform::readFileBytes(path)));
}

void TFrmError::BtnCloseClick()
{
    close();
}

void ShowErrorLog(QWidget* owner)
{
    // The window goes away and the reference is cleared also when an error leaves the showing.
    struct Release {
        ~Release()
        {
            delete FrmError;
            FrmError = nullptr;
        }
    } release;
    if (FrmError == nullptr)
        FrmError = new TFrmError(owner);
    FrmError->exec();
}
