// Result sets: SQLite's dynamically typed values as TDS columns (INT, BIGINT, FLOAT, DECIMAL,
// NVARCHAR, VARBINARY, long values as PLP on TDS 7.2+) and rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sqlite3.h>

#include "Session.h"
#include "platform/Utf16.h"

namespace standin
{

namespace
{

constexpr size_t MaxShortValue = 8000; // bytes of an NVARCHAR(4000) / VARBINARY(8000) value
// Rows written between flushes of the connection; each flush is also a point to stop on cancel or
// a broken connection.
constexpr int RowsPerFlush = 64;

// One cell as SQLite returned it: type is the SQLITE_* storage class, i holds integers, d floats,
// and s the bytes of text or blob, later replaced by UTF-16LE text in Text columns.
struct Value {
    int type = SQLITE_NULL;
    int64_t i = 0;
    double d = 0;
    std::string s;
};

enum class Kind { Int4, Int8, Float, Decimal, Text, Blob };

// A result column's wire type: seen is set by its first non-NULL value, plp marks values sent in
// the long (PLP) form, and precision and scale apply to Decimal only.
struct Column {
    Kind kind = Kind::Int4;
    bool seen = false;
    bool plp = false;
    int precision = 0;
    int scale = 0;
};

bool numeric(Kind k)
{
    return k == Kind::Int4 || k == Kind::Int8 || k == Kind::Float;
}

// Returns "" for a name that begins with a digit or holds an operator or parenthesis, so
// "COUNT(*)" and "a+b" come out unnamed while "total" is kept.
std::string columnName(const char* name)
{
    // Unnamed expressions have no name on SQL Server; SQLite names them by their text.
    std::string n = name ? name : "";
    if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0])) ||
        n.find_first_of("()'+-*/|=<>%") != std::string::npos)
        return "";
    return n;
}

// decimal(p,s), numeric(p,s), money, smallmoney as declared (SQLite keeps the text).
bool decimalType(const char* declared, int& precision, int& scale)
{
    // Spaces, double quotes and brackets are dropped and letters upper-cased first, so "[decimal]
    // (10, 2)" compares as "DECIMAL(10,2)".
    std::string d;
    for (const char* p = declared ? declared : ""; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)) && *p != '"' && *p != '[' && *p != ']')
            d += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (d == "MONEY")
        return precision = 19, scale = 4, true;
    if (d == "SMALLMONEY")
        return precision = 10, scale = 4, true;
    if (d.rfind("DECIMAL", 0) != 0 && d.rfind("NUMERIC", 0) != 0)
        return false;
    precision = 18, scale = 0;
    // A bare DECIMAL keeps 18,0 and "(5)" alone gives 5,0. Text after the name that does not start
    // with a parenthesized number is not a decimal type.
    if (d.size() > 7 && std::sscanf(d.c_str() + 7, "(%d,%d)", &precision, &scale) < 1)
        return false;
    // Precision is held to 1..38 and scale to 0..precision, so DECIMAL(50,60) becomes 38,38.
    precision = std::clamp(precision, 1, 38);
    scale = std::clamp(scale, 0, precision);
    return true;
}

// The value times 10^scale, when it fits the column's precision.
bool scaled(const Value& v, int precision, int scale, int64_t& out)
{
    // llround rounds half away from zero. For example, 12.345 at scale 2 is 1234.5, stored as
    // 1235, which fits precision 5 because it is below the limit of 100000.
    const long double factor = std::pow(10.0L, scale);
    const long double x = v.type == SQLITE_INTEGER ? static_cast<long double>(v.i) * factor
                                                   : static_cast<long double>(v.d) * factor;
    const long double limit = precision < 19 ? std::pow(10.0L, precision) : 9.2e18L;
    if (!std::isfinite(x) || std::fabs(x) >= limit)
        return false;
    out = static_cast<int64_t>(std::llround(x));
    return true;
}

int decimalBytes(int precision)
{
    // Wire length of a DECIMALN value: one sign byte plus 4, 8, 12 or 16 magnitude bytes.
    return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

} // namespace

