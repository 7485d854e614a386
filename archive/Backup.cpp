// TBackupFile: restores package archive members into a folder, chunk by chunk, through two
// 16384-byte buffers whatever the member size.
#include "archive/Backup.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "archive/Format.h"
#include "archive/PackageRules.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/UiServices.h"

using platform::TFileStream;
using platform::TStream;

namespace
{

// Reads and discards count bytes through the buffer, so that short data is noticed.
void readAndDiscard(TStream& source, int64_t count, unsigned char* buffer)
{
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, archive::MaxChunkBytes);
        source.ReadBuffer(buffer, n);
        count -= n;
    }
}

// Reads a text of count bytes piece by piece, so that a bogus length costs no more memory than
// the data really present.
std::string readText(TStream& source, int32_t count, unsigned char* buffer)
{
    std::string text;
    int64_t left = count;
    while (left > 0) {
        const int64_t n = std::min<int64_t>(left, archive::MaxChunkBytes);
        source.ReadBuffer(buffer, n);
        text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        left -= n;
    }
    return text;
}

// Closes the inflater on every way out of a chunk.
struct InflateGuard {
    z_stream* stream;
    ~InflateGuard() { inflateEnd(stream); }
};

} // namespace

TBackupFile::TBackupFile() = default;
TBackupFile::~TBackupFile() = default;

void TBackupFile::SetBackupMode(TBackupMode mode)
{
    if (mode == m_backupMode)
        return;
    m_backupMode = mode;
    if (mode == bmIncremental)
        SetArchiveFlag = true;
}

std::string TBackupFile::errorText(int32_t code)
{
    switch (code) {
    case errCannotReadFile:
        return platform::ansi("Cannot read file");
    case errOverwriteFailed:
        return platform::ansi("Overwriting file failed");
    case errCannotReadArchive:
        return platform::ansi("Cannot read archive");
    case errCannotWriteArchive:
        return platform::ansi("Cannot write to archive");
    case errInvalidArchiveType:
        return platform::ansi("Invalid archive type");
    case errCompression:
        return platform::ansi("Compression error");
    case errFileIdTempFile:
        return platform::ansi("Cannot create temporary file to save the file IDs");
    default:
        return {};
    }
}

void TBackupFile::ReportError(int32_t Code)
{
    const std::string text = errorText(Code);
    if (OnError)
        OnError(this, Code, text);
    else if (m_errorDetail.empty())
        platform::ui().errorBox(text);
    else
        // The fixed text alone does not say what to mend (a full disk reads "Cannot read file").
        platform::ui().errorBox(text + ": " + m_errorDetail);
}

bool TBackupFile::Restore(const std::string& ArchiveName, const std::string& DestDir)
{
    // Messages are processed after every chunk, so a handler could start another run on this
    // instance; it would pull the buffers and the open volume out from under the running one.
    if (m_running)
        throw platform::Exception(platform::ansi("Restore is already running"));

    std::string destDir = DestDir;
    if (!destDir.empty() && !platform::endsWithSeparator(destDir))
        destDir += platform::PathDelim;
    const bool fromStream = ArchiveName == StreamArchiveName;
    std::string archiveName = ArchiveName;

    // The run's resources go with it, also when it leaves by an exception.
    struct RunScope {
        TBackupFile& self;
        ~RunScope()
        {
            self.m_running = false;
            self.m_source = nullptr;
            self.m_volume.reset();
            self.m_volumesRead.clear();
            self.m_inBuffer.reset();
            self.m_outBuffer.reset();
        }
    } scope{*this};
    m_running = true;

    m_errorCode = 0;
    m_errorDetail.clear();
    m_filesRestored = 0;
    m_continueFlag = true;
    m_notPlaced.clear();
    m_written.clear();

    if (fromStream) {
        if (!m_sourceStream)
            throw platform::Exception(errorText(errCannotReadArchive));
        m_source = m_sourceStream;
    } else {
        if (!platform::FileExists(archiveName))
            return false;
        try {
            m_volume = std::make_unique<TFileStream>(archiveName, platform::FileMode::OpenRead);
        } catch (const std::exception&) {
            throw platform::Exception(errorText(errCannotReadArchive));
        }
        m_source = m_volume.get();
        m_volumesRead.push_back(archiveName);
    }
    m_inBuffer = std::make_unique<unsigned char[]>(archive::MaxChunkBytes);
    m_outBuffer = std::make_unique<unsigned char[]>(archive::MaxChunkBytes);

    try {
        const int32_t titleLength = m_source->readInt32();
        readAndDiscard(*m_source, std::max(titleLength, 0), m_inBuffer.get());
        m_totalSize = m_source->readInt32();
        m_headerExtra = m_source->readInt32();
    } catch (const std::exception&) {
        throw platform::Exception(errorText(errCannotReadArchive));
    }
    m_bytesDone = 0;

    // One decision per run: a continuation volume goes on with the last member's decision.
    bool doRestore = true;
    bool memberSeen = false;
    int32_t fileDate = 0;
    int32_t nameLength;
    do {
        nameLength = m_source->readInt32();
        if (nameLength > 0) {
            const std::string name = readText(*m_source, nameLength, m_inBuffer.get());
            if (name.compare(0, archive::VolumeSwitchPrefix.size(), archive::VolumeSwitchPrefix) ==
                0) {
                if (fromStream)
                    throw platform::Exception(errorText(errInvalidArchiveType));
                switchVolume(archiveName, name, doRestore && memberSeen, fileDate);
            } else {
                memberSeen = true;
                restoreMember(*m_source, name, destDir, doRestore, fileDate);
            }
        }
    } while (nameLength != 0 && m_continueFlag);

    m_volume.reset();
    const bool result = m_errorCode == 0 && m_continueFlag;
    if (OnProgress)
        OnProgress(this, std::string(), 100, m_continueFlag);
    if (m_errorCode != 0)
        ReportError(m_errorCode);
    return result;
}

