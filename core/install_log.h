// Install log (--log FILE) and the verbose list (-v): what an install did, as
// it goes.  The log is plain lines, each in the file as it happens (its LF
// stored after its other bytes), so a failed or killed run leaves an
// accurate partial log (core/log_read.h reads it back).  The file is grown
// ahead of its lines and cut back to them at the end: a killed run's log
// may end in zero bytes after its last line (and a last line cut short),
// which the reader takes as the log's end:
//
//   tarvik-install log 2
//   archive PATH                 the archive installed
//   digest HEX                   its stated XXH3-128 digest ("none" without one)
//   version TEXT                 the installer that wrote the log
//   start TIME                   when the install started (UTC, ISO 8601)
//   answer NAME                  an answer given by name ("--target" for the
//                                install directory's); never its value
//   root PATH                    a directory the paths after it lie below: the
//                                install directory, or the one that holds a
//                                path outside it (continue.cmd's)
//   dir DEV INO made PATH        a directory this run created, with its
//                                device and inode numbers
//   dir DEV INO carried PATH     one an earlier log at the same path lists
//                                that is still there (made by the product
//                                before), with its numbers now
//   new SEC.NSEC PATH            a file about to be created, and when (the
//                                clock file times are kept by)
//   file SIZE DIGEST MODE PATH   a file written whole: its size in bytes, the
//                                XXH3-128 digest of its bytes, 32 hex digits
//                                (the canonical form, high half first), and
//                                its permission bits as created, 4 octal digits
//   error CODE                   the error that ended the run
//   end TIME STATUS              the run ended, with that exit status
//
// PATHs are absolute, without symbolic links, empty, "." or ".." parts (as
// they were at install time), and last on their line; a backslash in them is
// written "\\" and a byte below 0x20 or 0x7F as "\xNN".  Format 1 (magic
// "tarvik-install log 1") had only archive, "dir PATH", file (with or without
// the mode) and "end"; it is still read.
#pragma once

#include <cstddef>
#include <climits>
#include <csignal>
#include <cstdint>

#include "console/host_io.h"
#include "core/digest.h"
#include "core/target.h"

#include "core/log_read.h"
#include "core/log_window.h"

constexpr char INSTALL_LOG_MAGIC[] = "tarvik-install log 2";

struct AnswerTable;
// Roots the writer remembers (a run has one or two; a path below none of
// them gets a root line of its own).
constexpr int INSTALL_LOG_ROOTS = 4;

// InstallLog: the open log, and the size and running digest of the target
// being written.
// A directory whose canonical form the log has looked up: a file's line then
// costs no readlink of its directory's parts.  The install refuses links
// among the directories below the install directory, so a form once found
// holds for the run.
constexpr int LOG_DIRS = 64;
struct LogDir {
    uint32_t hash;   // of host, to pass over the others at a glance
    uint32_t len;    // host's length
    char host[256];  // the directory as the targets name it
    char real[512];  // its canonical form, without a closing '/' ("" for the root)
};

// Room for the lines held back: a file's lines (its own and an edited
// original's) and the next file's new line, each at most a path escaped
// whole.
constexpr size_t LOG_WRITTEN_MAX = PATH_MAX * 4 + 128;
constexpr size_t LOG_HELD_SIZE = 3 * LOG_WRITTEN_MAX;
// The window of the log mapped at a time (its pages count in the run's memory).
constexpr size_t LOG_MAP_WINDOW = 32 * 1024;

