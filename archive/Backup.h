// The unit Backup: TBackupFile, the reader that restores the members of a package archive
// (records, "EC2" data blocks of zlib or stored chunks, volume sets) into a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/Reader.h"
#include "platform/Files.h"
#include "platform/Stream.h"

enum TBackupMode { bmAll = 0, bmIncremental = 1 };
enum TRestoreMode {
    rmAll = 0,
    rmNoOverwrite = 1,
    rmNewer = 2,
    rmExisting = 3,
    rmExistingNewer = 4
};
enum TCompressionLevel { clFastest = 0, clNone = 1, clDefault = 2, clMax = 3 };
// 0 to 100.
using TPercentage = uint8_t;

class TBackupFile;

// Arguments passed by reference may be changed by the handler; the reader goes on with them.
using TProgressEvent = std::function<void(TBackupFile* Sender, const std::string& Filename,
                                          TPercentage Percent, bool& Continue)>;
using TNeedDiskEvent = std::function<void(TBackupFile* Sender, uint16_t DiskID, bool& Continue)>;
using TRestoreFileEvent =
    std::function<void(TBackupFile* Sender, std::string& Filename, int32_t FA, bool& DoRestore)>;
using TFileRestoredEvent =
    std::function<void(TBackupFile* Sender, std::string& Filename, platform::TFileStream& Stream)>;
using TBackupErrorEvent =
    std::function<void(TBackupFile* Sender, int32_t Error, const std::string& ErrString)>;

class TBackupFile
{
public:
    // Error codes handed to OnError (texts in errorText).
    enum : int32_t {
        errCannotReadFile = archive::errCannotReadFile,
        errOverwriteFailed = archive::errOverwriteFailed,
        errCannotReadArchive = archive::errCannotReadArchive,
        errCannotWriteArchive = archive::errCannotWriteArchive,
        errInvalidArchiveType = archive::errInvalidArchiveType,
        errCompression = archive::errCompression,
        errFileIdTempFile = archive::errFileIdTempFile,
    };
    // The archive name that makes Restore read SourceStream in place of a file.
    static constexpr const char* StreamArchiveName = ":STREAM";

    TBackupFile();
    ~TBackupFile();
    TBackupFile(const TBackupFile&) = delete;
    TBackupFile& operator=(const TBackupFile&) = delete;

    // --- published properties (initial values as a new component has them)
    // Always "5.00"; assigning has no effect.
    std::string Version() const { return "5.00"; }
    void SetVersion(const std::string&) {}
    std::string BackupTitle; // packing side only
    TBackupMode BackupMode() const { return m_backupMode; }
    // Switching to bmIncremental from another mode also sets SetArchiveFlag.
    void SetBackupMode(TBackupMode mode);
    TCompressionLevel CompressionLevel = clFastest; // packing side only
    TRestoreMode RestoreMode = rmAll;
    int32_t MaxSize = 0;         // packing side only
    bool SetArchiveFlag = false; // packing side only
    TProgressEvent OnProgress;
    TNeedDiskEvent OnNeedDisk;
    TRestoreFileEvent OnRestoreFile;
    TFileRestoredEvent OnFileRestored;
    TBackupErrorEvent OnError;
    bool RestoreFullPath = false;
    bool SaveFileID = false; // packing side only

    // The host's stream, read when the archive name is ":STREAM"; never positioned nor freed here.
    platform::TStream* SourceStream() const { return m_sourceStream; }
    void SetSourceStream(platform::TStream* stream) { m_sourceStream = stream; }

    // Restores ArchiveName (a file path, or ":STREAM") into DestDir (may be empty). True when the
    // archive was read to its end with no failure and no cancel. False at once when the archive
    // file does not exist. Failures travel as the reader's exceptions; those inside a restored
    // member's data are recorded (ErrorCode, errorDetail) and reported through OnError or the
    // error box, the others leave Restore as they are (archive::ArchiveError for damage of the
    // archive, the stream's exceptions with the system's reason).
    bool Restore(const std::string& ArchiveName, const std::string& DestDir);

    // --- run state (read only)
    const std::string& CurrentFile() const { return m_currentFile; }
    int32_t TotalSize() const { return m_totalSize; }
    int32_t HeaderExtra() const { return m_headerExtra; }
    int32_t BytesDone() const { return m_bytesDone; }
    int32_t FilesRestored() const { return m_filesRestored; }
    bool ContinueFlag() const { return m_continueFlag; }
    int32_t ErrorCode() const { return m_errorCode; }
    // What made the recorded error happen, when the reader knows more than its code's fixed text
    // (for "Cannot read file": the target that could not be created or written, and why); ANSI,
    // empty otherwise. The error box shows it after the fixed text.
    const std::string& errorDetail() const { return m_errorDetail; }

    // Targets are created new, never replacing a file that stands there (one an earlier member
    // wrote under another spelling of its name: another case, trailing dots, a short 8.3 name):
    // such a member stops the run with "Overwriting file failed", naming both members.
    void setCreateNew(bool createNew) { m_createNew = createNew; }
    bool createNew() const { return m_createNew; }
    // The stored names of the members this run passed over because they could not be placed: the
    // target folder could not be made, or the stored path climbs out of DestDir.
    const std::vector<std::string>& membersNotPlaced() const { return m_notPlaced; }

    // The fixed English text of an error code (ANSI), empty for an unknown code.
    static std::string errorText(int32_t code);

private:
    void ExtractData(archive::Reader& Source, platform::TFileStream* Target, bool Write);
    void ReportError(int32_t Code);
    void restoreMember(archive::Reader& source, const std::string& storedName,
                       const std::string& destDir, bool& doRestore, int32_t fileDate);
    bool askForVolume(uint16_t diskId, const std::string& diskNumber,
                      const std::string& volumePath);
    void continueMember(archive::Reader& source, bool writeTarget, int32_t fileDate);
    void recordFailure(int32_t code, const std::string& detail);
    void refuseOverwrite(const std::string& storedName);
    void finishTarget(platform::TFileStream& target, int32_t fileDate);
    std::string targetPath(const std::string& storedName, const std::string& destDir) const;
    void progress();

    TBackupMode m_backupMode = bmAll;
    platform::TStream* m_sourceStream = nullptr;

    std::string m_currentFile;
    int32_t m_totalSize = 0;
    int32_t m_headerExtra = 0;
    int32_t m_bytesDone = 0;
    int32_t m_filesRestored = 0;
    bool m_continueFlag = true;
    int32_t m_errorCode = 0;
    std::string m_errorDetail;
    bool m_createNew = false;
    std::vector<std::string> m_notPlaced;
    // The members this run wrote, with the identity of their files, to name the earlier one when
    // a later member lands on the same file.
    struct Written {
        std::string storedName;
        platform::FileIdentity identity;
    };
    std::vector<Written> m_written;
    bool m_running = false;
};
