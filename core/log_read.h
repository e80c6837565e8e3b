// Reading an install log back: the one parser that uninstall, an upgrade's
// baseline, --verify and the directories an install carries over all use.
//
// A log is checked whole, front to back, before anything acts on it: the
// first line names its format (1 or 2), and every other line must be one of
// that format (core/install_log.h lists them).  A NUL byte, a line longer
// than LOG_LINE_MAX, an unknown line, a malformed field, or a path that is
// not absolute, holds an empty, "." or ".." part, or (format 2) lies below
// none of the roots recorded before it refuses the log, naming the line.  A
// last line without its LF (a write the run could not finish) is skipped and
// reported; the rest of the log stands.  So are zero bytes to the end of the
// file after the last whole line (a killed run's log was grown ahead of its
// lines), with no LF among them: the log ends before them, and a line cut
// short before them is skipped and reported as above.  Afterwards the same lines, and only
// those the check read, are handed out front to back or back to front, each
// parsed again by the same parser, so what is acted on is what was checked.
//
// The log is read through a fixed window, never loaded whole.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

constexpr char INSTALL_LOG_MAGIC_1[] = "tarvik-install log 1";
constexpr char INSTALL_LOG_MAGIC_2[] = "tarvik-install log 2";

// The longest line a log may hold (the writer's longest: an escaped path of
// PATH_MAX bytes and a file line's fields, with room to spare).
constexpr size_t LOG_LINE_MAX = 32 * 1024 - 1;
// Roots a log may record, and the bytes their paths may take together.
constexpr int LOG_ROOTS_MAX = 16;
constexpr size_t LOG_ROOTS_ROOM = 16 * 1024;

enum LogKind : uint8_t {
    LOG_ARCHIVE,  // archive PATH
    LOG_DIGEST,   // digest HEX|none: the archive's stated digest
    LOG_VERSION,  // version TEXT: the installer that wrote the log
    LOG_START,    // start TIME
    LOG_ANSWER,   // answer NAME: an answer given by name (never its value)
    LOG_ROOT,     // root PATH
    LOG_DIR,      // dir [DEV INO made|carried] PATH
    LOG_NEW,      // new SEC.NSEC PATH: a file about to be created
    LOG_FILE,     // file SIZE DIGEST [MODE] PATH
    LOG_ERROR,    // error CODE
    LOG_END,      // end [TIME STATUS]
};

// LogLine: one line, parsed.  path holds the unescaped path of the lines
// that name one, and the text of the others (an answer's name, a time, a
// version, a code).
struct LogLine {
    LogKind kind;
    uint64_t size;            // file: bytes
    unsigned char digest[16]; // file: XXH3-128, canonical
    int mode;                 // file: permission bits; -1 when the log does not say
    bool has_id;              // dir: device and inode known (format 2)
    bool carried;             // dir: made by an earlier install of the product, not this run
    uint64_t dev, ino;        // dir
    int64_t sec;              // new: when the file was about to be created
    long nsec;
    int status;               // end: the run's exit status; -1 when the log does not say (format 1)
    char path[PATH_MAX];
};

// LogRead: one log being read: what the check found, and the window.
struct LogRead {
    int fd;
    int version;          // 1 or 2
    uint64_t length;      // bytes of whole lines the check read
    size_t lines;         // lines the check read, the first included
    size_t cut_line;      // the number of a last line cut short (skipped), or 0
    bool complete;        // the last line is an end line with status 0 (format 1: "end")
    int roots;
    uint16_t root_at[LOG_ROOTS_MAX];
    size_t roots_used;
    char root_text[LOG_ROOTS_ROOM];
    uint64_t next;        // forward: offset of the next line; backward: just past it
    uint64_t win_start;   // file offset of buf[0]
    size_t win_len;
    char buf[LOG_LINE_MAX + 2];
    LogLine line;         // the check's own line, for parsing
};

// Checks the log open at fd from its start (name is for messages).  False
// with why (room size) saying what is wrong, with its line number: the log
// must not be acted on.  True leaves the reader ready for log_read_forward.
bool log_read_check(LogRead &log, int fd, const char *name, char *why, size_t size);
// Starts handing out the checked lines from the first after the magic
// (log_read_forward) or from the last (log_read_backward).
void log_read_rewind(LogRead &log);
void log_read_from_end(LogRead &log);
// The next checked line in out; false at the end (or when the log no longer
// reads as it did when checked: nothing more is handed out then).
bool log_read_forward(LogRead &log, LogLine &out);
bool log_read_backward(LogRead &log, LogLine &out);
// Where log_read_forward goes on from, and going back there.
uint64_t log_read_tell(const LogRead &log);
void log_read_seek(LogRead &log, uint64_t at);
// The next line forward of kind naming path, from where the reader stands to
// the end and then from the start round to there; false when there is none.
bool log_read_find(LogRead &log, LogKind kind, const char *path, LogLine &out);

// Undoes the escapes of a logged path in place (a doubled backslash, "\xNN"); false
// for a malformed escape or an escaped NUL.
bool install_log_unescape(char *path);
// An absolute path without empty, "." or ".." parts ("/" itself included).
bool log_path_plain(const char *path);
