// The connection dialog's connection string, the filling of its boxes and its connecting.
#include "app/core/CoreConnection.h"

#include <utility>

#include "controls/core/TarnEncrypt.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Quote.h"
#include "platform/Registry.h"
#include "platform/UiServices.h"

#include "app/core/ServerWork.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"

std::string trimBoxText(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return text.substr(begin, end - begin);
}

std::string connectionStringValue(const std::string& text)
{
    // A leading "=" would be read as the "==" that stands for "=" in a keyword.
    if (text.find_first_of(";\"'") == std::string::npos && (text.empty() || text[0] != '='))
        return text;
    // OLE DB quoting: a quote character the value lacks, or double quotes with inner ones doubled.
    if (text.find('"') == std::string::npos)
        return "\"" + text + "\"";
    if (text.find('\'') == std::string::npos)
        return "'" + text + "'";
    return platform::quoted(text, '"');
}

std::string buildConnectionString(const std::string& password, const std::string& user,
                                  const std::string& database, const std::string& server)
{
    std::string s;
    s += "Provider=SQLOLEDB.1;Password=";
    s += connectionStringValue(password);
    s += ";Persist Security Info=True;";
    s += "User ID=";
    s += connectionStringValue(user);
    s += ";Initial Catalog=";
    s += connectionStringValue(database);
    s += ";Data Source=";
    s += connectionStringValue(server);
    s += ";";
    s += "Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;";
    s += "Workstation ID=TARN;Use Encryption for Data=False;";
    s += "Tag with column collation when possible=False";
    return s;
}

void openDatabaseConnection(const std::string& password, const std::string& user,
                            const std::string& database, const std::string& server)
{
    db::TADOConnection& connection = DM->ADOSqlServer;
    connection.Close();
    connection.SetConnectionString(buildConnectionString(password, user, database, server));
    doServerWork([&connection] { connection.Open(); });
    DBName = database;
}

DBConnectValues::DBConnectValues()
{
    setBoxText(DBConnectBox::Computer, DBConnectForm::EdtComputer.caption);
    std::string address;
    for (const int section : DBConnectForm::EdtIPSections) {
        if (!address.empty())
            address += '.';
        address += std::to_string(section);
    }
    setBoxText(DBConnectBox::IP, address);
    setBoxText(DBConnectBox::User, platform::ansi(DBConnectForm::EdtUser.caption));
    setBoxText(DBConnectBox::Password, DBConnectForm::EdtPass.caption);
    setBoxText(DBConnectBox::Database, DBConnectForm::EdtDBName.caption);
}

std::string DBConnectValues::boxText(DBConnectBox box)
{
    return m_texts[static_cast<int>(box)];
}

void DBConnectValues::setBoxText(DBConnectBox box, const std::string& text)
{
    m_texts[static_cast<int>(box)] = text;
}

void fillDBConnectBoxes(DBConnectBoxes& boxes)
{
    try {
        platform::TRegistry registry; // opened for reading only
        if (registry.OpenKeyReadOnly(DBConnectRegistryKey)) {
            boxes.setBoxText(DBConnectBox::User, registry.ReadString("Login"));
            // A password value of the wrong type (a DWORD, binary data) is reported and left
            // out; the database name after it is still filled in.
            std::string stored;
            try {
                stored = registry.ReadString("Password");
            } catch (const platform::ERegistryException& wrongType) {
                platform::ui().errorBox(wrongType.message());
            }
            // Stored as bytes in the package's code page, as the inventory application wrote it.
            boxes.setBoxText(DBConnectBox::Password,
                             platform::fromPackage(DecryptPassword(stored)));
            boxes.setBoxText(DBConnectBox::Database, registry.ReadString("Database"));
        }
        registry.CloseKey();
        boxes.setBoxText(DBConnectBox::Computer, GetLocalComputerName());
        boxes.setBoxText(DBConnectBox::IP, GetLocalIP());
    } catch (const platform::Exception& failure) {
        platform::ui().errorBox(failure.message());
    }
}

namespace
{

ConnectingListener connectingListener;

// The listener hears of the attempt's start and of its end, also when the attempt throws.
class ConnectingScope
{
public:
    ConnectingScope()
    {
        if (connectingListener)
            connectingListener(true);
    }
    ~ConnectingScope()
    {
        if (connectingListener)
            connectingListener(false);
    }
    ConnectingScope(const ConnectingScope&) = delete;
    ConnectingScope& operator=(const ConnectingScope&) = delete;
};

} // namespace

ConnectingListener setConnectingListener(ConnectingListener listener)
{
    return std::exchange(connectingListener, std::move(listener));
}

const char* readConnectTarget(DBConnectBoxes& boxes, DBConnectTarget& target)
{
    target.user = trimBoxText(boxes.boxText(DBConnectBox::User));
    target.database = trimBoxText(boxes.boxText(DBConnectBox::Database));
    if (target.user.empty())
        return DBConnectMessage::UserEmpty;
    if (target.database.empty())
        return DBConnectMessage::DatabaseEmpty;
    // Read only now: reading the address entry refreshes its sections.
    target.server = trimBoxText(boxes.boxText(DBConnectBox::Computer));
    if (target.server.empty())
        target.server = trimBoxText(boxes.boxText(DBConnectBox::IP));
    target.password = trimBoxText(boxes.boxText(DBConnectBox::Password));
    return nullptr;
}

bool connectWithBoxes(DBConnectBoxes& boxes)
{
    DBConnectTarget target;
    if (const char* notice = readConnectTarget(boxes, target)) {
        ShowMsg(platform::ansi(notice), platform::MB_ICONWARNING);
        return false;
    }
    try {
        const ConnectingScope attempt;
        openDatabaseConnection(target.password, target.user, target.database, target.server);
    } catch (...) {
        // The failure's own text may carry server details; the operator gets the fixed notice.
        ShowMsg(platform::ansi(DBConnectMessage::ConnectFailed), platform::MB_ICONWARNING);
        boxes.focusPassword();
        return false;
    }
    return true;
}
