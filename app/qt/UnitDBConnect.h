// The connection dialog: database user, password and name from the installed application's
// registry key, the local computer name and address; on OK it opens DM->ADOSqlServer and sets
// DBName.
#pragma once

#include <QDialog>

#include <string>

#include "app/core/CoreConnection.h"
#include "controls/qt/TarnEdit.h"
#include "controls/qt/TarnIPEdit.h"

class QLabel;
class QPushButton;

class TFrmDBConnect : public QDialog, public DBConnectFormBoxes<TFrmDBConnect>
{
    Q_OBJECT

public:
    explicit TFrmDBConnect(QWidget* owner = nullptr);

    QWidget* Shape1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    TTarnEdit* EdtComputer;
    TTarnIPEdit* EdtIP;
    TTarnEdit* EdtUser;
    TTarnEdit* EdtPass;
    TTarnEdit* EdtDBName;
    QPushButton* BtnOK;
    QPushButton* BtnCancel;

    // Shows the dialog modally until it closes.
    void ShowModal() { exec(); }
    // Ends the modal showing.
    void endModal(bool accepted);
    // The keyboard focus into the password box, its text selected.
    void focusPasswordBox();

protected:
    void showEvent(QShowEvent* event) override;
    // Neither button is the default or the cancel button: Enter and Esc do nothing.
    void keyPressEvent(QKeyEvent* event) override;
};

// The dialog while ShowDBConnect runs; empty otherwise.
extern TFrmDBConnect* FrmDBConnect;

// Creates the dialog, shows it modally and destroys it; true when the connection was opened.
bool ShowDBConnect(QWidget* owner = nullptr);
