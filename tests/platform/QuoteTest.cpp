// The one quoting rule: the closing character doubled inside, the opening one left alone, so that
// no text can end the quoted form early.
#include <gtest/gtest.h>

#include "platform/Quote.h"

namespace
{

TEST(Quote, ClosingCharacterIsDoubledAndTheTextWrapped)
{
    struct Case {
        std::string text;
        char open, close;
        std::string expected;
    };
    const Case cases[] = {
        {"", '\'', '\'', "''"},
        {"shop", '[', ']', "[shop]"},
        {"it's", '\'', '\'', "'it''s'"},
        {"''", '\'', '\'', "''''''"},
        {"a]; DROP DATABASE x --", '[', ']', "[a]]; DROP DATABASE x --]"},
        {"[x]", '[', ']', "[[x]]]"}, // an opening bracket inside stays single
        {"p\"w;d", '"', '"', "\"p\"\"w;d\""},
        {"}x{", '{', '}', "{}}x{}"},
        {std::string("a\0b", 3), '\'', '\'', std::string("'a\0b'", 5)},
        {"\xD7\xDC\xB5\xEA'", '\'', '\'', "'\xD7\xDC\xB5\xEA'''"}, // double-byte text untouched
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::quoted(c.text, c.open, c.close), c.expected) << c.text;
    EXPECT_EQ(platform::quoted("o'k", '\''), "'o''k'");
}

} // namespace
