// The address entry's behaviour on the model: IPValue conversions, section arithmetic, typing,
// the caret and the characters it refuses.
#include "controls/core/TarnIPEditModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Recorder {
    explicit Recorder(TTarnIPEditModel& model)
    {
        // The handlers capture this, so the Recorder has to stay alive and in place for as long as
        // the model can raise OnKeyPress or OnBeep.
        model.OnKeyPress = [this](char& key) { events.push_back(key); };
        model.OnBeep = [this] { ++beeps; };
    }
    // Each character the model hands to OnKeyPress, in order, as the handler received it.
    std::string events;
    int beeps = 0;
};

// Each character goes through KeyPress one at a time, so "\b" acts as backspace and "\r" as enter,
// just as typed keys would.
void type(TTarnIPEditModel& model, const std::string& keys)
{
    for (char key : keys)
        model.KeyPress(key);
}

TEST(TarnIPEditModel, StartsEmpty)
{
    TTarnIPEditModel model;
    // An empty edit text is the mask's 15 places: three blanks per section, with the dots at 3, 7
    // and 11.
    EXPECT_EQ(model.EditText(), "   .   .   .   ");
    EXPECT_EQ(model.Text(), "");
    EXPECT_EQ(model.SelStart(), 0);
    // Blank sections read as 0, so an untouched model still gives a full address.
    EXPECT_EQ(model.GetIPValue(), "0.0.0.0");
    EXPECT_STREQ(TTarnIPEditModel::EditMask, "999.999.999.999;0; ");
}

TEST(TarnIPEditModel, SetIPValueLaysSectionsOut)
{
    struct Case {
        const char* address;
        const char* editText;
        const char* ipValue;
    };
    // Each section's digits are followed by blanks up to three places. A section that is not a
    // number, or is above 255, reads as 0: "300" lays out as "0  ". Leading zeros are dropped, so
    // "0000000000042" becomes "42 ".
    const Case cases[] = {
        {"127.0.0.1", "127.0  .0  .1  ", "127.0.0.1"},
        {"192.168.1.10", "192.168.1  .10 ", "192.168.1.10"},
        {"255.255.255.255", "255.255.255.255", "255.255.255.255"},
        {"300.1.2.3", "0  .1  .2  .3  ", "0.1.2.3"},
        {"a.1.2.3", "0  .1  .2  .3  ", "0.1.2.3"},
        {"1.2.3.256", "1  .2  .3  .0  ", "1.2.3.0"},
        {"1.2.3.99999999999", "1  .2  .3  .0  ", "1.2.3.0"}, // does not fit 32 bits
        {"1.2.3.0000000000042", "1  .2  .3  .42 ", "1.2.3.42"},
        // Without dots sections 1 to 3 read as 0 and each keeps the rest behind it; section 4
        // then reads the whole text and replaces it.
        {"1", "1  ", "0.0.0.1"},
        {"", "0  ", "0.0.0.0"},
        {"01. 2.3 .4", "1  .2  .3  .4  ", "1.2.3.4"},
    };
    for (const auto& c : cases) {
        // A fresh model for each case, so no section or caret carries over from the previous
        // address.
        TTarnIPEditModel model;
        model.SetIPValue(c.address);
        EXPECT_EQ(model.EditText(), c.editText) << c.address;
        EXPECT_EQ(model.GetIPValue(), c.ipValue) << c.address;
    }
}

TEST(TarnIPEditModel, TextDropsDotsAndTrailingBlanks)
{
    TTarnIPEditModel model;
    model.SetIPValue("127.0.0.1");
    // The dots are removed and the trailing blanks are cut: "127" + "0  " + "0  " + "1  " gives
    // "1270  0  1".
    EXPECT_EQ(model.Text(), "1270  0  1");
    TTarnIPEditModel stored;
    // SetText reverses Text: the characters fill the places between the dots three at a time.
    stored.SetText("1270  0  1");
    EXPECT_EQ(stored.EditText(), "127.0  .0  .1  ");
    EXPECT_EQ(stored.GetIPValue(), "127.0.0.1");
}

