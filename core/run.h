// What one install run is asked to do: the settings the command line (or a
// caller such as the previewer) hands the installer.  The installer reads no
// option record of its own; every concern gets the settings it needs as
// arguments from installer_run.
#pragma once

#include "console/console.h"
#include "core/ahead.h"
#include "core/atomic.h"
#include "core/digest.h"
#include "core/dirs.h"
#include "core/format.h"
#include "core/events.h"
#include "core/install_log.h"
#include "core/own_files.h"
#include "core/plan.h"
#include "core/reader.h"
#include "core/status_fd.h"
#include "core/summary.h"
#include "core/target.h"
#include "core/trust.h"
#include "core/upgrade.h"
#include "core/verify.h"
#include "script/answers.h"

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
    bool json = false;                      // one JSON document on standard output at the end (implies quiet)
    int status_fd = -1;                     // a descriptor for the run's events, one line each (-1: none)
    bool plan = false;                      // write nothing: say what the install would do with each path
};

// WrittenFiles: the files this run wrote (not those it found already holding
// the same bytes), for the error that names them when the archive proves not
// to match its digest after they were written: as many host paths as fit,
// and how many there were.
struct WrittenFiles {
    char names[640];
    size_t len;
    unsigned count;
    unsigned listed;
};

// Run: what one install run holds beyond the screen, the variables and the
// entry block: the open archive, the current entry and its target path, the
// target file being written (with the comparison against the file there and
// the tally of files written, unchanged and kept), the directories made, the
// archive's digest, the install log, an atomic install's journal, an
// upgrade's earlier log, a piped archive's signature check and a plan.  installer_run owns the one record and passes it
// down the archive -> driver -> handler -> file line.
struct Run {
    ArchiveStream *archive;   // the open archive (reader); null before it is opened and after it is closed
    ArchiveReader reader;     // the archive's reader: its descriptor, buffer and decoder
    EntryHeader header;       // the current entry
    char target_path[100];    // its target path (at most 99 characters), or the closing step's file
    unsigned char archive_header[ARCHIVE_HEADER_SIZE];  // as read, for the digest check
    TargetFile target;        // the file being written (every way out closes it and the archive)
    MadeDirs made_dirs;
    DigestRecord digest;      // the archive's digest field and its running digest
    InstallLog log;           // the install log and the verbose list
    AtomicRun atomic;         // an atomic install's journal (target.atomic points here when on)
    UpgradeRun upgrade;       // an upgrade's baseline: the earlier install's log
    PipedSignature signature; // a piped archive's signature, checked once it has been read
    EventTap events;          // who hears of the run's events (none: take is null)
    StatusFd status;          // the --status-fd lines, when they are the listener
    RunSummary summary;       // --json: the error for the final document
    WrittenFiles written;     // the files written so far, named if the archive fails its digest
    AnswerTable answers;      // answers by name, the answers given for --save-answers, and who hears of questions
    OwnFiles own;             // the operator's files no target may be
    PlanRun plan;             // --plan: what the install would do (target.plan points here when on)
    LookAhead ahead;          // a repeat install's files looked at ahead (target.ahead points here when on)
};

// Runs the installer and returns the exit status.  Every run starts from the
// records' initial state.
int installer_run(const RunSettings &settings);
