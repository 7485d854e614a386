// What paths have in common on every system: their translation between the core's ANSI text and
// the UTF-8 of the tools and the file system, and the split into folder and file parts (the same
// but for the separators).
#include "platform/Paths.h"

#include "platform/CodePage.h"
#include "platform/Exception.h"

namespace platform
{

std::string sysPath(const std::string& ansiPathText)
{
    std::string out;
    if (!tryAnsiToUtf8(ansiPathText, out))
        throw EInOutError("Path cannot be represented in the file system: " + ansiPathText);
    return out;
}

std::string ansiPath(const std::string& sysPathText)
{
    std::string out;
    // A character replaced by "?" would name another file (app😀/Data1.cab as app?/Data1.cab).
    if (!tryUtf8ToAnsi(sysPathText, out))
        throw EInOutError(ansi("路径中有代码页 " + ansiCodePage() +
                               " 无法表示的字符（以 ? 显示），不能使用：" + sysPathText));
    return out;
}

bool isPathSeparator(char c)
{
    return c == '/' || c == PathDelim;
}

size_t fileNameStart(std::string_view ansiPathText)
{
    size_t start = 0;
    for (size_t i = 0; i < ansiPathText.size(); ++i) {
        const char c = ansiPathText[i];
        if (isAnsiLeadByte(static_cast<unsigned char>(c)) && i + 1 < ansiPathText.size())
            ++i;
        else if (isPathSeparator(c) || (PathDelim == '\\' && c == ':'))
            start = i + 1;
    }
    return start;
}

std::string fileNamePart(std::string_view ansiPathText)
{
    return std::string(ansiPathText.substr(fileNameStart(ansiPathText)));
}

std::string folderPart(std::string_view ansiPathText)
{
    return std::string(ansiPathText.substr(0, fileNameStart(ansiPathText)));
}

bool endsWithSeparator(std::string_view ansiPathText)
{
    return !ansiPathText.empty() && isPathSeparator(ansiPathText.back()) &&
           fileNameStart(ansiPathText) == ansiPathText.size();
}

} // namespace platform
