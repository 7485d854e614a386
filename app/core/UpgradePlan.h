// A preview of an upgrade without a server: what a run would send for a package, script by
// script and batch by batch, and what it would not send. Texts are ANSI code page bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct PlannedBatch {
    std::string firstLine; // as it would be sent ("%temp%" replaced)
    // Sent, or why not (the access layer's message).
    enum class Verdict { Sent, Refused, DriverDecides } verdict = Verdict::Sent;
    std::string reason;
};

struct PlannedScript {
    std::string name; // as the manifest lists it
    enum class State {
        Found,
        Missing,
        OutsideWorkFolder,
        Unreadable,
        Refused
    } state = State::Found;
    std::string unreadableReason; // Unreadable: the system's reason; Refused: why it is not run
    // What a run would do that its author may not expect; none of it changes the exit status.
    std::vector<std::string> warnings;
    bool viewRetry = false;      // up to three attempts
    size_t tempReplacements = 0; // "%temp%" occurrences replaced in its lines
    std::vector<PlannedBatch> batches;
};

struct UpgradePlan {
    enum class Package {
        Ready,
        Missing,
        Incomplete,
        NoManifest,
        NoScripts,
        Refused // the package breaks a rule of the package (refusals say which)
    } package = Package::Ready;
    std::vector<std::string> refusals;
    std::vector<std::string> warnings; // about the package as a whole
    std::string packagePath;
    std::string tempReplacement; // what "%temp%" becomes in a run: the work folder and separator
    std::vector<PlannedScript> scripts;

    // True when the package is ready and a run would send every batch of every listed script.
    bool sendsEverything() const;
};

// Unpacks the package into a private folder of its own below TempDir (never the work folder, so
// that a run going on meanwhile is not disturbed), reads the manifest and every listed script as
// a run would, and removes that folder again. Needs TempDir (initFolders). Errors of the archive
// reader (a damaged package) leave as exceptions, after the folder is removed.
UpgradePlan planUpgrade(const std::string& packagePath);

// The plan as text lines (LF), for a terminal: the scripts in run order with their batches (count
// and first line of each), replacements, view retries, and every missing script and refused batch;
// then a summary line.
std::string formatUpgradePlan(const UpgradePlan& plan);
