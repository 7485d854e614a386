/*
 * Records every UI call and answers from scripted queues. The constructor installs the fake as the
 * platform's UI and keeps what it replaced, and the destructor puts that back, so nested fakes
 * restore properly only when they are destroyed in reverse order.
 */
#include "tests/support/FakeUi.h"

#include "platform/CodePage.h"
#include "platform/Files.h"

namespace testsupport
{

FakeUi::FakeUi() : m_previous(platform::setUi(this)) {}
FakeUi::~FakeUi()
{
    platform::setUi(m_previous);
}

int FakeUi::messageBox(const std::string& text, const std::string& caption, int flags)
{
    calls.push_back({"messageBox", text, caption, flags});
    // With no scripted answer left, a box returns IDOK as if the user confirmed it.
    if (answers.empty())
        return platform::IDOK;
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

void FakeUi::messageDialog(const std::string& text)
{
    calls.push_back({"messageDialog", text, {}, 0});
}

void FakeUi::errorBox(const std::string& text)
{
    calls.push_back({"errorBox", text, {}, 0});
}

bool FakeUi::diskPrompt(const std::string& text, const std::string& nextVolume)
{
    calls.push_back({"diskPrompt", text, nextVolume, 0});
    // Without a scripted answer, the prompt succeeds exactly when the next volume's file exists.
    if (diskAnswers.empty())
        return platform::FileExists(nextVolume);
    bool answer = diskAnswers.front();
    diskAnswers.pop_front();
    return answer;
}

std::vector<std::string> FakeUi::textsUtf8(const std::string& kind) const
{
    std::vector<std::string> out;
    for (const Call& call : calls)
        if (call.kind == kind)
            out.push_back(platform::utf8(call.text));
    return out;
}

} // namespace testsupport
