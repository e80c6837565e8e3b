// Upgrades: --log FILE naming the log of an earlier install makes that
// install the baseline.  A file the user changed since (its bytes no longer
// those the earlier log records) is kept, and the new version is written
// beside it as NAME.tarvik-new; a file the earlier install wrote and this one
// does not is removed when unchanged and kept when changed, and the
// directories that leaves empty go with it.  An upgrade is always atomic, and
// its log replaces the earlier one at its end.  The earlier log is read as a
// file, never held in memory.
#pragma once

#include <cstddef>

constexpr char UPGRADE_NEW_SUFFIX[] = ".tarvik-new";

void upgrade_reset();
// Takes the file at log_path as the baseline when it is an install log.
// True when it is (the run is an upgrade).
bool upgrade_begin(const char *log_path);
// For an entry's target (installer path) about to be written: true when the
// user changed the file since the earlier install.  The new version then goes
// to the target's name with UPGRADE_NEW_SUFFIX, and the file is reported kept.
bool upgrade_edited(const char *path);
// After the new files are in place: the earlier install's files that this one
// did not write (fresh_log: the new log, as written so far) are removed when
// unchanged and kept when changed; directories left empty are removed.
void upgrade_finish(const char *fresh_log);
