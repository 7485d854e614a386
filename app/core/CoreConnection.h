// The connection dialog's rules without widgets: the registry key, box trimming, the OLE DB
// connection string, the filling of the boxes and the opening of the connection, shared by the
// dialogs of both window front ends and jxcupgrade.
#pragma once

#include <functional>
#include <string>

#include "app/core/FormDesign.h"

// The connection's notices (UTF-8).
namespace DBConnectMessage
{
inline constexpr const char* UserEmpty = "数据库用户名不能为空！";
inline constexpr const char* DatabaseEmpty = "数据库套帐不能为空！";
inline constexpr const char* ConnectFailed = "数据库连接失败，无法升级数据库！";
} // namespace DBConnectMessage

// The registry key of the installed application below HKEY_LOCAL_MACHINE.
inline constexpr const char* DBConnectRegistryKey = "\\SOFTWARE\\vornel\\ravadovar\\MdsParam";
// Leading and trailing characters with codes 0 to 32 removed.
std::string trimBoxText(const std::string& text);
// A box text as a connection-string value: unchanged unless it holds ";", '"' or "'", or begins
// with "=", which would change the string's structure; then quoted by the OLE DB rules.
std::string connectionStringValue(const std::string& text);
// The OLE DB connection string of the dialog, from the trimmed box texts.
std::string buildConnectionString(const std::string& password, const std::string& user,
                                  const std::string& database, const std::string& server);
// Closes DM's connection, opens it again with the connection string of the trimmed box texts
// and, once it is open, sets DBName. Raises the access layer's error. Only the opening is server
// work (doServerWork): during a run it leaves the window thread there, through the front end's
// runServerWork, and nowhere else, so that a dialog only shows that it waits.
void openDatabaseConnection(const std::string& password, const std::string& user,
                            const std::string& database, const std::string& server);

// Told on the window's thread when a connection attempt of the dialog starts (true) and when it
// has ended (false), however it ended; a window shows meanwhile that it waits for the server.
using ConnectingListener = std::function<void(bool connecting)>;
// Installs a listener (an empty one: nobody is told); returns the one installed before.
ConnectingListener setConnectingListener(ConnectingListener listener);

// The connection dialog's boxes as its rules read and fill them; texts are ANSI code page bytes.
enum class DBConnectBox { Computer, IP, User, Password, Database };

class DBConnectBoxes
{
public:
    virtual ~DBConnectBoxes() = default;
    // The box's text; for the address entry its IPValue (reading it refreshes its sections).
    virtual std::string boxText(DBConnectBox box) = 0;
    virtual void setBoxText(DBConnectBox box, const std::string& text) = 0;
    // After the connection failed: the keyboard focus goes into the password box, its text
    // selected, whichever control the notice came from (a click on 确定 leaves it there).
    virtual void focusPassword() {}
};

// The boxes without a dialog (jxcupgrade): the designed texts until they are set.
class DBConnectValues : public DBConnectBoxes
{
public:
    DBConnectValues();
    std::string boxText(DBConnectBox box) override;
    void setBoxText(DBConnectBox box, const std::string& text) override;

private:
    std::string m_texts[5];
};

// The connection dialog of a window front end, whose edits carry the form's names: EdtComputer,
// EdtUser, EdtPass and EdtDBName with Text(), SetText() and SetEnabled(), EdtIP with GetIPValue(),
// SetIPValue(), SetText() and its four sections. The dialog itself ends its modal showing in
// endModal(accepted).
template <class Dialog> class DBConnectFormBoxes : public DBConnectBoxes
{
public:
    // True only after BtnOKClick has opened the connection.
    bool ConnectOK = false;

    // The boxes' texts as designed, before the first showing fills them.
    void setDesignedTexts();

    // The first showing fills the boxes; OK connects and ends the showing once the connection
    // is open; Cancel ends it without one.
    void FormShow() { fillDBConnectBoxes(*this); }
    void BtnOKClick();
    void BtnCancelClick()
    {
        ConnectOK = false;
        static_cast<Dialog&>(*this).endModal(false);
    }
    void focusPassword() override { static_cast<Dialog&>(*this).focusPasswordBox(); }

    std::string boxText(DBConnectBox box) override
    {
        Dialog& dialog = static_cast<Dialog&>(*this);
        switch (box) {
        case DBConnectBox::Computer:
            return dialog.EdtComputer->Text();
        case DBConnectBox::IP:
            return dialog.EdtIP->GetIPValue();
        case DBConnectBox::User:
            return dialog.EdtUser->Text();
        case DBConnectBox::Password:
            return dialog.EdtPass->Text();
        case DBConnectBox::Database:
            return dialog.EdtDBName->Text();
        }
        return {};
    }
    void setBoxText(DBConnectBox box, const std::string& text) override
    {
        Dialog& dialog = static_cast<Dialog&>(*this);
        switch (box) {
        case DBConnectBox::Computer:
            dialog.EdtComputer->SetText(text);
            break;
        case DBConnectBox::IP:
            dialog.EdtIP->SetIPValue(text);
            break;
        case DBConnectBox::User:
            dialog.EdtUser->SetText(text);
            break;
        case DBConnectBox::Password:
            dialog.EdtPass->SetText(text);
            break;
        case DBConnectBox::Database:
            dialog.EdtDBName->SetText(text);
            break;
        }
    }
};

// The dialog's first showing: the user, password and database boxes from the registry key (when
// it opens), then the computer name and the local address. A failure ends the filling where it
// happened and its message is shown in the error box; the boxes not reached keep their defaults.
void fillDBConnectBoxes(DBConnectBoxes& boxes);
// What OK connects with: the boxes trimmed, the computer name as the server, else the address.
struct DBConnectTarget {
    std::string user, password, database, server;
};
// Reads the target from the boxes: the notice (UTF-8) of the first needed box that is empty, and
// then only the user and the database are read; else nullptr.
const char* readConnectTarget(DBConnectBoxes& boxes, DBConnectTarget& target);
// OK pressed: the two checks with their notices, then the connection from the trimmed boxes (the
// computer name, else the address, as the server). A failure shows the fixed notice, never the
// failure's own text. True once the connection is open and DBName set.
bool connectWithBoxes(DBConnectBoxes& boxes);

template <class Dialog> void DBConnectFormBoxes<Dialog>::setDesignedTexts()
{
    Dialog& dialog = static_cast<Dialog&>(*this);
    for (auto* edit : {dialog.EdtComputer, dialog.EdtUser, dialog.EdtPass, dialog.EdtDBName})
        edit->SetEnabled(true);
    dialog.EdtComputer->SetText(DBConnectForm::EdtComputer.caption);
    dialog.EdtUser->SetText(DBConnectForm::EdtUser.caption);
    dialog.EdtPass->SetText(DBConnectForm::EdtPass.caption);
    dialog.EdtDBName->SetText(DBConnectForm::EdtDBName.caption);
    dialog.EdtIP->SetText(DBConnectForm::EdtIPText);
    dialog.EdtIP->SetIpSection1(DBConnectForm::EdtIPSections[0]);
    dialog.EdtIP->SetIPSection2(DBConnectForm::EdtIPSections[1]);
    dialog.EdtIP->SetIpSection3(DBConnectForm::EdtIPSections[2]);
    dialog.EdtIP->SetIPSection4(DBConnectForm::EdtIPSections[3]);
}

template <class Dialog> void DBConnectFormBoxes<Dialog>::BtnOKClick()
{
    ConnectOK = connectWithBoxes(*this);
    if (ConnectOK)
        static_cast<Dialog&>(*this).endModal(true);
}
