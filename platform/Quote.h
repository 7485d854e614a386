// One quoting rule serves T-SQL string literals ('...') and delimited identifiers ([...]),
// SQLite identifiers ("..."), OLE DB connection-string values ("...") and ODBC's braced values
// ({...}): wrap the text and write each closing character inside twice, so that the first single
// closing character is the end and no text can reach past it.
#pragma once

#include <string>
#include <string_view>

namespace platform
{

std::string quoted(std::string_view text, char open, char close);
inline std::string quoted(std::string_view text, char quote)
{
    return quoted(text, quote, quote);
}

} // namespace platform
