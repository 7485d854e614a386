// The main window TFrmMain: layout as designed at 96 pixels per inch, and the upgrade sequence.
#include "app/qt/Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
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
#include "platform/StopRequest.h"
#include "platform/UiServices.h"

TFrmMain* FrmMain = nullptr;

namespace
{

QColor qcolor(MainForm::Colour colour)
{
    return QColor(colour.red, colour.green, colour.blue);
}

// The window's face, or the first installed one that stands in for it.
QFont songti(int pixelSize, bool bold = false)
{
    QFont font;
    QStringList faces;
    for (const char* face : MainForm::FontFaces)
        faces << QString::fromUtf8(face);
    font.setFamilies(faces);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QLabel* makeLabel(QWidget* parent, const ControlDesign& design, int fontHeight)
{
    auto* label = new QLabel(QString::fromUtf8(design.caption), parent);
    placeAsDesigned(label, design);
    label->setFont(songti(fontHeight, MainForm::labelBold(design)));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (MainForm::labelBlue(design)) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, qcolor(MainForm::Blue));
        label->setPalette(palette);
    }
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
        const int lineHeight =
            std::max(QFontInfo(font()).pixelSize() + MainForm::InstructionLineGap, 1);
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
    placeAsDesigned(line, design);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton* makeButton(QWidget* parent, const ControlDesign& design)
{
    auto* button = new QPushButton(QString::fromUtf8(design.caption), parent);
    placeAsDesigned(button, design);
    button->setFont(songti(MainForm::ButtonFontHeight));
    button->setAutoDefault(false);
    return button;
}

} // namespace

namespace
{

// Asks before it takes a chosen name, so that a "No" keeps the dialog open for another name.
class TBackupFileDialog : public QFileDialog
{
public:
    TBackupFileDialog(QWidget* owner, std::function<bool(const QString&, QWidget*)> takeName)
        : QFileDialog(owner), m_takeName(std::move(takeName))
    {
        // The toolkit's own check would look at the chosen name, not at the name written.
        setOption(QFileDialog::DontConfirmOverwrite, true);
    }

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (m_takeName && !chosen.isEmpty() && !chosen.first().isEmpty() &&
            !QFileInfo(chosen.first()).isDir() && !m_takeName(chosen.first(), this))
            return;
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
    std::function<bool(const QString&, QWidget*)> m_takeName;
};

} // namespace

bool TSaveDialog::Execute(QWidget* owner)
{
    TBackupFileDialog dialog(owner, TakeName);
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

    // The step column on the left.
    Panel2 = new QWidget(this);
    placeAsDesigned(Panel2, MainForm::Panel2);
    Label3 = makeLabel(Panel2, MainForm::Label3, MainForm::FontHeight);
    LabConnect = makeLabel(Panel2, MainForm::LabConnect, MainForm::StepFontHeight);
    LabBackup = makeLabel(Panel2, MainForm::LabBackup, MainForm::StepFontHeight);
    LabUpdate = makeLabel(Panel2, MainForm::LabUpdate, MainForm::StepFontHeight);
    LabFinish = makeLabel(Panel2, MainForm::LabFinish, MainForm::StepFontHeight);
    LabRestore = makeLabel(Panel2, MainForm::LabRestore, MainForm::StepFontHeight);
    LabRestore->hide();

    Bevel1 = makeEtchedLine(this, MainForm::Bevel1, QFrame::VLine);

    // The white instructions panel.
    Panel1 = new QFrame(this);
    placeAsDesigned(Panel1, MainForm::Panel1);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    Panel1->setBackgroundRole(QPalette::Base);
    Label1 = makeLabel(Panel1, MainForm::Label1, MainForm::FontHeight);
    Label2 = new TCrLineLabel(Panel1);
    placeAsDesigned(Label2, MainForm::Label2);
    Label2->setFont(songti(MainForm::StepFontHeight));
    Label2->setWordWrap(true);

    Bevel2 = makeEtchedLine(this, MainForm::Bevel2, QFrame::HLine);

    // The buttons, in tab order.
    Panel3 = new QWidget(this);
    placeAsDesigned(Panel3, MainForm::Panel3);
    BtnUpdate = makeButton(Panel3, MainForm::BtnUpdate);
    BtnError = makeButton(Panel3, MainForm::BtnError);
    BtnRestore = makeButton(Panel3, MainForm::BtnRestore);
    BtnClose = makeButton(Panel3, MainForm::BtnClose);
    setTabOrder(BtnUpdate, BtnError);
    setTabOrder(BtnError, BtnRestore);
    setTabOrder(BtnRestore, BtnClose);

    StatusBar = new TStatusBar(this);
    placeAsDesigned(StatusBar, MainForm::StatusBar);
    StatusBar->addPanel().Width = MainForm::StatusPanelWidth;
    StatusBar->OnDrawPanel = [this](TStatusBar* bar, const TStatusPanelItem& panel,
                                    QPainter& canvas, const QRect& rect) {
        StatusBarDrawPanel(bar, panel, canvas, rect);
    };

    const std::pair<QPushButton*, WindowButton> clicks[] = {{BtnUpdate, WindowButton::Update},
                                                            {BtnError, WindowButton::Error},
                                                            {BtnRestore, WindowButton::Restore},
                                                            {BtnClose, WindowButton::Close}};
    for (const auto& click : clicks) {
        const WindowButton which = click.second;
        connect(click.first, &QPushButton::clicked, this, [this, which] { buttonClicked(which); });
    }

    SaveDialog.TakeName = [this](const QString& chosen, QWidget* /*dialog*/) {
        return takeBackupFileName(chosen.toStdString());
    };
    takeInputDuringServerWork(this, BtnClose);
}

