// TTarnIPEdit's behaviour: the masked edit of four address sections and its key handling.
#include "controls/core/TarnIPEditModel.h"

#include <climits>
#include <cstdint>

namespace
{

// Dot fills the three separator positions; Blank marks an empty digit slot.
constexpr char Dot = '.';
constexpr char Blank = ' ';
constexpr int MaxSectionValue = 255;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

TTarnIPEditModel::TTarnIPEditModel() : m_text("   .   .   .   ") {}

bool TTarnIPEditModel::isDigitPosition(int position)
{
    // Positions 3, 7 and 11 hold dots; the other positions of 0..14 hold digits.
    return position >= 0 && position < TextLength && position % 4 != 3;
}

// From 2 it gives 4; from 14 it gives 15, the place after the text.
int TTarnIPEditModel::nextDigitPosition(int position) const
{
    for (int p = position + 1; p < TextLength; ++p)
        if (isDigitPosition(p))
            return p;
    return TextLength;
}

int TTarnIPEditModel::previousDigitPosition(int position) const
{
    for (int p = position - 1; p >= 0; --p)
        if (isDigitPosition(p))
            return p;
    return -1;
}

void TTarnIPEditModel::SetEditText(const std::string& text)
{
    m_text = text;
}

std::string TTarnIPEditModel::Text() const
{
    std::string out;
    for (size_t i = 0; i < m_text.size(); ++i)
        if (!(i < size_t(TextLength) && !isDigitPosition(int(i)) && m_text[i] == Dot))
            out += m_text[i];
    while (!out.empty() && out.back() == Blank)
        out.pop_back();
    return out;
}

void TTarnIPEditModel::SetText(const std::string& text)
{
    std::string edit;
    size_t next = 0;
    // Characters fill the twelve digit positions in order, whatever they are, then blanks:
    // "19216801" gives "192.168.01 .   ".
    for (int p = 0; p < TextLength; ++p) {
        if (!isDigitPosition(p))
            edit += Dot;
        else
            edit += next < text.size() ? text[next++] : Blank;
    }
    m_text = edit;
}

void TTarnIPEditModel::SetSelStart(int position)
{
    // The platform edit keeps the caret inside the text; a fixed dot passes it to the next digit.
    if (position < 0)
        position = 0;
    if (position > TextLength)
        position = TextLength;
    // A separator passes the caret on: 3 becomes 4, 11 becomes 12.
    if (position < TextLength && !isDigitPosition(position))
        position = nextDigitPosition(position);
    m_caret = position;
}

int TTarnIPEditModel::GetSection(int section) const
{
    std::string rest = m_text;
    // Sections split at the dots actually in the text, so a section of any width is read.
    for (int k = 1; k < section; ++k) {
        const size_t dot = rest.find(Dot);
        if (dot != std::string::npos)
            rest.erase(0, dot + 1);
    }
    if (section < SectionCount) {
        const size_t dot = rest.find(Dot);
        rest = dot == std::string::npos ? std::string() : rest.substr(0, dot);
    }
    std::string digits;
    for (char c : rest) {
        // Blanks are skipped, so "1 8" reads as 18; any other non-digit makes the section 0.
        if (c == Blank)
            continue;
        if (!isDigit(c))
            return 0;
        digits += c;
    }
    if (digits.empty())
        return 0;
    int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // Checked after each digit, so the 64-bit sum cannot overflow; above INT32_MAX the section
        // reads as 0.
        if (value > INT32_MAX)
            return 0;
    }
    return int(value);
}

