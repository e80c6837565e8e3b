// Plans (--plan): an install run that writes nothing.  The archive is read,
// the scripts run and the questions answered exactly as an install would, so
// every path is the one the install would write; instead of writing, the run
// says what the install would do with each path:
//
//   mkdir PATH           a directory it would make
//   create PATH          a file where nothing is now
//   replace PATH         a file (or a link, FIFO, ... named in the note) replaced
//   unchanged PATH       a file that holds the bytes and mode already
//   keep-edited PATH     a file the user changed since the earlier install (an upgrade)
//   remove PATH          a file of the earlier install this one drops (an upgrade)
//   blocked PATH: WHY    a path where the install would stop
//
// Nothing is made: no file, no directory, no log, no continue.cmd, no saved
// answers.  The lines go to standard output as they are found, or, with
// --json, make one document whose path objects are printed as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct UpgradeRun;

enum PlanAction {
    PLAN_MKDIR,
    PLAN_CREATE,
    PLAN_REPLACE,
    PLAN_UNCHANGED,
    PLAN_KEEP_EDITED,
    PLAN_REMOVE,
    PLAN_BLOCKED,
    PLAN_NONE,  // nothing to say
};
constexpr int PLAN_ACTIONS = PLAN_NONE;

// The paths a plan has settled (directories it would make, files it would
// write), to answer for them when they come again: a fixed table of names
// that is only touched when a plan runs.
constexpr size_t PLAN_NAMES_SIZE = 4 * 1024 * 1024;
constexpr uint32_t PLAN_SLOTS = 64 * 1024;  // at most three quarters are used

// PlanRun: one plan's counts, the target being settled and the paths known.
struct PlanRun {
    bool on;
    bool json;
    bool doc_open;          // --json: the document's head is out
    bool first_path;        // --json: no path object printed yet
    uint32_t counts[PLAN_ACTIONS];
    PlanAction pending;     // what the target being read gets unless it is unchanged
    const char *note;       // why it is blocked, or what it replaces (null: nothing)
    uint32_t used;          // slots taken
    size_t names_len;
    uint32_t slots[PLAN_SLOTS];  // offset + 1 into names; 0: free
    char names[PLAN_NAMES_SIZE];
};

// No plan; the table emptied (its pages are not touched).
void plan_reset(PlanRun &plan);
// Turns the plan on: directories are no longer made (the console asks the
// plan instead).  json: one document on standard output.
void plan_begin(PlanRun &plan, bool json, const char *archive_path);
// An entry's target (installer path) is opened: returns what the install
// would do with it unless it holds the bytes already, and, when a regular
// file is there, that file opened for reading in *old (-1: none) with its
// details in *st for the comparison.
PlanAction plan_target(PlanRun &plan, const char *path, struct stat *st, int *old);
// The target is settled: unchanged when the file there held its bytes and
// mode, else what plan_target said.
void plan_target_done(PlanRun &plan, const char *path, bool unchanged);
// The entry's name would stop the install before any file is opened (its
// path, len characters, is longer than 99): blocked.
void plan_name_refused(PlanRun &plan, const char *path, size_t len, const char *why);
// An upgrade keeps the file at path (installer path), changed by the user.
void plan_kept(PlanRun &plan, const char *path);
// A small file written whole (continue.cmd) at an installer path.
void plan_whole_file(PlanRun &plan, const char *path, const char *data, size_t len);
// An upgrade: the earlier install's files this one would not write.
void plan_dropped(PlanRun &plan, UpgradeRun &upgrade);
// The plan's last line (or the document's end) for a run that ended with
// status; returns the exit status: 1 when a path is blocked.  code: the
// run's error code for --json (may be null).
int plan_end(PlanRun &plan, const char *archive_path, int status, const char *code);
