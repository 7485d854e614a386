// A session's batch variables and its application locks (sp_getapplock, sp_releaseapplock).
#include <algorithm>
#include <map>
#include <optional>

#include "AppLocks.h"
#include "Dialect.h"
#include "Server.h"
#include "Session.h"
#include "SqliteTranslation.h"
#include "platform/Utf16.h"

namespace standin
{

namespace
{

// An argument's value: a text, a number as written, a variable's value; empty for NULL/DEFAULT.
std::optional<std::string> argumentValue(const Statement::ArgumentValue& value,
                                         const Session& session)
{
    // Literals come back as written, so a number keeps its text, and a variable comes back as its
    // value in decimal text. An unset variable, like NULL or DEFAULT, yields no value, which later
    // reads the same as an argument not given.
    switch (value.kind) {
    case Token::Str:
    case Token::NStr:
    case Token::Num:
        return value.text;
    case Token::Var:
        if (const auto v = session.variable(value.text))
            return std::to_string(*v);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Accepts an optional leading minus followed by digits only, at most ten characters counting the
// sign. "-1" and "5000" pass; "", "-", "1.5" and "12345678901" fail and leave value untouched.
bool parseWhole(const std::string& text, long& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

} // namespace

// The name is upper-cased before the lookup, and a name not in the table gives no value.
std::optional<long long> Session::variable(const std::string& name) const
{
    const auto it = m_variables.find(upperAscii(name));
    return it == m_variables.end() ? std::nullopt : it->second;
}

void Session::endTransactionLocks()
{
    m_server.appLocks().releaseAll(m_spid, true);
}

// Returns false only when the call is to neither lock procedure, leaving the statement to the
// caller. Once it returns true the statement is finished: its error or return code is already
// handled and done(0) written.
bool Session::appLockCall(const Statement& s)
{
    const std::string called = upperAscii(s.name);
    const bool get = called == "SP_GETAPPLOCK";
    if (!get && called != "SP_RELEASEAPPLOCK")
        return false;

    // Parameters by name or by position, in the procedure's order.
    const std::vector<std::string> order =
        get ? std::vector<std::string>{"@RESOURCE", "@LOCKMODE", "@LOCKOWNER", "@LOCKTIMEOUT",
                                       "@DBPRINCIPAL"}
            : std::vector<std::string>{"@RESOURCE", "@LOCKOWNER", "@DBPRINCIPAL"};
    std::map<std::string, std::optional<std::string>> given;
    // An argument without a name takes the parameter at its position. A name not in the list, or a
    // position past its end, ends the call with error 8144. A parameter given twice keeps its last
    // value.
    for (size_t i = 0; i < s.arguments.size(); ++i) {
        const Statement::Argument& a = s.arguments[i];
        const std::string parameter = a.parameter.empty()
                                          ? (i < order.size() ? order[i] : std::string())
                                          : upperAscii(a.parameter);
        if (std::find(order.begin(), order.end(), parameter) == order.end()) {
            sendError({8144, 2, 16,
                       "Procedure or function " + s.name + " has too many arguments specified."});
            done(0);
            return true;
        }
        given[parameter] = argumentValue(a.value, *this);
    }
    auto value = [&given](const std::string& p) -> std::optional<std::string> {
        const auto it = given.find(p);
        return it == given.end() ? std::nullopt : it->second;
    };

    // The lock lives in the database the procedure runs in: the one its name gives, else the
    // session's current one.
    std::string database = m_db->name();
    // A database named in the call must exist and not be dropped, else error 911 ends the call.
    if (!s.database.empty()) {
        const auto db = m_server.catalog().find(s.database);
        if (!db || db->dropped) {
            sendError({911, 1, 16,
                       "Database '" + s.database +
                           "' does not exist. Make sure that the name is entered correctly."});
            done(0);
            return true;
        }
        database = db->name();
    }

    // Invalid arguments send no message: the call just ends with this code, which reaches the
    // result variable unchanged.
    int code = AppLocks::CallError;
    const std::optional<std::string> resource = value("@RESOURCE");
    // nvarchar(255): a longer name is cut, as SQL Server cuts it.
    std::string name;
    if (resource) {
        // The limit counts UTF-16 units, not bytes, so a 300-character ASCII name keeps its first
        // 255 characters.
        std::u16string units = platform::utf8ToUtf16(*resource);
        if (units.size() > 255)
            units.resize(255);
        name = platform::utf16ToUtf8(units);
    }
    const std::string ownerText = value("@LOCKOWNER").value_or("Transaction");
    AppLocks::Owner owner = AppLocks::Owner::Transaction;
    bool valid = resource.has_value();
    if (upperAscii(ownerText) == "SESSION")
        owner = AppLocks::Owner::Session;
    else if (upperAscii(ownerText) != "TRANSACTION")
        valid = false;
    // A lock owned by the transaction needs one.
    if (owner == AppLocks::Owner::Transaction && m_tranCount <= 0)
        valid = false;
    if (get) {
        AppLocks::Mode mode{};
        const std::optional<std::string> modeText = value("@LOCKMODE");
        // Without @LockTimeout the lock manager gets -1; a timeout that is not a whole number
        // invalidates the call.
        long timeout = -1;
        if (const auto t = value("@LOCKTIMEOUT"); t && !parseWhole(*t, timeout))
            valid = false;
        if (!modeText || !AppLocks::parseMode(*modeText, mode))
            valid = false;
        // The callback lets a blocked acquire see that the session has been cancelled. The lock
        // manager's result becomes the return code.
        if (valid)
            code = m_server.appLocks().acquire(m_spid, database, name, mode, owner, timeout,
                                               [this] { return cancelled(); });
    } else if (valid) {
        if (m_server.appLocks().release(m_spid, database, name, owner)) {
            code = 0;
        } else {
            // Releasing a lock that is not held sends error 1223 and leaves the code at CallError.
            sendError({1223, 1, 16,
                       "Cannot release the application lock (Database Principal: 'public', "
                       "Resource: '" +
                           name + "') because it is not currently held."});
        }
    }
    // The code is kept only when the statement names a variable for the return value, stored under
    // that name as the statement gives it.
    if (!s.resultVariable.empty())
        m_variables[s.resultVariable] = code;
    done(0);
    return true;
}

} // namespace standin