uint64_t Session::sendRows(sqlite3_stmt* st, int& rc)
{
    // All rows are read before anything is sent, because a column's type is known only once every
    // value has been seen.
    const auto ncol = static_cast<size_t>(sqlite3_column_count(st));
    std::vector<std::vector<Value>> rows;
    std::vector<Column> cols(ncol);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<Value> row(ncol);
        for (size_t c = 0; c < ncol; ++c) {
            const int ic = static_cast<int>(c);
            Value& v = row[c];
            v.type = sqlite3_column_type(st, ic);
            Kind want;
            switch (v.type) {
            case SQLITE_INTEGER:
                v.i = sqlite3_column_int64(st, ic);
                want = v.i >= INT32_MIN && v.i <= INT32_MAX ? Kind::Int4 : Kind::Int8;
                break;
            case SQLITE_FLOAT:
                v.d = sqlite3_column_double(st, ic);
                want = Kind::Float;
                break;
            case SQLITE_TEXT:
                v.s.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, ic)),
                           static_cast<size_t>(sqlite3_column_bytes(st, ic)));
                want = Kind::Text;
                break;
            case SQLITE_BLOB:
                v.s.assign(static_cast<const char*>(sqlite3_column_blob(st, ic)),
                           static_cast<size_t>(sqlite3_column_bytes(st, ic)));
                want = Kind::Blob;
                break;
            default:
                // A NULL sets no type and leaves the column's kind as it was.
                continue;
            }
            Column& col = cols[c];
            // The first non-NULL value sets the kind. A later, different kind widens within
            // numbers (Int4 then Float gives Float); any other mix, such as number with text or
            // text with blob, turns the column into Text.
            if (!col.seen)
                col.kind = want, col.seen = true;
            else if (col.kind != want)
                col.kind =
                    numeric(col.kind) && numeric(want) ? std::max(col.kind, want) : Kind::Text;
        }
        rows.push_back(std::move(row));
        // Every 256 rows the read checks for cancel and, if cancelled, returns 0 with nothing
        // sent.
        if (rows.size() % 256 == 0 && cancelled())
            return 0;
    }

    for (size_t c = 0; c < ncol; ++c) {
        Column& col = cols[c];
        const char* declared = sqlite3_column_decltype(st, static_cast<int>(c));
        int precision = 0, scale = 0;
        // Numbers in a decimal or money column travel as DECIMAL, with the column's scale.
        if ((!col.seen || numeric(col.kind)) && decimalType(declared, precision, scale)) {
            int64_t unused = 0;
            const bool fits =
                std::all_of(rows.begin(), rows.end(), [&](const std::vector<Value>& r) {
                    return r[c].type == SQLITE_NULL || scaled(r[c], precision, scale, unused);
                });
            if (fits) {
                col.kind = Kind::Decimal, col.precision = precision, col.scale = scale;
                continue;
            }
        }
        // A column holding only NULLs takes INT when its declared type contains INT, and NVARCHAR
        // otherwise.
        if (!col.seen) {
            std::string d = declared ? declared : "";
            std::transform(d.begin(), d.end(), d.begin(), ::toupper);
            col.kind = d.find("INT") != std::string::npos ? Kind::Int4 : Kind::Text;
        }
    }
    // Text columns carry every value as UTF-16 text.
    for (auto& row : rows)
        for (size_t c = 0; c < ncol; ++c) {
            Value& v = row[c];
            // Numbers in a Text column become text first, floats with up to 15 significant digits.
            // Every value is then re-encoded as UTF-16LE, so the sizes below are in UTF-16 bytes.
            if (cols[c].kind == Kind::Text && v.type != SQLITE_NULL) {
                if (v.type == SQLITE_INTEGER) {
                    v.s = std::to_string(v.i);
                } else if (v.type == SQLITE_FLOAT) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%.15g", v.d);
                    v.s = buf;
                }
                v.s = platform::utf8ToUtf16le(v.s);
                v.type = SQLITE_TEXT;
            }
            // On the wide protocol a single value over 8000 bytes switches the whole column to
            // PLP. Otherwise plp stays false and long values are cut when written.
            if ((cols[c].kind == Kind::Text || cols[c].kind == Kind::Blob) &&
                v.s.size() > MaxShortValue)
                cols[c].plp = m_tokens.wide(); // TDS 7.1 has no long form: such values are cut
        }

    std::string& out = m_conn.out();
    releaseHeldDone();
    // COLMETADATA: the column count, then for each column a user type (4 bytes on the wide form,
    // else 2), flags, the type info and a name.
    putU8(out, 0x81);
    putU16(out, static_cast<uint16_t>(ncol));
    for (size_t c = 0; c < ncol; ++c) {
        const Column& col = cols[c];
        if (m_tokens.wide())
            putU32(out, 0);
        else
            putU16(out, 0);
        putU16(out, 0x0001); // nullable
        switch (col.kind) {
        case Kind::Int4:
        case Kind::Int8:
            putU8(out, 0x26), putU8(out, col.kind == Kind::Int4 ? 4 : 8);
            break;
        case Kind::Float:
            putU8(out, 0x6D), putU8(out, 8);
            break;
        case Kind::Decimal:
            putU8(out, 0x6A), putU8(out, static_cast<uint8_t>(decimalBytes(col.precision)));
            putU8(out, static_cast<uint8_t>(col.precision)),
                putU8(out, static_cast<uint8_t>(col.scale));
            break;
        case Kind::Text:
            putU8(out, 0xE7);
            // 0xFFFF as the maximum length announces a MAX type whose values travel in PLP form.
            putU16(out, col.plp ? 0xFFFF : MaxShortValue);
            out.append(Collation, 5);
            break;
        case Kind::Blob:
            putU8(out, 0xA5);
            putU16(out, col.plp ? 0xFFFF : MaxShortValue);
            break;
        }
        putBVarchar(out, columnName(sqlite3_column_name(st, static_cast<int>(c))));
    }
    uint64_t sent = 0;
    for (const auto& row : rows) {
        // Each row is a ROW token followed by its values in column order, in the form the metadata
        // announced.
        putU8(out, 0xD1);
        for (size_t c = 0; c < ncol; ++c) {
            const Column& col = cols[c];
            const Value& v = row[c];
            const bool null = v.type == SQLITE_NULL;
            switch (col.kind) {
            case Kind::Int4:
                putU8(out, null ? 0 : 4);
                if (!null)
                    putU32(out, static_cast<uint32_t>(static_cast<int32_t>(v.i)));
                break;
            case Kind::Int8:
                putU8(out, null ? 0 : 8);
                if (!null)
                    putU64(out, static_cast<uint64_t>(v.i));
                break;
            case Kind::Float: {
                putU8(out, null ? 0 : 8);
                if (!null) {
                    const double d = v.type == SQLITE_INTEGER ? static_cast<double>(v.i) : v.d;
                    uint64_t bits = 0;
                    std::memcpy(&bits, &d, sizeof bits);
                    putU64(out, bits);
                }
                break;
            }
            case Kind::Decimal: {
                if (null) {
                    putU8(out, 0);
                    break;
                }
                int64_t x = 0;
                scaled(v, col.precision, col.scale, x);
                const int bytes = decimalBytes(col.precision);
                putU8(out, static_cast<uint8_t>(bytes));
                putU8(out, x < 0 ? 0 : 1);
                // Negation goes through x + 1 so INT64_MIN does not overflow. The magnitude is
                // written little-endian, and its bytes beyond the 8 an int64 fills are zero.
                uint64_t magnitude =
                    x < 0 ? static_cast<uint64_t>(-(x + 1)) + 1 : static_cast<uint64_t>(x);
                for (int b = 0; b < bytes - 1; ++b, magnitude >>= 8)
                    putU8(out, static_cast<uint8_t>(magnitude & 0xFF));
                break;
            }
            case Kind::Text:
            case Kind::Blob:
                if (col.plp) {
                    // A PLP value is its total length, one chunk with its own length, then a zero
                    // terminator. NULL is a total length of all ones, and an empty value has no
                    // chunk.
                    if (null) {
                        putU64(out, ~0ULL);
                        break;
                    }
                    putU64(out, v.s.size());
                    if (!v.s.empty()) {
                        putU32(out, static_cast<uint32_t>(v.s.size()));
                        out += v.s;
                    }
                    putU32(out, 0);
                } else if (null) {
                    putU16(out, 0xFFFF);
                } else {
                    const size_t n = std::min(v.s.size(), MaxShortValue);
                    putU16(out, static_cast<uint16_t>(n));
                    out.append(v.s, 0, n);
                }
                break;
            }
        }
        // Every 64 rows the buffered output is flushed, and a cancel or broken connection then
        // stops the writing.
        if (++sent % RowsPerFlush == 0) {
            m_conn.flushFull();
            if (cancelled() || m_conn.broken())
                break;
        }
    }
    return rows.size();
}

} // namespace standin