TFrmMain::~TFrmMain()
{
    if (FrmMain == this)
        FrmMain = nullptr;
}

QString TFrmMain::instructionText()
{
    return QString::fromStdString(MainForm::instructionText());
}

void TFrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (formShown())
        return;
    // The designed place where the screen has room for it. The frame's size is known to the
    // window system only once the window is up, so the fit is checked again then.
    placeOnScreen(this, QPoint(MainForm::DesignedLeft, MainForm::DesignedTop));
    QTimer::singleShot(0, this, [this] { placeOnScreen(this, pos()); });
    windowShown();
}

void TFrmMain::closeEvent(QCloseEvent* event)
{
    bool close = m_closing;
    if (!close)
        runGuarded([this, &close] { close = closeAsked(); });
    if (close)
        QWidget::closeEvent(event);
    else
        event->ignore();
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

void TFrmMain::setStatusRed()
{
    StatusBar->setFontColor(qcolor(MainForm::Red));
}

void TFrmMain::setInstructions(const std::string& utf8Text)
{
    Label2->setText(QString::fromStdString(utf8Text));
}

void TFrmMain::setStepLabel(const ControlDesign& design, const std::string& utf8Caption, bool bold)
{
    auto* label = control<QLabel>(design);
    label->setText(QString::fromStdString(utf8Caption));
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
    // Labels size themselves to their caption.
    label->resize(label->sizeHint());
}

void TFrmMain::showStepLabel(const ControlDesign& design)
{
    control<QLabel>(design)->show();
}

void TFrmMain::moveStepLabel(const ControlDesign& design, int top)
{
    auto* label = control<QLabel>(design);
    label->move(label->x(), top);
}

void TFrmMain::enableButton(const ControlDesign& design, bool enabled)
{
    control<QPushButton>(design)->setEnabled(enabled);
}

bool TFrmMain::buttonEnabled(const ControlDesign& design) const
{
    return control<QPushButton>(design)->isEnabled();
}

bool TFrmMain::buttonFocused(const ControlDesign& design) const
{
    const auto* button = control<QPushButton>(design);
    return button->hasFocus() || focusWidget() == button;
}

void TFrmMain::focusButton(const ControlDesign* design)
{
    if (design == nullptr) {
        // The window itself keeps the keyboard, so that no button acts on Space or Enter, also
        // once the window is activated again (the toolkit would give a window without focus to
        // its first button that takes it).
        setFocus(Qt::OtherFocusReason);
        return;
    }
    // Shown as after a key, so that the style draws the focus frame: Space acts on this button.
    auto* button = control<QPushButton>(*design);
    setAttribute(Qt::WA_KeyboardFocusChange);
    button->setFocus(Qt::TabFocusReason);
    button->update();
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

bool TFrmMain::showConnectionDialog()
{
    // Owned by the window, as the Windows dialog is: the boxes over it belong to the program's
    // window too.
    return ShowDBConnect(this);
}

bool TFrmMain::showSaveDialog(std::string& chosenName)
{
    if (!SaveDialog.Execute(this))
        return false;
    chosenName = platform::ansiPath(SaveDialog.FileName.toStdString());
    return true;
}

void TFrmMain::showErrorWindow()
{
    ShowErrorLog();
}

void TFrmMain::closeWindow()
{
    m_closing = true;
    close();
    m_closing = false;
}

void TFrmMain::setWaitCursor(bool waiting)
{
    if (waiting)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TFrmMain::keepStopAcknowledgement(const std::string& utf8Text)
{
    writeProgramLine(utf8Text);
}

void TFrmMain::dismissDialogs()
{
    // From the one in front down; one that refuses to close ends the walk.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == this || !modal->close())
            break;
    }
}

void catchStopsFor(TFrmMain* window)
{
    platform::keepRunningOnClosedOutput();
    const QPointer<TFrmMain> target(window);
    platform::setStopListener([target] {
        // Called on a watcher thread; the window's thread takes the stop from its event loop,
        // which also runs while server work or a dialog is under way.
        QMetaObject::invokeMethod(
            qApp,
            [target] {
                if (target)
                    target->stopAsked();
            },
            Qt::QueuedConnection);
    });
    platform::catchStopRequests();
}

void TFrmMain::runServerWork(const std::function<void()>& work)
{
    runServerWorkPainting(work);
}

void TFrmMain::StatusBarDrawPanel(TStatusBar* /*statusBar*/, const TStatusPanelItem& panel,
                                  QPainter& canvas, const QRect& rect)
{
    if (MainForm::statusPanelRed(panel.ID))
        canvas.setPen(qcolor(MainForm::Red));
    canvas.fillRect(rect, canvas.brush());
    canvas.setClipRect(rect);
    canvas.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, panel.Text);
}
