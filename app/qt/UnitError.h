// The error log window: the log beside the program in a scrollable, editable text box, shown
// modally; created for each showing and destroyed when it closes.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TFrmError : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmError(QWidget* owner = nullptr);

    QPlainTextEdit* dxMemo;
    QPushButton* BtnClose;

    // Loads the log into the memo when the file exists; an error reading it leaves this handler.
    void FormShow();
    void BtnCloseClick();
    // Shows the window modally until it closes.
    void ShowModal() { exec(); }

protected:
    void showEvent(QShowEvent* event) override;
    // Esc does not close the window: it has no cancel button.
    void keyPressEvent(QKeyEvent* event) override;
};

// The window while it is shown; empty otherwise.
extern TFrmError* FrmError;

// Creates the window, shows it modally until it is closed, then destroys it.
void ShowErrorLog(QWidget* owner = nullptr);