struct InstallLog {
    int fd = -1;       // the log; -1 without one
    const char *name;  // its path, for messages
    bool verbose;      // -v without a terminal: each file on standard output
    bool in_file;      // a target is open and being digested
    char path[100];    // its installer path
    unsigned mode;     // its permission bits as created (the umask applied)
    unsigned umask;    // the umask, read when the log starts
    uint64_t size;
    XXH3_state_t state;
    char also[100];    // an installer path logged with the file being written (its edited original)
    bool deferred;     // an atomic install: the log is written at fresh and renamed at its end
    int roots;         // root lines written
    char root[INSTALL_LOG_ROOTS][PATH_MAX];
    const char *base_dir;  // the install directory (installer path), once answered
    char fresh[sizeof HostReplace::temp];  // the log's temporary name while it is not in place
    HostReplace replace;  // the new log under its temporary name, until it is renamed into place
    LogDir dirs[LOG_DIRS];  // the directories last looked up, replaced in turn
    int dirs_used;
    int dirs_next;
    // A finished file's lines wait here for the next file's new line, to go
    // out with it in one write, while nothing can come in between that waits
    // or ends the run: only when the archive is a regular file (a pipe may
    // keep the next entry waiting), and written out before a script runs,
    // before a stop for Ctrl+Z, before any other line and at every end.
    bool hold;
    mutable size_t held_len;
    mutable char held[LOG_HELD_SIZE];
    // The lines go into the file through a shared mapping of a window of it
    // (no system call per line; the stores are in the file as soon as they
    // are made, so a killed run loses none), its blocks reserved ahead with
    // fallocate so that a full disk is that call's error, never a fault of a
    // store; the file is cut back to its lines at the end.  Where the window
    // cannot be reserved or mapped, the lines go out with write(2) from there.
    // The next window is mapped ahead by the keeper (core/log_window).
    mutable bool mapping;                // lines go into the mapping (false: write(2))
    mutable LogWindow window;            // the window; a null map before the first line or after the last
    mutable WindowKeeper keeper;
    mutable uint64_t length;             // bytes of lines in the log
    mutable bool grown;                  // the file was made longer than its lines
    mutable bool faulted;                // a store into a window faulted
    char creating[100];             // the installer path the last new line was written for
    char creating_path[LOG_WRITTEN_MAX];  // that line's path as logged (absolute, escaped)
    size_t creating_len;
};
// Closes the log if open: a partial log stays as far as it got (an atomic
// install's unfinished log is removed, the earlier one left alone).
void install_log_reset(InstallLog &log);
// Opens the log at log_file (null: none; ends the run when it cannot be
// created) and the verbose list (verbose: only without a terminal), and
// records the archive.  archive_file: the archive is read from a regular
// file (not a pipe), so a finished file's line may wait for the next file's.
// deferred (an atomic install): the log is written beside log_file and takes
// its place only at install_log_end.  field and answers (may be null): the
// archive's digest field and the answers given by name, for the log's
// identity lines.
void install_log_start(InstallLog &log, const char *log_file, bool verbose, const char *archive_path,
                       bool archive_file, bool deferred, const DigestField *field = nullptr, const AnswerTable *answers = nullptr);
// What the log and the verbose list want to hear of the targets written, for
// target_set_watch: nothing without either; the bytes only with a log.
TargetWatch install_log_watch(InstallLog &log);
// The install completed.
void install_log_end(InstallLog &log);
// Writes out the lines held back (before anything that may wait: a script,
// a question, reading the log back).
void install_log_flush(InstallLog &log);
// The run ends with the error code (an "error CODE" line).
void install_log_error(const InstallLog &log, const char *code);
// The run ended with status (not 0): the end line of a log written in place.
void install_log_failed(InstallLog &log, int status);
// A directory the install created (host path).
void install_log_dir(InstallLog &log, const char *host);
// A directory the run made under another name (staged), put at host later:
// logged at host with the staged directory's device and inode.
void install_log_dir_staged(InstallLog &log, const char *host, const char *staged);
// The file opened next is the new version of installer_path, which is logged
// with the same size and digest.
void install_log_also(InstallLog &log, const char *installer_path);
// Writes a path to out (room size) escaped as the log writes it; returns the length.
size_t install_log_escape(const char *path, char *out, size_t size);

// The log path of a host path: absolute, without links, escaped.
void install_log_path(const char *host, char *out, size_t size);
// The same, not escaped (as the log's reader gives paths back; empty when it
// does not fit).
void install_log_canonical(const char *host, char *out, size_t size);

// Whether the log open at fd may be acted on: a regular file owned by the
// caller or root and writable by no one else (anyone who can write it could
// name any file for removal).  False with the reason in why (room size).
bool install_log_trusted(int fd, char *why, size_t size);

// LogReader: a file of lines (an atomic install's journal) read from its start with a
// buffer of its own, whatever its size.
struct LogReader {
    int fd;
    uint64_t offset;  // file offset of the next fill
    size_t pos, len;
    char buf[16 * 1024];
};
void log_reader_start(LogReader &reader, int fd);
// The next line (without its LF) in out; false at the end.  A line that does
// not fit is skipped; a last line without its LF is not taken (it was cut).
bool log_reader_next(LogReader &reader, char *out, size_t size);
// The file offset of the line log_reader_next gives next.
uint64_t log_reader_tell(const LogReader &reader);
