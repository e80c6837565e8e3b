// Atomic installs (--atomic): every file is written under a temporary name
// beside its target ("NAME.tarvik-tmp") and renamed into place only once the
// whole archive has been read and its digest, where it carries one, matched.
// Until then the files that were there stay untouched; any failure, Ctrl+C or
// SIGTERM removes the temporary files and the directories the run made, so
// the install directory is left as it was.
//
// What the run has made so far is not kept in memory: it is appended to a
// journal, ".tarvik-journal" in the install directory, one line at a time
// before the thing it names is made:
//
//   tarvik-journal 1
//   dir PATH        a directory the run made
//   tmp PATH        a temporary file (its target is PATH without ".tarvik-tmp")
//   commit          everything was written: the renames are under way
//
// PATHs are absolute and escaped as in the install log.  The run holds a lock
// on the journal while it lives.  A journal found with nobody holding its
// lock is what a killed run left: before commit its temporary files and
// directories are removed, after commit its renames are finished.  The next
// run that writes in that directory does this first, and so does
// --recover DIR.
#pragma once

#include <cstddef>

constexpr char ATOMIC_TEMP_SUFFIX[] = ".tarvik-tmp";
constexpr char ATOMIC_JOURNAL_NAME[] = ".tarvik-journal";
constexpr size_t ATOMIC_HOST_PATH = 1024;
// Directories made before the journal could be opened (the install directory
// itself, its parents): held until it is.
constexpr int ATOMIC_EARLY_DIRS = 32;

// AtomicRun: one run's journal and what it knows of the directories.
struct AtomicRun {
    bool on;                                     // this run writes under temporary names
    int journal = -1;                            // -1 until the first file is written
    char journal_path[ATOMIC_HOST_PATH];
    char checked[256];                           // the install directory last looked at (installer path)
    bool checked_set;
    char early[ATOMIC_EARLY_DIRS][ATOMIC_HOST_PATH];  // directories made before the journal
    int early_count;
};

// Puts the record back to the start, atomic installs off.
void atomic_reset(AtomicRun &atomic);
// Turns atomic installs on for this run.
void atomic_begin(AtomicRun &atomic);
// A directory the run made (host path).
void atomic_dir_created(AtomicRun &atomic, const char *host);
// Called before a target below the install directory dir (an installer path)
// is written: a journal a killed run left there is dealt with first, and an
// atomic run opens its own journal.
void atomic_before_target(AtomicRun &atomic, const char *dir);
// An atomic run's temporary name for an installer path, recorded in the
// journal before it is created.  False (errno set) when it does not fit or
// the journal cannot be written.
bool atomic_temp(AtomicRun &atomic, const char *path, char *temp, size_t size);
// Everything was written: the temporary files are renamed into place.  Ends
// the run with an error when a rename fails.
void atomic_commit(AtomicRun &atomic);
// Every other way out: the temporary files and the directories the run made
// are removed.  Safe when nothing was made.
void atomic_abort(AtomicRun &atomic);
// --recover DIR: finishes or undoes what a killed run left in DIR.  Prints
// what it did; returns the exit status (0: nothing left, 1: an error).
int atomic_recover(const char *dir);
