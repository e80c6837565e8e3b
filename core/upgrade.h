// Upgrades: --log FILE naming the log of an earlier install makes that
// install the baseline.  A file the user changed since (its bytes no longer
// those the earlier log records) is kept, and the new version is written
// beside it as NAME.tarvik-new; a file the earlier install wrote and this one
// does not is removed when unchanged and kept when changed, and the
// directories that leaves empty go with it.  An upgrade is always atomic, and
// its log replaces the earlier one at its end.  The earlier log is read as a
// file, never held in memory.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "console/host_files.h"
#include "core/install_log.h"

constexpr char UPGRADE_NEW_SUFFIX[] = ".tarvik-new";
// UpgradeRun: the baseline, read through the one log parser: searched for
// the files this run writes (files, from where the last search stopped: the
// earlier and the new log list the files in much the same order, so a search
// mostly looks at the next line), walked for the files it no longer writes
// (walk), and the new log searched for them (fresh).  The directories of the
// earlier install's files are kept open while the run reads them (dirs).
struct UpgradeRun {
    int earlier = -1;   // the earlier log; -1 when the run is no upgrade
    LogRead files;
    LogRead walk;
    LogRead fresh;
    LogLine line;
    HostDirs dirs;
};

// Closes the baseline: the run is no upgrade.
void upgrade_reset(UpgradeRun &upgrade);
// Takes the file at log_path as the baseline when it is an install log
// (either format).  True when it is (the run is an upgrade).  A log that
// cannot be trusted or does not read whole as an install log (its check
// names the line) ends the run.
bool upgrade_begin(UpgradeRun &upgrade, const char *log_path);
// For an entry's target (installer path) about to be written: true when the
// user changed the file since the earlier install (reported kept).  The new
// version then goes to the target's name with UPGRADE_NEW_SUFFIX; the caller
// counts the file kept and logs the original with it.
bool upgrade_edited(UpgradeRun &upgrade, const char *path);
// After the new files are in place: the earlier install's files that this one
// did not write (fresh_log: the new log, as written so far) are removed when
// unchanged and kept when changed; directories left empty are removed.
// Returns how many were kept.
uint32_t upgrade_finish(UpgradeRun &upgrade, const char *fresh_log);
// A plan's view of upgrade_finish, which removes nothing: each file of the
// earlier install that ships (given the path escaped as the log writes it)
// says this install would not write, and that is still there, is handed to
// dropped with whether the user changed it (kept then, else removed).
void upgrade_dropped(UpgradeRun &upgrade, bool (*ships)(void *context, const char *escaped),
                     void (*dropped)(void *context, const char *path, bool changed), void *context);