void TTarnIPEditModel::SetSection(int section, int& value)
{
    std::string rest = m_text;
    std::string result;
    for (int k = 1; k < section; ++k) {
        const size_t dot = rest.find(Dot);
        if (dot != std::string::npos) {
            result += rest.substr(0, dot + 1);
            rest.erase(0, dot + 1);
        }
    }
    // The caller's value also becomes 0.
    if (value > MaxSectionValue)
        value = 0;
    result += std::to_string(value);
    // Pads to three characters: 7 gives "7  ", 42 gives "42 ".
    if (value < 10)
        result += "  ";
    else if (value < 100)
        result += " ";
    if (section < SectionCount) {
        const size_t dot = rest.find(Dot);
        // Appended from the old section's closing dot, so only that section changes; section 4 has
        // nothing after it.
        result += dot == std::string::npos ? rest : rest.substr(dot);
    }
    m_text = result;
}

std::string TTarnIPEditModel::GetIPValue()
{
    IpSection1 = GetSection(1);
    IPSection2 = GetSection(2);
    IpSection3 = GetSection(3);
    IPSection4 = GetSection(4);
    return std::to_string(IpSection1) + "." + std::to_string(IPSection2) + "." +
           std::to_string(IpSection3) + "." + std::to_string(IPSection4);
}

void TTarnIPEditModel::SetIPValue(const std::string& address)
{
    m_text = address;
    for (int section = 1; section <= SectionCount; ++section) {
        int value = GetSection(section);
        SetSection(section, value);
    }
}

void TTarnIPEditModel::beep()
{
    if (OnBeep)
        OnBeep();
}

void TTarnIPEditModel::maskedKeyPress(char key)
{
    if (OnKeyPress)
        OnKeyPress(key);
    if (key == 0 || key == KeyEnter)
        return; // Enter checks the mask, which every text passes
    if (key == KeyBackspace) {
        // Blanks the digit before the caret, stepping over a dot, and moves the caret there;
        // nothing shifts, and at 0 nothing happens.
        const int before = previousDigitPosition(m_caret);
        if (before < 0)
            return;
        if (size_t(before) < m_text.size())
            m_text[size_t(before)] = Blank;
        m_caret = before;
        return;
    }
    if (isDigit(key) && isDigitPosition(m_caret)) {
        if (size_t(m_caret) < m_text.size())
            m_text[size_t(m_caret)] = key;
        m_caret = nextDigitPosition(m_caret);
        return;
    }
    // An unfitting character that is the next fixed character moves the caret past it.
    for (int p = m_caret; p < TextLength; ++p) {
        if (!isDigitPosition(p)) {
            if (key == Dot) {
                m_caret = p + 1;
                return;
            }
            break;
        }
    }
    beep();
}

void TTarnIPEditModel::KeyPress(char key)
{
    // Other characters are dropped without a beep.
    const bool accepted = key == KeyBackspace || key == KeyEnter || key == Dot || isDigit(key);
    if (!accepted)
        return;
    // A dot on a section's first digit (0, 4, 8, 12) does nothing.
    if (key == Dot && m_caret % 4 == 0)
        return;
    maskedKeyPress(key);

    // Typing 300 from 0 leaves the caret on 4; section 1 becomes "0  " and the caret returns to 0.
    // In section 4, typing 999 leaves the caret on 15 and it returns to 12.
    const int p = m_caret;
    for (int section = 1; section <= SectionCount; ++section) {
        if (GetSection(section) > MaxSectionValue) {
            int zero = 0;
            SetSection(section, zero);
            SetSelStart(section == SectionCount ? p - 3 : p - 4);
        }
    }
}

void TTarnIPEditModel::keyDelete()
{
    // On a separator or at 15 nothing changes; the caret does not move.
    if (isDigitPosition(m_caret) && size_t(m_caret) < m_text.size())
        m_text[size_t(m_caret)] = Blank;
}

void TTarnIPEditModel::keyLeft()
{
    const int before = previousDigitPosition(m_caret);
    if (before >= 0)
        m_caret = before;
}

void TTarnIPEditModel::keyRight()
{
    if (m_caret < TextLength)
        m_caret = nextDigitPosition(m_caret);
}

void TTarnIPEditModel::keyHome()
{
    m_caret = 0;
}

void TTarnIPEditModel::keyEnd()
{
    m_caret = TextLength;
}
