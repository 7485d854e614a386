// Translation of the OLE DB connection string of the SQLOLEDB provider into an ODBC connection
// string. The OLE DB text is read by the OLE DB rules (';' between pairs, "==" for '=' in a key,
// values quoted with ' or " and the quote doubled inside); every ODBC value is brace-quoted so
// that nothing typed into a box can add attributes of its own.
#include <cstdlib>
#include <string>
#include <vector>

#include "db/Ado.h"
#include "db/AdoDriver.h"
#include "platform/CodePage.h"
#include "platform/Quote.h"

namespace db
{

using platform::ansiCodePage;
using platform::quoted;

namespace
{

constexpr int DefaultPort = 1433;

struct Pair {
    std::string key; // trimmed, ASCII lower case
    std::string value;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

[[noreturn]] void fail(const std::string& why)
{
    throw EOleException("Invalid connection string: " + why);
}

std::vector<Pair> parseOleDb(const std::string& s)
{
    std::vector<Pair> pairs;
    const size_t n = s.size();
    size_t i = 0;
    for (;;) {
        while (i < n && (s[i] == ';' || isBlank(s[i])))
            ++i;
        if (i >= n)
            break;
        std::string key;
        while (i < n) {
            if (s[i] == '=') {
                if (i + 1 < n && s[i + 1] == '=') {
                    key += '=';
                    i += 2;
                    continue;
                }
                break;
            }
            if (s[i] == ';')
                fail("a keyword has no value");
            key += s[i++];
        }
        if (i >= n)
            fail("a keyword has no value");
        ++i; // '='
        while (i < n && isBlank(s[i]))
            ++i;
        std::string value;
        if (i < n && (s[i] == '\'' || s[i] == '"')) {
            const char quote = s[i++];
            for (;;) {
                if (i >= n)
                    fail("a quoted value is not closed");
                if (s[i] == quote) {
                    if (i + 1 < n && s[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
            while (i < n && isBlank(s[i]))
                ++i;
            if (i < n && s[i] != ';')
                fail("text follows a quoted value");
        } else {
            while (i < n && s[i] != ';')
                value += s[i++];
            value = trim(value);
        }
        pairs.push_back({lowerAscii(trim(key)), value});
    }
    return pairs;
}

// The last occurrence of any of the keys wins, as OLE DB reads repeated keywords.
const std::string* find(const std::vector<Pair>& pairs, std::initializer_list<const char*> keys)
{
    const std::string* found = nullptr;
    for (const Pair& p : pairs)
        for (const char* k : keys)
            if (p.key == k)
                found = &p.value;
    return found;
}

bool isSqlOleDb(const std::string& provider)
{
    const std::string p = lowerAscii(trim(provider));
    const std::string name = "sqloledb";
    if (p.compare(0, name.size(), name) != 0)
        return false;
    if (p.size() == name.size())
        return true;
    if (p[name.size()] != '.' || p.size() == name.size() + 1)
        return false;
    for (size_t i = name.size() + 1; i < p.size(); ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

bool isFreeTds(const std::string& driver)
{
    return lowerAscii(driver).find("freetds") != std::string::npos;
}

// A value in braces. The ODBC rule doubles a "}" inside; FreeTDS instead ends a braced value at
// the first "}" followed by ";" or the end, so there a value holding "};" cannot be written
// safely and is refused.
std::string braced(const std::string& value, bool freeTds)
{
    if (freeTds) {
        if (value.find("};") != std::string::npos)
            fail("a value holds \"};\", which the FreeTDS driver cannot take");
        return "{" + value + "}";
    }
    return quoted(value, '{', '}');
}

// The code page name is a setting, not a text from a box; drivers take it unbraced.
std::string charsetName(const std::string& name)
{
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            fail("the code page name '" + name + "' is not a character set name");
    return name;
}

} // namespace

std::string odbcConnectionString(const std::string& oledbConnectionString,
                                 const std::string& database)
{
    const std::vector<Pair> pairs = parseOleDb(oledbConnectionString);

    const std::string* provider = find(pairs, {"provider"});
    if (!provider)
        fail("no Provider is named (SQLOLEDB is required)");
    if (!isSqlOleDb(*provider))
        fail("the provider '" + *provider + "' is not supported (SQLOLEDB is required)");

    std::string server = "localhost";
    int port = DefaultPort;
    bool portNamed = false;
    if (const std::string* source = find(pairs, {"data source", "server"})) {
        std::string host = trim(*source);
        const size_t comma = host.rfind(',');
        if (comma != std::string::npos) {
            const std::string portText = trim(host.substr(comma + 1));
            host = trim(host.substr(0, comma));
            long value = 0;
            bool ok = !portText.empty() && portText.size() <= 5;
            for (char c : portText)
                ok = ok && c >= '0' && c <= '9';
            if (ok)
                value = std::strtol(portText.c_str(), nullptr, 10);
            if (!ok || value < 1 || value > 65535)
                fail("the port '" + portText + "' of the Data Source is not a port number");
            port = static_cast<int>(value);
            portNamed = true;
        }
        if (!host.empty() && host != "." && host != "(local)")
            server = host;
    }

    const char* driverEnv = std::getenv("JXCSJ_ODBC_DRIVER");
    const OdbcConventions conventions = odbcConventions();
    const std::string driver = driverEnv && *driverEnv ? driverEnv : conventions.defaultDriver;
    const bool freeTds = isFreeTds(driver);
    auto q = [freeTds](const std::string& v) { return braced(v, freeTds); };

    std::string out = "Driver=" + q(driver);
    if (!conventions.portInServer)
        out += ";Server=" + q(server) + ";Port=" + q(std::to_string(port));
    else if (!portNamed && server.find('\\') != std::string::npos)
        out += ";Server=" + q(server); // a named instance: the driver looks its port up
    else
        out += ";Server=" + q(server + "," + std::to_string(port));
    if (!database.empty())
        out += ";Database=" + q(database);
    else if (const std::string* v = find(pairs, {"initial catalog", "database"}))
        out += ";Database=" + q(*v);
    if (const std::string* v = find(pairs, {"user id", "uid"}))
        out += ";UID=" + q(*v);
    if (const std::string* v = find(pairs, {"password", "pwd"}))
        out += ";PWD=" + q(*v);
    if (const std::string* v = find(pairs, {"workstation id"}))
        out += ";WSID=" + q(*v);
    if (!conventions.portInServer)
        out += ";ClientCharset=" + charsetName(ansiCodePage());
    // FreeTDS's "auto" version probing ignores the login time-out, so a server that accepts and
    // never answers would hold the connection for ever. 7.4 is what auto tries first; older servers
    // answer it with their own version, which the driver then speaks.
    if (freeTds)
        out += ";TDS_Version=7.4";
    return out;
}

} // namespace db