void TBackupFile::restoreMember(TStream& source, const std::string& storedName,
                                const std::string& destDir, bool& doRestore, int32_t& fileDate)
{
    fileDate = source.readInt32();
    const archive::TargetPath target = archive::targetPath(storedName, destDir, RestoreFullPath);
    m_currentFile = target.path;

    // A device name is never opened, not even to see whether a file is there: on Windows
    // "aux.sql" would wait for a serial line for ever and "nul.sql" swallow the member.
    const bool device = storedName != archive::FileListName &&
                        archive::isDeviceName(platform::fileNamePart(m_currentFile));
    const bool exists = !device && platform::FileExists(m_currentFile);
    bool older = false;
    if (exists) {
        const auto age = platform::fileAgeDos(m_currentFile);
        older = age && *age < fileDate;
    }
    switch (RestoreMode) {
    case rmAll:
        doRestore = true;
        break;
    case rmNoOverwrite:
        doRestore = !exists;
        break;
    case rmNewer:
        doRestore = !exists || older;
        break;
    case rmExisting:
        doRestore = exists;
        break;
    case rmExistingNewer:
        doRestore = exists && older;
        break;
    }

    if (storedName == archive::FileListName)
        doRestore = false;
    else if (OnRestoreFile)
        OnRestoreFile(this, m_currentFile, fileDate, doRestore);

    if (doRestore && archive::isDeviceName(platform::fileNamePart(m_currentFile))) {
        m_errorCode = errCannotReadFile;
        m_errorDetail = platform::ansi("成员 ") + storedName +
                        platform::ansi(" 的文件名是系统设备名，不能解压：") + m_currentFile;
        m_continueFlag = false;
        ExtractData(source, nullptr, false);
        return;
    }

    if (doRestore) {
        // A stored path that climbs out of DestDir is passed over like a folder that cannot be
        // made.
        if (target.escapes && m_currentFile == target.path) {
            doRestore = false;
        } else {
            const std::string folder = platform::ExtractFilePath(m_currentFile);
            if (folder.empty())
                throw platform::EInOutError(platform::ansi("Unable to create directory"));
            doRestore = platform::ForceDirectories(folder);
        }
        if (!doRestore)
            m_notPlaced.push_back(storedName);
    }

    if (!doRestore) {
        ExtractData(source, nullptr, false);
        return;
    }
    std::unique_ptr<TFileStream> file;
    try {
        if (m_createNew && platform::FileExists(m_currentFile)) {
            refuseOverwrite(storedName);
            ExtractData(source, nullptr, false);
            return;
        }
        file =
            std::make_unique<TFileStream>(m_currentFile, m_createNew ? platform::FileMode::CreateNew
                                                                     : platform::FileMode::Create);
        if (m_createNew)
            if (const auto identity = platform::fileIdentity(m_currentFile))
                m_written.push_back({storedName, *identity});
        ExtractData(source, file.get(), true);
        ++m_filesRestored;
    } catch (const platform::EFCreateError& e) {
        // Created new: a file that came into being under another spelling of the name.
        if (m_createNew && platform::FileExists(m_currentFile)) {
            refuseOverwrite(storedName);
        } else {
            m_errorCode = errCannotReadFile;
            m_errorDetail = e.message();
            m_continueFlag = false;
        }
    } catch (const platform::Exception& e) {
        m_errorCode = errCannotReadFile;
        m_errorDetail = e.message();
        m_continueFlag = false;
    } catch (const std::exception& e) {
        m_errorCode = errCannotReadFile;
        m_errorDetail = e.what();
        m_continueFlag = false;
    }
    if (file)
        finishTarget(*file, fileDate);
}

void TBackupFile::refuseOverwrite(const std::string& storedName)
{
    std::string earlier;
    if (const auto identity = platform::fileIdentity(m_currentFile))
        for (const Written& w : m_written)
            if (w.identity == *identity)
                earlier = w.storedName;
    m_errorCode = errOverwriteFailed;
    m_errorDetail = platform::ansi("成员 ") + storedName + platform::ansi(" 会覆盖已解压的文件 ") +
                    m_currentFile;
    if (!earlier.empty())
        m_errorDetail += platform::ansi("（成员 ") + earlier + platform::ansi(" 所写）");
    m_continueFlag = false;
}

