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
//   stage PATH      a directory the run makes as a whole: made as PATH.tarvik-tmp,
//                   filled there, and renamed to PATH at commit
//   commit          everything was written: the renames are under way
//
// A first-level directory that is not there yet is staged: its files are
// created under their own names inside PATH.tarvik-tmp, so they need no
// temporary name, no journal line and no rename of their own.  Before a
// script runs (it may make directories below one) and before a file whose
// own name ends in ".tarvik-tmp" is written into one, a staged directory is
// turned into an ordinary one: each file in it gets its temporary name, then
// the directory takes its own.
//
// PATHs are absolute and escaped as in the install log.  The run holds a lock
// on the journal while it lives.  A journal found with nobody holding its
// lock is what a killed run left: before commit its temporary files and
// directories are removed, after commit its renames are finished.  The next
// run that writes in that directory does this first, and so does
// --recover DIR.
#pragma once

#include <cstddef>
#include <sys/types.h>

constexpr char ATOMIC_TEMP_SUFFIX[] = ".tarvik-tmp";
constexpr char ATOMIC_JOURNAL_NAME[] = ".tarvik-journal";
constexpr size_t ATOMIC_HOST_PATH = 1024;
// Directories made before the journal could be opened (the install directory
// itself, its parents): held until it is.
constexpr int ATOMIC_EARLY_DIRS = 32;
// Directories staged at once; one beyond is made in place as before.
constexpr int ATOMIC_STAGED = 1024;
// Staged directories held open at once; another is opened again (and must
// still be the directory made) when a file goes to it.
constexpr int ATOMIC_STAGED_OPEN = 64;

// A staged directory: its installer path (BaseDir and the name's first part)
// and the staged directory as made.
struct AtomicStage {
    char path[100];
    unsigned len;
    int fd;  // -1 while closed
    dev_t dev;
    ino_t ino;
};

// AtomicRun: one run's journal and what it knows of the directories.
struct AtomicRun {
    bool on;                                     // this run writes under temporary names
    int journal = -1;                            // -1 until the first file is written
    char journal_path[ATOMIC_HOST_PATH];
    char checked[256];                           // the install directory last looked at (installer path)
    bool checked_set;
    char early[ATOMIC_EARLY_DIRS][ATOMIC_HOST_PATH];  // directories made before the journal
    int early_count;
    AtomicStage staged[ATOMIC_STAGED];
    int staged_count;
    int staged_last;                             // the one a file went to last
    int staged_open;                             // how many of them are held open
    int staged_close;                            // where to look for one to close next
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
enum AtomicStaged {
    STAGE_NONE,   // not staged: the directory is made or found in place
    STAGE_KNOWN,  // staged before in this run
    STAGE_MADE,   // staged now: host holds its host path, PATH.tarvik-tmp is made
};
// A first-level directory (installer path) an atomic run's next file goes
// to: staged when it is not there yet.  Call atomic_before_target first.
AtomicStaged atomic_stage_dir(AtomicRun &atomic, const char *dir, char *host, size_t size);
// The staged directory an installer path lies in (its descriptor, *rest the
// name below it), or -1: written in place.  A name ending in ".tarvik-tmp"
// turns its directory into an ordinary one first and gets -1.
int atomic_staged(AtomicRun &atomic, const char *path, const char **rest);
// Turns every staged directory into an ordinary one (before a script runs).
void atomic_unstage(AtomicRun &atomic);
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
