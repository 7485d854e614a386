/*
 * Wraps text in an opening and closing character, writing each closing character inside twice so
 * that the first single one ends it.
 */
#include "platform/Quote.h"

namespace platform
{

std::string quoted(std::string_view text, char open, char close)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += open;
    for (char c : text) {
        out += c;
        // Only the closing character is doubled: quoted("a'b", '\'') gives 'a''b', and
        // quoted("a[b", '[', ']') gives [a[b].
        if (c == close)
            out += close;
    }
    out += close;
    return out;
}

} // namespace platform
