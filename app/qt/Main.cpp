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

#include "app/core/FormDesign.h"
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

void place(QWidget* widget, const ControlDesign& design)
{
    widget->setObjectName(QString::fromLatin1(design.name));
    widget->setGeometry(design.left, design.top, design.width, design.height);
}

QLabel* makeLabel(QWidget* parent, const ControlDesign& design, const QFont& font,
                  const QColor& color)
{
    auto* label = new QLabel(QString::fromUtf8(design.caption), parent);
    place(label, design);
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

QFrame* makeEtchedLine(QWidget* parent, const ControlDesign& design, QFrame::Shape shape)
{
    auto* line = new QFrame(parent);
    place(line, design);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton* makeButton(QWidget* parent, const ControlDesign& design)
{
    auto* button = new QPushButton(QString::fromUtf8(design.caption), parent);
    place(button, design);
    button->setFont(songti(MainForm::ButtonFontHeight));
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
    setWindowTitle(QString::fromUtf8(MainForm::Caption));
    // Single fixed border with the system menu and the close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(MainForm::ClientWidth, MainForm::ClientHeight);
    move(MainForm::DesignedLeft, MainForm::DesignedTop);
    setFont(songti(MainForm::FontHeight));

    const QFont stepFont = songti(MainForm::StepFontHeight);
    const QColor windowText = palette().color(QPalette::WindowText);

    // The step column on the left.
    Panel2 = new QWidget(this);
    place(Panel2, MainForm::Panel2);
    Label3 = makeLabel(Panel2, MainForm::Label3, songti(MainForm::FontHeight, true), Blue);
    LabConnect = makeLabel(Panel2, MainForm::LabConnect, stepFont, windowText);
    LabBackup = makeLabel(Panel2, MainForm::LabBackup, stepFont, windowText);
    LabUpdate = makeLabel(Panel2, MainForm::LabUpdate, stepFont, windowText);
    LabFinish = makeLabel(Panel2, MainForm::LabFinish, stepFont, windowText);
    LabRestore = makeLabel(Panel2, MainForm::LabRestore, stepFont, windowText);
    LabRestore->hide();

    Bevel1 = makeEtchedLine(this, MainForm::Bevel1, QFrame::VLine);

    // The white instructions panel.
    Panel1 = new QFrame(this);
    place(Panel1, MainForm::Panel1);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    Panel1->setBackgroundRole(QPalette::Base);
    Label1 = makeLabel(Panel1, MainForm::Label1, songti(MainForm::FontHeight), Blue);
    Label2 = new TCrLineLabel(Panel1);
    place(Label2, MainForm::Label2);
    Label2->setFont(songti(MainForm::StepFontHeight));
    Label2->setWordWrap(true);

    Bevel2 = makeEtchedLine(this, MainForm::Bevel2, QFrame::HLine);

    // The buttons, in tab order.
    Panel3 = new QWidget(this);
    place(Panel3, MainForm::Panel3);
    BtnUpdate = makeButton(Panel3, MainForm::BtnUpdate);
    BtnError = makeButton(Panel3, MainForm::BtnError);
    BtnRestore = makeButton(Panel3, MainForm::BtnRestore);
    BtnClose = makeButton(Panel3, MainForm::BtnClose);
    setTabOrder(BtnUpdate, BtnError);
    setTabOrder(BtnError, BtnRestore);
    setTabOrder(BtnRestore, BtnClose);

    StatusBar = new TStatusBar(this);
    place(StatusBar, MainForm::StatusBar);
    StatusBar->addPanel().Width = MainForm::StatusPanelWidth;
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

    MainForm::setUpBackupFile(BackupFile);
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
    return QString::fromStdString(MainForm::instructionText());
}

void TFrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_formShown)
        return;
    m_formShown = true;
    // The designed place where the screen has room for it. The frame's size is known to the
    // window system only once the window is up, so the fit is checked again then.
    placeOnScreen(this, QPoint(MainForm::DesignedLeft, MainForm::DesignedTop));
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
    label->setText(QString::fromStdString(MainForm::stepCaption(step, marked)));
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
    LabFinish->move(LabFinish->x(), MainForm::FinishTopBelowRestore);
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
    UpgradeSequence::prepare(m_programFolder);
    m_sequence.start(BackupFile);
}

namespace
{

// Marks the window as running an upgrade or a restore for as long as it lives.
class RunningScope
{
public:
    explicit RunningScope(std::atomic<bool>& running) : m_running(running) { m_running = true; }
    ~RunningScope() { m_running = false; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    std::atomic<bool>& m_running;
};

} // namespace

void TFrmMain::BtnUpdateClick()
{
    RunningScope running(m_running);
    m_sequence.run();
}

void TFrmMain::BtnRestoreClick()
{
    RunningScope running(m_running);
    m_sequence.restore();
}

void TFrmMain::stopRequest()
{
    if (!m_running) {
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
        return;
    }
    const std::string text = platform::ansi(stopAcknowledgementText(m_sequence.requestStop()));
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            setStatusText(text);
            refreshStatus();
        },
        Qt::QueuedConnection);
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
