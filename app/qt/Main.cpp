// The main window TFrmMain: layout as designed at 96 pixels per inch, and the upgrade sequence.
#include "app/qt/Main.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

#include "app/core/UnitPublic.h"
#include "app/qt/QtUi.h"
#include "app/qt/UnitDBConnect.h"
#include "app/qt/UnitError.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/UiServices.h"

TFrmMain* FrmMain = nullptr;

namespace
{

const char* const Caption = "Vornel进销存(网络、连锁版)数据库升级程式";
// The window's place on the screen as laid out, in logical units.
constexpr int DesignedLeft = 187;
constexpr int DesignedTop = 158;

const char* const InstructionLines[] = {
    "----------------------------------------------------------------",
    "数据库升级是一项特别重要的工作，务必按下面方法步骤操作！  ",
    "升级方法及步骤           ",
    "    1.升级前请先断开与客户端的连接(以确保数据错误或丢失);",
    "    2.请确保vorneljxcsj.exe和Data1.cab  在Sql2000server数据库服",
    "      务器上同一目录 。",
    "    3.运行vorneljxcsj.exe 点[升级]按钮后程式会按左边提示顺序进行",
    "      数据库升级操作。",
    "    4.在升级过程中出现错误提示请与开发人员联系,否则请强制还原数",
    "      据库。",
    "    5.升级完成后请作好升级记录并把升级程式备份下来。",
    "",
    "升级可能需求很长时间，请耐心等待！",
};

// A marked step caption is the arrow, two blanks, then the plain caption.
const char* const MarkPrefix = "→  ";
const char* const PlainCaptionProperty = "PlainCaption";

const QColor Blue(0, 0, 255);

// "宋体" with the GB2312 character set; where it is not installed, an installed CJK font
// takes its place so that the captions stay readable.
QFont songti(int pixelSize, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* caption, QRect geometry,
                  const QFont& font, const QColor& color)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A label whose lines are separated by single carriage returns, as the instruction text is.
// The text is kept as given; only the drawing breaks the lines there, and wraps long ones. Lines
// are one pixel more than the character height apart, as a bitmap "宋体" sets them, so that the
// 13 lines fit whichever CJK font stands in.
class TCrLineLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        const int lineHeight = std::max(QFontInfo(font()).pixelSize() + 1, 1);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        int y = 0;
        for (const QString& paragraph : text().split(QLatin1Char('\r'))) {
            QTextLayout layout(paragraph, font());
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(area.width());
                line.setPosition(QPointF(0, y));
                y += lineHeight;
            }
            layout.endLayout();
            layout.draw(&painter, area.topLeft());
        }
    }
};

QFrame* makeEtchedLine(QWidget* parent, const char* name, QFrame::Shape shape, QRect geometry)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(geometry);
    return line;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, int left)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 6, 75, 25);
    button->setFont(songti(13));
    button->setAutoDefault(false);
    return button;
}

} // namespace

namespace
{

// Asks before a chosen name replaces an existing file, with the toolkit's own question; a "No"
// keeps the dialog open for another name.
class TBackupFileDialog : public QFileDialog
{
public:
    TBackupFileDialog(QWidget* owner, std::function<QString(const QString&)> writtenAs)
        : QFileDialog(owner), m_writtenAs(std::move(writtenAs))
    {
        // The toolkit's own check would look at the chosen name, not at the name written.
        setOption(QFileDialog::DontConfirmOverwrite, true);
    }

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (!chosen.isEmpty() && !chosen.first().isEmpty() && !QFileInfo(chosen.first()).isDir()) {
            const QString target = m_writtenAs ? m_writtenAs(chosen.first()) : chosen.first();
            const QFileInfo existing(target);
            if (existing.exists() || existing.isSymLink()) {
                const QString question =
                    QCoreApplication::translate("QFileDialog",
                                                "%1 already exists.\nDo you want to replace it?")
                        .arg(existing.fileName());
                if (QMessageBox::warning(this, windowTitle(), question,
                                         QMessageBox::Yes | QMessageBox::No,
                                         QMessageBox::No) != QMessageBox::Yes)
                    return;
            }
        }
        QFileDialog::accept();
    }

protected:
    // Centred on its owner within the screen, as the other dialogs stand.
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        if (!event->spontaneous())
            placeCentred(this, parentWidget());
    }

private:
    std::function<QString(const QString&)> m_writtenAs;
};

} // namespace

bool TSaveDialog::Execute(QWidget* owner)
{
    TBackupFileDialog dialog(owner, WrittenAs);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const qsizetype bar = Filter.indexOf(QLatin1Char('|'));
    dialog.setNameFilter(bar < 0 ? Filter : Filter.mid(bar + 1));
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    // At a large scale on a small screen the toolkit's dialog would reach below the screen, its
    // buttons with it.
    shrinkToScreen(&dialog, owner);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    FileName = chosen.first();
    return true;
}