TEST(TarnIPEditModel, SectionsBeyond255)
{
    TTarnIPEditModel model;
    // GetIPValue makes no range check: a section can hold up to 999 only through SetEditText.
    model.SetEditText("999.1  .2  .3  ");
    EXPECT_EQ(model.GetSection(1), 999);
    EXPECT_EQ(model.GetIPValue(), "999.1.2.3");
    int value = 300;
    // 300 is above 255, so section 2 is written as 0, and because the value is taken by reference
    // the caller's variable becomes 0 too.
    model.SetSection(2, value);
    EXPECT_EQ(value, 0) << "the caller's variable is reset too";
    EXPECT_EQ(model.EditText(), "999.0  .2  .3  ");
    value = 42;
    // 42 is in range, so it is written as "42 " and the variable keeps its value.
    model.SetSection(4, value);
    EXPECT_EQ(model.EditText(), "999.0  .2  .42 ");
    model.SetEditText("1x .2  .3  .4  ");
    // "1x " is not a number, so section 1 reads as 0.
    EXPECT_EQ(model.GetSection(1), 0);
    // Section 4 is everything after the third dot; 32-bit overflow reads as 0.
    model.SetEditText("1.2.3.2147483647");
    EXPECT_EQ(model.GetSection(4), 2147483647);
    EXPECT_EQ(model.GetIPValue(), "1.2.3.2147483647");
    // 2147483648 is one more than the largest 32-bit int, so it reads as 0.
    model.SetEditText("1.2.3.2147483648");
    EXPECT_EQ(model.GetSection(4), 0);
    model.SetEditText("1.2.3.4.5");
    EXPECT_EQ(model.GetSection(4), 0) << "a dot in section 4 is not a digit";
}

TEST(TarnIPEditModel, SectionPropertiesAreACache)
{
    TTarnIPEditModel model;
    model.SetIPValue("10.20.30.40");
    EXPECT_EQ(model.IpSection1, 0) << "SetIPValue leaves the cache alone";
    // Writing the cached field does not change the edit text.
    model.IpSection1 = 99;
    EXPECT_EQ(model.EditText(), "10 .20 .30 .40 ");
    EXPECT_EQ(model.GetIPValue(), "10.20.30.40");
    // GetIPValue refreshes all four cached sections from the edit text and overwrites the 99.
    EXPECT_EQ(model.IpSection1, 10);
    EXPECT_EQ(model.IPSection2, 20);
    EXPECT_EQ(model.IpSection3, 30);
    EXPECT_EQ(model.IPSection4, 40);
    type(model, "\b");
    EXPECT_EQ(model.IpSection1, 10) << "typing leaves the cache alone";
}

TEST(TarnIPEditModel, Typing)
{
    struct Case {
        const char* name;
        int caret;
        std::string keys;
        const char* editText;
        int caretAfter;
        int beeps;
    };
    // Worked traces. In "256", the "6" takes the section above 255, so the section becomes "0  "
    // and the caret returns to its start. After three digits that fit, the caret steps over the
    // dot. A dot typed after a digit jumps to the next section start, and a dot in section 4 only
    // beeps. Backspace blanks the place before the caret and skips a dot: with the caret at 4
    // after "123", it blanks place 2.
    const Case cases[] = {
        {"256 resets section 1", 0, "256", "0  .   .   .   ", 0, 0},
        {"255 stays", 0, "255", "255.   .   .   ", 4, 0},
        {"999 in section 4", 12, "999", "   .   .   .0  ", 12, 0},
        {"999 in section 2", 4, "999", "   .0  .   .   ", 4, 0},
        {"dot at 1 moves to 4", 0, "1.", "1  .   .   .   ", 4, 0},
        {"dot at 9 moves to 12", 8, "7.", "   .   .7  .   ", 12, 0},
        {"dot in section 4 beeps", 12, "7.", "   .   .   .7  ", 13, 1},
        {"a whole address", 0, "192.168.1.10", "192.168.1  .10 ", 14, 0},
        {"dots at section starts do nothing", 0, "....", "   .   .   .   ", 0, 0},
        {"letters, blank and Ctrl+V are ignored", 0, "a Z\x16\x03\x18-", "   .   .   .   ", 0, 0},
        {"digit after the last position beeps", 12, "1234", "   .   .   .123", 15, 1},
        {"backspace blanks before the caret", 0, "12\b", "1  .   .   .   ", 1, 0},
        {"backspace steps over the dot", 0, "123\b", "12 .   .   .   ", 2, 0},
        {"backspace at 0 does nothing", 0, "\b", "   .   .   .   ", 0, 0},
        {"enter changes nothing", 0, "1\r", "1  .   .   .   ", 1, 0},
    };
    for (const auto& c : cases) {
        TTarnIPEditModel model;
        Recorder recorder(model);
        // The caret is placed before any key is typed; a position on a dot is moved past it, as
        // CaretKeysAndDelete shows.
        model.SetSelStart(c.caret);
        type(model, c.keys);
        EXPECT_EQ(model.EditText(), c.editText) << c.name;
        EXPECT_EQ(model.SelStart(), c.caretAfter) << c.name;
        EXPECT_EQ(recorder.beeps, c.beeps) << c.name;
    }
}

