// TTarnIPEdit's behaviour without a window: the masked edit text "999.999.999.999;0; ", its
// caret, the typed-character filter, the section arithmetic and the IPValue conversions.
#pragma once

#include <functional>
#include <string>

class TTarnIPEditModel
{
public:
    static constexpr int TextLength = 15; // positions 0..14; the caret may stand at 15
    static constexpr int SectionCount = 4;
    static constexpr const char* EditMask = "999.999.999.999;0; ";
    static constexpr char KeyBackspace = 8;
    static constexpr char KeyEnter = 13;

    TTarnIPEditModel(); // empty sections, caret on 0

    // The edit text with its dots; setting it takes the text unchanged, without the mask.
    const std::string& EditText() const { return m_text; }
    void SetEditText(const std::string& text);
    // The edit text without the dots and without trailing blanks; setting it puts the dots back
    // and pads with blanks.
    std::string Text() const;
    void SetText(const std::string& text);

    // The caret (selection start), 0..15.
    int SelStart() const { return m_caret; }
    void SetSelStart(int position);

    int GetSection(int section) const;
    void SetSection(int section, int& value);
    std::string GetIPValue(); // refreshes the four section properties
    void SetIPValue(const std::string& address);

    // A typed character (the key-press step); Backspace and Enter arrive here as characters.
    void KeyPress(char key);
    // Keys without a character.
    void keyDelete();
    void keyLeft();
    void keyRight();
    void keyHome();
    void keyEnd();

    // Published section numbers: a cache that only GetIPValue refreshes.
    int IpSection1 = 0;
    int IPSection2 = 0;
    int IpSection3 = 0;
    int IPSection4 = 0;

    // The control's key-press event, raised by the masked edit before it applies a character;
    // the handler may change the character (0 types nothing).
    std::function<void(char& key)> OnKeyPress;
    // Called when the masked edit refuses a character.
    std::function<void()> OnBeep;

private:
    static bool isDigitPosition(int position);
    int nextDigitPosition(int position) const;     // after position, or 15
    int previousDigitPosition(int position) const; // before position, or -1
    void maskedKeyPress(char key);
    void beep();

    std::string m_text;
    int m_caret = 0;
};