TFrmMain::TFrmMain(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QString::fromUtf8(Caption));
    // Single fixed border with the system menu and the close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(584, 284);
    move(DesignedLeft, DesignedTop);
    setFont(songti(14));

    const QFont stepFont = songti(12);
    const QColor windowText = palette().color(QPalette::WindowText);

    // The step column on the left.
    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(0, 0, 112, 227);
    Label3 =
        makeLabel(Panel2, "Label3", "升级步骤=>", QRect(2, 28, 76, 14), songti(14, true), Blue);
    LabConnect =
        makeLabel(Panel2, "LabConnect", "连接数据库", QRect(6, 66, 60, 12), stepFont, windowText);
    LabBackup =
        makeLabel(Panel2, "LabBackup", "备份数据库", QRect(6, 98, 60, 12), stepFont, windowText);
    LabUpdate =
        makeLabel(Panel2, "LabUpdate", "升级数据库", QRect(6, 130, 60, 12), stepFont, windowText);
    LabFinish =
        makeLabel(Panel2, "LabFinish", "完  成", QRect(6, 162, 36, 12), stepFont, windowText);
    LabRestore =
        makeLabel(Panel2, "LabRestore", "还原数据库", QRect(6, 162, 60, 12), stepFont, windowText);
    LabRestore->hide();
    for (QLabel* step : {LabConnect, LabBackup, LabUpdate, LabFinish, LabRestore})
        step->setProperty(PlainCaptionProperty, step->text());

    Bevel1 = makeEtchedLine(this, "Bevel1", QFrame::VLine, QRect(112, 0, 2, 227));

    // The white instructions panel.
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(125, 11, 444, 204);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    Panel1->setBackgroundRole(QPalette::Base);
    Label1 = makeLabel(Panel1, "Label1", "郑重说明", QRect(152, 8, 56, 14), songti(14), Blue);
    Label2 = new TCrLineLabel(Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(1, 24, 442, 179);
    Label2->setFont(songti(12));
    Label2->setWordWrap(true);

    Bevel2 = makeEtchedLine(this, "Bevel2", QFrame::HLine, QRect(0, 227, 584, 2));

    // The buttons, in tab order.
    Panel3 = new QWidget(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setGeometry(0, 229, 584, 36);
    BtnUpdate = makeButton(Panel3, "BtnUpdate", "升级(&S)", 271);
    BtnError = makeButton(Panel3, "BtnError", "错误(&E)", 346);
    BtnRestore = makeButton(Panel3, "BtnRestore", "还原(&R)", 421);
    BtnClose = makeButton(Panel3, "BtnClose", "退出(&X)", 496);
    setTabOrder(BtnUpdate, BtnError);
    setTabOrder(BtnError, BtnRestore);
    setTabOrder(BtnRestore, BtnClose);

    StatusBar = new TStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setGeometry(0, 265, 584, 19);
    StatusBar->addPanel().Width = 50;
    StatusBar->OnDrawPanel = [this](TStatusBar* bar, const TStatusPanelItem& panel,
                                    QPainter& canvas, const QRect& rect) {
        StatusBarDrawPanel(bar, panel, canvas, rect);
    };

    connect(BtnUpdate, &QPushButton::clicked, this, [this] {
        runGuarded([this] { BtnUpdateClick(); });
        focusAfterRun();
    });
    connect(BtnError, &QPushButton::clicked, this,
            [this] { runGuarded([this] { BtnErrorClick(); }); });
    connect(BtnRestore, &QPushButton::clicked, this, [this] {
        runGuarded([this] { BtnRestoreClick(); });
        focusAfterRun();
    });
    connect(BtnClose, &QPushButton::clicked, this,
            [this] { runGuarded([this] { BtnCloseClick(); }); });

    SaveDialog.WrittenAs = [](const QString& chosen) {
        try {
            return QString::fromStdString(platform::sysPath(
                applyBackupFileNameRule(platform::ansiPath(chosen.toStdString()))));
        } catch (const platform::Exception&) {
            // A name the code page cannot hold fails later, where the backup path is set.
            return chosen;
        }
    };

    BackupFile.SetVersion("5.00");
    BackupFile.SetBackupMode(bmAll);
    BackupFile.CompressionLevel = clFastest;
    BackupFile.RestoreMode = rmAll;
    BackupFile.MaxSize = 0;
    BackupFile.SetArchiveFlag = false;
    BackupFile.RestoreFullPath = false;
    BackupFile.SaveFileID = false;
}

TFrmMain::~TFrmMain()
{
    if (FrmMain == this)
        FrmMain = nullptr;
}

void TFrmMain::setProgramFolder(const std::string& ansiFolder)
{
    m_programFolder = ansiFolder;
}

QString TFrmMain::instructionText()
{
    QStringList lines;
    for (const char* line : InstructionLines)
        lines << QString::fromUtf8(line);
    return lines.join(QLatin1Char('\r'));
}

void TFrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_formShown)
        return;
    m_formShown = true;
    // The designed place where the screen has room for it. The frame's size is known to the
    // window system only once the window is up, so the fit is checked again then.
    placeOnScreen(this, QPoint(DesignedLeft, DesignedTop));
    QTimer::singleShot(0, this, [this] { placeOnScreen(this, pos()); });
    runGuarded([this] { FormShow(); });
}

