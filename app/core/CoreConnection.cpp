// The dialog's connection string, built piece by piece from the box texts.
#include "app/core/CoreConnection.h"

#include "platform/Quote.h"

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
    platform::TADOConnection& connection = DM->ADOSqlServer;
    connection.Close();
    connection.SetConnectionString(buildConnectionString(password, user, database, server));
    doServerWork([&connection] { connection.Open(); });
    DBName = database;
}