TEST(TarnIPEditModel, DiscardedCharactersRaiseNoKeyPressEvent)
{
    TTarnIPEditModel model;
    Recorder recorder(model);
    type(model, "x.\x16 1.");
    // "x", "." at 0, Ctrl+V and the blank never reach the masked edit; "1" and "." at 1 do.
    EXPECT_EQ(recorder.events, "1.");
    // Enter and backspace reach the handler even though enter leaves the text unchanged.
    model.KeyPress('\r');
    model.KeyPress('\b');
    EXPECT_EQ(recorder.events, "1.\r\b");
}

TEST(TarnIPEditModel, KeyPressHandlerCanSwallowACharacter)
{
    TTarnIPEditModel model;
    // Setting key to 0 swallows it: only "1" and "2" of "152" are typed.
    model.OnKeyPress = [](char& key) {
        if (key == '5')
            key = 0;
    };
    type(model, "152");
    EXPECT_EQ(model.EditText(), "12 .   .   .   ");
}

TEST(TarnIPEditModel, DigitPushingASectionOverAfterDeletionKeepsTheCaretInside)
{
    TTarnIPEditModel model;
    // The blank at place 1 lets the "9" typed there make "999".
    model.SetEditText("9 9.   .   .   ");
    model.SetSelStart(1);
    model.KeyPress('9'); // 999: the computed caret is 2 - 4
    // 999 is above 255, so the whole section is reset to "0  ".
    EXPECT_EQ(model.EditText(), "0  .   .   .   ");
    EXPECT_EQ(model.SelStart(), 0) << "a caret computed below 0 stands on 0";
}

TEST(TarnIPEditModel, CaretKeysAndDelete)
{
    TTarnIPEditModel model;
    model.SetIPValue("127.0.0.1");
    // Delete blanks the place under the caret and leaves the caret where it was.
    model.keyDelete();
    EXPECT_EQ(model.EditText(), " 27.0  .0  .1  ");
    EXPECT_EQ(model.SelStart(), 0);
    // Each caret key is paired with where the caret must stand afterwards. keyRight from 2 skips
    // the dot to 4, and keyLeft from 4 returns to 2. At 15, keyRight stays put and keyLeft goes to
    // 14.
    const std::vector<std::pair<void (TTarnIPEditModel::*)(), int>> moves = {
        {&TTarnIPEditModel::keyLeft, 0},   {&TTarnIPEditModel::keyRight, 1},
        {&TTarnIPEditModel::keyRight, 2},  {&TTarnIPEditModel::keyRight, 4},
        {&TTarnIPEditModel::keyLeft, 2},   {&TTarnIPEditModel::keyEnd, 15},
        {&TTarnIPEditModel::keyRight, 15}, {&TTarnIPEditModel::keyLeft, 14},
        {&TTarnIPEditModel::keyRight, 15}, {&TTarnIPEditModel::keyHome, 0},
    };
    for (const auto& [move, expected] : moves) {
        (model.*move)();
        EXPECT_EQ(model.SelStart(), expected);
    }
    model.keyEnd();
    model.keyDelete(); // nothing under the caret at the end
    EXPECT_EQ(model.EditText(), " 27.0  .0  .1  ");
    model.SetSelStart(7); // a dot passes the caret on
    EXPECT_EQ(model.SelStart(), 8);
}

} // namespace