void TBackupFile::finishTarget(TFileStream& target, int32_t fileDate)
{
    if (OnFileRestored)
        OnFileRestored(this, m_currentFile, target);
    target.setFileDate(fileDate);
}

bool TBackupFile::switchVolume(std::string& archiveName, const std::string& name, bool writeTarget,
                               int32_t fileDate)
{
    m_volume.reset();
    m_source = nullptr;

    const std::string suffix =
        name.substr(archive::VolumeSwitchPrefix.size(), archive::VolumeSuffixLength);
    if (!archive::isVolumeSuffix(suffix))
        throw platform::Exception(errorText(errInvalidArchiveType));
    std::string diskNumber = suffix;
    while (!diskNumber.empty() && diskNumber.front() == '0')
        diskNumber.erase(0, 1);
    const auto diskId = static_cast<uint16_t>(diskNumber.empty() ? 0 : std::stoi(diskNumber));
    const std::string nextName = archive::volumeName(archiveName, suffix);
    // A set whose switch records lead back to a volume already read would go round for ever,
    // appending the same data again and again.
    if (std::find(m_volumesRead.begin(), m_volumesRead.end(), nextName) != m_volumesRead.end())
        throw platform::Exception(errorText(errInvalidArchiveType));

    do {
        if (OnNeedDisk) {
            OnNeedDisk(this, diskId, m_continueFlag);
        } else {
            std::string text = platform::ansi("Please insert disk %s and click OK to continue.");
            text.replace(text.find("%s"), 2, diskNumber);
            m_continueFlag = platform::ui().diskPrompt(text, nextName);
        }
        archiveName = nextName;
    } while (!platform::FileExists(archiveName) && m_continueFlag);
    if (!m_continueFlag)
        return false;

    m_volume = std::make_unique<TFileStream>(archiveName, platform::FileMode::OpenRead);
    m_source = m_volume.get();
    m_volumesRead.push_back(archiveName);
    std::unique_ptr<TFileStream> file;
    if (writeTarget) {
        file = std::make_unique<TFileStream>(m_currentFile, platform::FileMode::OpenWrite);
        file->Seek(0, platform::SeekOrigin::End);
    }
    try {
        ExtractData(*m_source, file.get(), writeTarget);
    } catch (...) {
        if (file)
            finishTarget(*file, fileDate);
        throw;
    }
    if (file)
        finishTarget(*file, fileDate);
    return true;
}

void TBackupFile::progress()
{
    if (!OnProgress)
        return;
    int64_t percent = 100;
    if (m_totalSize > 0)
        percent = std::clamp<int64_t>(int64_t(m_bytesDone) * 100 / m_totalSize, 0, 100);
    OnProgress(this, m_currentFile, static_cast<TPercentage>(percent), m_continueFlag);
}

void TBackupFile::ExtractData(TStream& Source, TFileStream* Target, bool Write)
{
    char tag[archive::TagBytes];
    Source.ReadBuffer(tag, archive::TagBytes);
    if (!archive::isDataTag(tag))
        throw platform::Exception(errorText(errInvalidArchiveType));

    unsigned char* const in = m_inBuffer.get();
    unsigned char* const out = m_outBuffer.get();
    int32_t chunkLength;
    do {
        chunkLength = Source.readInt32();
        int64_t count = 0;
        if (chunkLength != 0) {
            const int64_t n = chunkLength > 0 ? int64_t(chunkLength) : -int64_t(chunkLength);
            if (!Write) {
                Source.Seek(n, platform::SeekOrigin::Current);
            } else if (n > archive::MaxChunkBytes) {
                // Outside the format: no buffer takes it. Step over it so the stream stays in step.
                Source.Seek(n, platform::SeekOrigin::Current);
                m_errorCode = errCompression;
                m_continueFlag = false;
            } else if (chunkLength < 0) {
                Source.ReadBuffer(in, n);
                Target->WriteBuffer(in, n);
                count = n;
            } else {
                Source.ReadBuffer(in, n);
                z_stream z{};
                if (inflateInit(&z) < 0) {
                    m_errorCode = errCompression;
                    m_continueFlag = false;
                } else {
                    InflateGuard guard{&z};
                    z.next_in = in;
                    z.avail_in = static_cast<uInt>(n);
                    z.next_out = out;
                    z.avail_out = archive::MaxChunkBytes;
                    // A chunk is one whole zlib stream; one that does not end within one call
                    // (cut short, or more than a buffer of output) is as broken as a bad one.
                    if (inflate(&z, Z_NO_FLUSH) != Z_STREAM_END) {
                        m_errorCode = errCompression;
                        m_continueFlag = false;
                    }
                    count = static_cast<int64_t>(z.total_out);
                    Target->WriteBuffer(out, count);
                }
            }
        }
        platform::ui().processMessages();
        if (Write) {
            m_bytesDone = static_cast<int32_t>(static_cast<uint32_t>(m_bytesDone) +
                                               static_cast<uint32_t>(count));
            progress();
        }
    } while (chunkLength != 0 && m_continueFlag);
}
