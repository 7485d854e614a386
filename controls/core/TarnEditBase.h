// TTarnEdit's published properties and its key-press step, the same for every native form of the
// control. Control is the native form's class, the sender its events name.
#pragma once

#include <functional>
#include <string>

template <class Control> class TTarnEditBase
{
public:
    static constexpr char KeyBackspace = 8;

    virtual ~TTarnEditBase() = default;

    // The control's own enabled flag; the native control itself stays enabled and looks it.
    bool Enabled() const { return m_enabled; }
    bool OnlyNumber = false;
    bool CanDrag = false;
    std::string TableName;
    std::string FieldName;
    std::function<void(Control* sender)> OnAfterMove;
    // The key-press event: the typed character, 0 when it was dropped by OnlyNumber. The handler
    // may change it; 0 types nothing.
    std::function<void(Control* sender, char& key)> OnKeyPress;

    // The characters OnlyNumber lets through: Backspace, "." and the digits.
    static bool acceptedByOnlyNumber(char key)
    {
        return key == KeyBackspace || key == '.' || (key >= '0' && key <= '9');
    }

    TTarnEditBase(const TTarnEditBase&) = delete;
    TTarnEditBase& operator=(const TTarnEditBase&) = delete;

protected:
    TTarnEditBase() = default;

    // The key-press step for a typed character: the character to type, 0 for none. With Enabled
    // off nothing is typed and the event is not raised.
    char keyPressStep(char key)
    {
        if (OnlyNumber && !acceptedByOnlyNumber(key))
            key = 0;
        if (!m_enabled)
            return 0;
        if (OnKeyPress)
            OnKeyPress(static_cast<Control*>(this), key);
        return key;
    }

    bool m_enabled = true;
};
