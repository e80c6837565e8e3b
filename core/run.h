// What one install run is asked to do: the settings the command line (or a
// caller such as the previewer) hands the installer.  The installer reads no
// option record of its own; every concern gets the settings it needs as
// arguments from installer_run.
#pragma once

#include "console/console.h"
#include "core/trust.h"

// RunSettings: one run's settings.  A value-initialised record is the plain
// install of no archive; every string points into the caller's memory (argv)
// and must outlive the run.
struct RunSettings {
    const char *archive = nullptr;          // the archive path; null when none was given
    ConsoleMode mode = CONSOLE_AUTO;        // CONSOLE_HEADLESS: never draw on a terminal;
                                            // CONSOLE_PLAIN: lines, no escape sequences
    const char *target = nullptr;           // the install-directory question's answer
    const char *answers_file = nullptr;     // NAME=VALUE lines to answer questions from
    const char *const *sets = nullptr;      // NAME=VALUE answers, in the order given
    int set_count = 0;
    const char *save_answers = nullptr;     // where a complete run writes its answers
    const char *log = nullptr;              // install log path
    bool verbose = false;                   // a line per file written when headless
    bool no_verify = false;                 // skip the archive's digest check
    bool atomic = false;                    // write under temporary names, renamed into place at the end
    bool quiet = false;                     // nothing on standard output but -v's files
    const char *continue_cmd = nullptr;     // continue.cmd written there instead (UTF-8)
    bool no_continue_cmd = false;           // no continue.cmd at all
    const TrustKeys *trust = nullptr;       // keys one of which must have signed the archive (null: none)
};

// Runs the installer and returns the exit status.  Every run starts from the
// records' initial state.
int installer_run(const RunSettings &settings);
