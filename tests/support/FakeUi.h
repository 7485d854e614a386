// A recording user interface for tests: every box is kept, answers come from a queue.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/UiServices.h"

namespace testsupport
{

class FakeUi : public platform::UiServices
{
public:
    struct Call {
        std::string kind; // "messageBox", "messageDialog", "errorBox", "diskPrompt"
        std::string text; // as the core handed it (ANSI)
        std::string caption;
        int flags = 0;
    };

    FakeUi();  // installs itself
    ~FakeUi(); // puts the previous services back

    int messageBox(const std::string& text, const std::string& caption, int flags) override;
    void messageDialog(const std::string& text) override;
    void errorBox(const std::string& text) override;
    bool diskPrompt(const std::string& text, const std::string& nextVolume) override;
    void processMessages() override { ++processMessagesCount; }

    // Answers for the next message boxes (IDOK when the queue is empty).
    std::deque<int> answers;
    // Answers for the next disk prompts (when empty: OK when the next volume exists).
    std::deque<bool> diskAnswers;

    std::vector<Call> calls;
    int processMessagesCount = 0;
    // The texts of the recorded calls of one kind, converted to UTF-8.
    std::vector<std::string> textsUtf8(const std::string& kind) const;

private:
    platform::UiServices* m_previous;
};

} // namespace testsupport
