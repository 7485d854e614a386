// TBackupFile: restores package archive members into a folder, chunk by chunk as the archive
// reader hands them out, whatever the member size.
#include "archive/Backup.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "archive/Format.h"
#include "archive/PackageRules.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/UiServices.h"

using platform::TFileStream;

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
    return archive::errorText(code);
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
    // instance; it would pull the reader and the open volume out from under the running one.
    if (m_running)
        throw platform::Exception(platform::ansi("Restore is already running"));

    std::string destDir = DestDir;
    if (!destDir.empty() && !platform::endsWithSeparator(destDir))
        destDir += platform::PathDelim;

    struct RunScope {
        bool& running;
        ~RunScope() { running = false; }
    } scope{m_running};
    m_running = true;

    m_errorCode = 0;
    m_errorDetail.clear();
    m_filesRestored = 0;
    m_continueFlag = true;
    m_notPlaced.clear();
    m_written.clear();

    std::unique_ptr<archive::Reader> reader;
    if (ArchiveName == StreamArchiveName) {
        if (!m_sourceStream)
            throw archive::ArchiveError(errCannotReadArchive);
        reader = std::make_unique<archive::Reader>(*m_sourceStream);
    } else {
        if (!platform::FileExists(ArchiveName))
            return false;
        reader = std::make_unique<archive::Reader>(
            ArchiveName,
            [this](uint16_t diskId, const std::string& diskNumber, const std::string& volume) {
                return askForVolume(diskId, diskNumber, volume);
            });
    }
    const archive::ArchiveHeader& header = reader->readHeader();
    m_totalSize = header.totalSize;
    m_headerExtra = header.headerExtra;
    m_bytesDone = 0;

    // One decision per run: a continuation volume goes on with the last member's decision.
    bool doRestore = true;
    bool memberSeen = false;
    int32_t fileDate = 0;
    for (bool more = true; more && m_continueFlag;) {
        const archive::Record record = reader->nextHeader();
        switch (record.kind) {
        case archive::Record::Member:
            memberSeen = true;
            fileDate = record.fileDate;
            restoreMember(*reader, record.storedName, destDir, doRestore, fileDate);
            break;
        case archive::Record::Continuation:
            continueMember(*reader, doRestore && memberSeen, fileDate);
            break;
        case archive::Record::End:
        case archive::Record::Stopped:
            more = false;
            break;
        }
    }

    reader.reset();
    const bool result = m_errorCode == 0 && m_continueFlag;
    if (OnProgress)
        OnProgress(this, std::string(), 100, m_continueFlag);
    if (m_errorCode != 0)
        ReportError(m_errorCode);
    return result;
}

void TBackupFile::recordFailure(int32_t code, const std::string& detail)
{
    m_errorCode = code;
    m_errorDetail = detail;
    m_continueFlag = false;
}

void TBackupFile::restoreMember(archive::Reader& source, const std::string& storedName,
                                const std::string& destDir, bool& doRestore, int32_t fileDate)
{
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
        recordFailure(errCannotReadFile, platform::ansi("成员 ") + storedName +
                                             platform::ansi(" 的文件名是系统设备名，不能解压：") +
                                             m_currentFile);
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
        if (m_createNew && platform::FileExists(m_currentFile))
            refuseOverwrite(storedName);
        else
            recordFailure(errCannotReadFile, e.message());
    } catch (const platform::Exception& e) {
        // The reader's and the stream's messages: the archive's damage, or the system's reason
        // (a full disk, no access), never replaced by the code's fixed text.
        recordFailure(errCannotReadFile, e.message());
    } catch (const std::exception& e) {
        recordFailure(errCannotReadFile, e.what());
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
    std::string detail = platform::ansi("成员 ") + storedName +
                         platform::ansi(" 会覆盖已解压的文件 ") + m_currentFile;
    if (!earlier.empty())
        detail += platform::ansi("（成员 ") + earlier + platform::ansi(" 所写）");
    recordFailure(errOverwriteFailed, detail);
}

void TBackupFile::finishTarget(TFileStream& target, int32_t fileDate)
{
    if (OnFileRestored)
        OnFileRestored(this, m_currentFile, target);
    target.setFileDate(fileDate);
}

bool TBackupFile::askForVolume(uint16_t diskId, const std::string& diskNumber,
                               const std::string& volumePath)
{
    // Asked at least once, even when the volume is already in place.
    do {
        if (OnNeedDisk) {
            OnNeedDisk(this, diskId, m_continueFlag);
        } else {
            std::string text = platform::ansi("Please insert disk %s and click OK to continue.");
            text.replace(text.find("%s"), 2, diskNumber);
            m_continueFlag = platform::ui().diskPrompt(text, volumePath);
        }
    } while (!platform::FileExists(volumePath) && m_continueFlag);
    return m_continueFlag;
}

void TBackupFile::continueMember(archive::Reader& source, bool writeTarget, int32_t fileDate)
{
    std::unique_ptr<TFileStream> file;
    if (writeTarget) {
        file = std::make_unique<TFileStream>(m_currentFile, platform::FileMode::OpenWrite);
        file->Seek(0, platform::SeekOrigin::End);
    }
    // A failure here is not recorded: it leaves Restore, once the target is finished.
    try {
        ExtractData(source, file.get(), writeTarget);
    } catch (...) {
        if (file)
            finishTarget(*file, fileDate);
        throw;
    }
    if (file)
        finishTarget(*file, fileDate);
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

void TBackupFile::ExtractData(archive::Reader& Source, TFileStream* Target, bool Write)
{
    // Chunks are at most 16 KB: the member's text is handed to the file in pieces of up to
    // WriteBytes, which spares a tenth of the time of writing chunk by chunk. What was read is
    // written also when reading fails; a write that failed is not tried again.
    constexpr size_t WriteBytes = size_t{256} * 1024;
    std::vector<char> buffer(Write ? WriteBytes : 0);
    size_t used = 0;
    auto writePending = [&] {
        if (const size_t n = std::exchange(used, 0); n > 0)
            Target->WriteBuffer(buffer.data(), static_cast<int64_t>(n));
    };
    archive::Chunk chunk;
    try {
        do {
            chunk = Write ? Source.readData() : Source.skipChunk();
            // What a failing chunk produced is still written.
            if (Write && chunk.size > 0) {
                const auto size = static_cast<size_t>(chunk.size);
                if (size > WriteBytes - used)
                    writePending();
                if (size > WriteBytes) {
                    Target->WriteBuffer(chunk.data, chunk.size);
                } else {
                    std::memcpy(buffer.data() + used, chunk.data, size);
                    used += size;
                }
            }
            if (chunk.compressionError)
                recordFailure(errCompression, {});
            platform::ui().processMessages();
            if (Write) {
                m_bytesDone = static_cast<int32_t>(static_cast<uint32_t>(m_bytesDone) +
                                                   static_cast<uint32_t>(chunk.size));
                progress();
            }
        } while (!chunk.endOfData && m_continueFlag);
    } catch (...) {
        if (Write)
            writePending();
        throw;
    }
    if (Write)
        writePending();
}