void TFrmMain::focusAfterRun()
{
    // A run disables the buttons before "退出", so the focus passed to it; Space there would
    // end the program.
    if (BtnUpdate->isEnabled())
        BtnUpdate->setFocus(Qt::OtherFocusReason);
    else if (BtnClose->hasFocus() || focusWidget() == BtnClose)
        BtnClose->clearFocus();
}

void TFrmMain::setStatusText(const std::string& text)
{
    // Progress that arrives during server work comes from the worker thread.
    if (!onUiThread()) {
        QMetaObject::invokeMethod(
            this, [this, text] { setStatusText(text); }, Qt::QueuedConnection);
        return;
    }
    StatusBar->panel(0).Text = qstr(text);
    StatusBar->update();
}

void TFrmMain::showReady(const std::string& statusText)
{
    StatusBar->setFontColor(Qt::red);
    setStatusText(statusText);
}

QLabel* TFrmMain::stepLabel(UpgradeStep step) const
{
    switch (step) {
    case UpgradeStep::Connect:
        return LabConnect;
    case UpgradeStep::Backup:
        return LabBackup;
    case UpgradeStep::Update:
        return LabUpdate;
    case UpgradeStep::Finish:
        return LabFinish;
    case UpgradeStep::Restore:
        return LabRestore;
    }
    return LabFinish;
}

// A marked step shows the arrow and two blanks before its caption, in bold; nothing else of the
// font changes.
void TFrmMain::setStepMarked(UpgradeStep step, bool marked)
{
    QLabel* label = stepLabel(step);
    const QString plain = label->property(PlainCaptionProperty).toString();
    label->setText(marked ? QString::fromUtf8(MarkPrefix) + plain : plain);
    QFont font = label->font();
    font.setBold(marked);
    label->setFont(font);
    // Labels size themselves to their caption.
    label->resize(label->sizeHint());
}

void TFrmMain::setButtonEnabled(UpgradeButton button, bool enabled)
{
    switch (button) {
    case UpgradeButton::Update:
        BtnUpdate->setEnabled(enabled);
        break;
    case UpgradeButton::Error:
        BtnError->setEnabled(enabled);
        break;
    case UpgradeButton::Restore:
        BtnRestore->setEnabled(enabled);
        break;
    }
}

void TFrmMain::refreshWindow()
{
    repaint();
}

void TFrmMain::refreshStatus()
{
    if (!onUiThread()) {
        QMetaObject::invokeMethod(
            this, [this] { refreshStatus(); }, Qt::QueuedConnection);
        return;
    }
    StatusBar->repaint();
}

void TFrmMain::showRestoreStep()
{
    LabRestore->show();
    LabFinish->move(LabFinish->x(), 200);
}

bool TFrmMain::askConnection()
{
    return ShowDBConnect();
}

bool TFrmMain::askBackupFile(std::string& chosenPath)
{
    if (!SaveDialog.Execute(this))
        return false;
    chosenPath = platform::ansiPath(SaveDialog.FileName.toStdString());
    return true;
}

bool TFrmMain::askRestore(const std::string& question)
{
    return ShowMsg(question, platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES;
}

void TFrmMain::showNotice(UpgradeNotice /*notice*/, const std::string& text)
{
    ShowMsg(text, platform::MB_ICONWARNING);
}

void TFrmMain::showErrorLog()
{
    ShowErrorLog();
}

void TFrmMain::runServerWork(const std::function<void()>& work)
{
    runServerWorkPainting(work);
}

void TFrmMain::FormShow()
{
    Label2->setText(instructionText());
    UpgradeSequence::prepare();
    if (m_programFolder) {
        AppDir = *m_programFolder;
        if (AppDir.empty() || AppDir.back() != platform::PathDelim)
            AppDir += platform::PathDelim;
    }
    m_sequence.start(BackupFile);
}

void TFrmMain::BtnUpdateClick()
{
    m_sequence.run();
}

void TFrmMain::BtnRestoreClick()
{
    m_sequence.restore();
}

void TFrmMain::BtnErrorClick()
{
    m_sequence.showErrors();
}

void TFrmMain::BtnCloseClick()
{
    close();
}

void TFrmMain::StatusBarDrawPanel(TStatusBar* /*statusBar*/, const TStatusPanelItem& panel,
                                  QPainter& canvas, const QRect& rect)
{
    if (panel.ID == 0)
        canvas.setPen(Qt::red);
    canvas.fillRect(rect, canvas.brush());
    canvas.setClipRect(rect);
    canvas.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, panel.Text);
}
