// libFuzzer target for the translation of OLE DB connection strings into ODBC ones. The first
// byte picks the driver (FreeTDS or another) and the form of the rest:
// - a whole OLE DB string: it is translated or refused with EOleException, and what comes out
//   is a list of known attributes, each once, every value brace-quoted;
// - box texts (user, password, database, split at 0x01): the dialog's connection string built
//   from them translates back to exactly those texts, trimmed as the dialog trims them.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/core/CoreConnection.h"
#include "db/Ado.h"

namespace
{

// Reads "Key=value;..." with braced values as the driver does: "}}" inside is one "}" (ODBC),
// or the value ends at the first "}" followed by ";" or the end (FreeTDS). Aborts on anything
// else.
std::map<std::string, std::string> attributes(const std::string& s, bool freeTds)
{
    static const std::set<std::string> known = {"Driver",   "Server",        "Port",
                                                "Database", "UID",           "PWD",
                                                "WSID",     "ClientCharset", "TDS_Version"};
    // Settings of the program, not texts from a box: written unbraced.
    static const std::set<std::string> plain = {"ClientCharset", "TDS_Version"};
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        const size_t eq = s.find('=', i);
        if (eq == std::string::npos)
            std::abort();
        const std::string key = s.substr(i, eq - i);
        if (known.count(key) == 0 || out.count(key) > 0)
            std::abort();
        i = eq + 1;
        std::string value;
        if (plain.count(key) > 0) {
            const size_t end = s.find(';', i);
            value = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? s.size() : end;
        } else {
            if (i >= s.size() || s[i] != '{')
                std::abort();
            ++i;
            for (;;) {
                if (i >= s.size())
                    std::abort();
                if (s[i] == '}') {
                    if (freeTds ? i + 1 < s.size() && s[i + 1] != ';'
                                : i + 1 < s.size() && s[i + 1] == '}') {
                        value += '}';
                        i += freeTds ? 1 : 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
        }
        out[key] = value;
        if (i < s.size()) {
            if (s[i] != ';')
                std::abort();
            ++i;
        }
    }
    if (out.count("Driver") == 0 || out.count("Server") == 0 || out.count("Port") == 0)
        std::abort();
    return out;
}

std::vector<std::string> split(const std::string& s, char at)
{
    std::vector<std::string> parts(1);
    for (char c : s) {
        if (c == at)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool freeTds = (data[0] & 1) != 0;
    const bool boxes = (data[0] & 2) != 0;
    setenv("JXCSJ_ODBC_DRIVER", freeTds ? "FreeTDS" : "ODBC Driver 18 for SQL Server", 1);
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (!boxes) {
        try {
            attributes(db::odbcConnectionString(input), freeTds);
        } catch (const db::EOleException&) {
        }
        return 0;
    }

    std::vector<std::string> texts = split(input, '\x01');
    texts.resize(3);
    for (std::string& t : texts)
        t = trimBoxText(t);
    const std::string& user = texts[0];
    const std::string& password = texts[1];
    const std::string& database = texts[2];
    std::string odbc;
    try {
        odbc =
            db::odbcConnectionString(buildConnectionString(password, user, database, "localhost"));
    } catch (const db::EOleException&) {
        // Refused only where FreeTDS cannot take a braced value.
        if (freeTds && (user + password + database).find("};") != std::string::npos)
            return 0;
        std::abort();
    }
    auto values = attributes(odbc, freeTds);
    if (values["UID"] != user || values["PWD"] != password || values["Database"] != database)
        std::abort();
    return 0;
}
