// Splitting paths into folder and file parts, the same on every system but for the separators.
#include "platform/Paths.h"

#include "platform/CodePage.h"

namespace platform
{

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
