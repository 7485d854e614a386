// Name rules of the package archive format.
#include "archive/Format.h"

#include <cctype>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace archive
{

namespace
{

bool isStoredDelimiter(char c)
{
    return c == '\\' || c == ':' || c == '/';
}

// The stored name from position `from` with "\" turned into "/", and whether a part is "..".
TargetPath folderForm(const std::string& name, size_t from)
{
    TargetPath result;
    std::string part;
    auto endPart = [&] {
        if (part == "..")
            result.escapes = true;
        part.clear();
    };
    for (size_t i = from; i < name.size(); ++i) {
        const char c = name[i];
        if (isLeadByte(static_cast<unsigned char>(c)) && i + 1 < name.size()) {
            result.path += c;
            result.path += name[i + 1];
            part += c;
            part += name[i + 1];
            ++i;
        } else if (c == '\\' || c == '/') {
            result.path += platform::PathDelim;
            endPart();
        } else {
            result.path += c;
            part += c;
        }
    }
    endPart();
    return result;
}

bool hasDelimiter(const std::string& name)
{
    for (size_t i = 0; i < name.size(); ++i) {
        if (isLeadByte(static_cast<unsigned char>(name[i])) && i + 1 < name.size())
            ++i;
        else if (isStoredDelimiter(name[i]))
            return true;
    }
    return false;
}

} // namespace

bool isDataTag(const char tag[TagBytes])
{
    return std::memcmp(tag, DataTag, TagBytes) == 0;
}

bool isVolumeSuffix(const std::string& suffix)
{
    if (suffix.size() != VolumeSuffixLength)
        return false;
    for (char c : suffix) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::string volumeName(const std::string& archiveName, const std::string& suffix)
{
    // The extension is looked for in the file name only, found by characters: "運.cab" holds
    // a 0x5C byte that is no separator.
    const size_t nameStart = platform::fileNameStart(archiveName);
    const size_t dot = archiveName.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot >= nameStart;
    return (hasExtension ? archiveName.substr(0, dot) : archiveName) + "." + suffix;
}

bool isLeadByte(unsigned char byte)
{
    return platform::isAnsiLeadByte(byte);
}

std::string storedFileName(const std::string& storedName)
{
    size_t start = 0;
    for (size_t i = 0; i < storedName.size(); ++i) {
        if (isLeadByte(static_cast<unsigned char>(storedName[i])) && i + 1 < storedName.size())
            ++i;
        else if (isStoredDelimiter(storedName[i]))
            start = i + 1;
    }
    return storedName.substr(start);
}

TargetPath targetPath(const std::string& storedName, const std::string& destDir,
                      bool restoreFullPath)
{
    if (destDir.empty()) {
        // Never back to an absolute path of this machine: the stored path goes below the
        // current folder. A bare name keeps having no folder part.
        if (!hasDelimiter(storedName))
            return {storedName, storedName == ".."};
        size_t from = 0;
        if (storedName.size() >= 2 && storedName[1] == ':' &&
            !isLeadByte(static_cast<unsigned char>(storedName[0])))
            from = 2;
        while (from < storedName.size() && (storedName[from] == '\\' || storedName[from] == '/'))
            ++from;
        TargetPath result = folderForm(storedName, from);
        result.path = std::string(".") + platform::PathDelim + result.path;
        return result;
    }
    if (restoreFullPath) {
        TargetPath result = folderForm(storedName, std::min<size_t>(3, storedName.size()));
        result.path = destDir + result.path;
        return result;
    }
    const std::string name = storedFileName(storedName);
    return {destDir + name, name == ".."};
}

} // namespace archive
