// Rules the windows and jxcupgrade share: the backup file name a run would write to, the question
// before a restore, and the error log's lines. Kept apart from the window presenter so that the
// headless tool needs none of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The file a chosen backup name is written to (after the ".dat" rule) when something stands at
// that place already, which the backup would replace; nothing when the place is free. ANSI paths.
std::optional<std::string> existingBackupFile(const std::string& chosenName);

// A question in a message box: its text and caption (ANSI) and its Windows flags (buttons, icon,
// default button).
struct BoxQuestion {
    std::string text;
    std::string caption;
    int flags = 0;
};

// The question the save dialog asks before it takes a name whose file exists already: the file's
// path in the system's own words, Yes and No with the warning icon, No the default (Enter twice
// must not write over the earlier backup).
BoxQuestion replaceQuestion(const std::string& existingPath);

// The question the restore button asks first (ANSI): the backup file and the database by name.
std::string restoreQuestion(const std::string& backupPath, const std::string& databaseName);

// The error log's lines (ANSI), read with the script reader's line rules: lines end at CR LF, CR
// or LF, a line end at the very end adds no empty line, a NUL byte ends the text. Empty when there
// is no log; an error reading it leaves as platform::EInOutError.
std::vector<std::string> errorLogLines();
