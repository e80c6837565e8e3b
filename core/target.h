// Target files: the file an entry (or the closing step) is writing, written
// with plain write calls on its descriptor; text goes through a buffer of its
// own so that a text entry reaches the disk in one write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/reader.h"
#include "core/tap.h"

// Room of the text buffer.  A text entry holds at most 50000 bytes; with its
// line ends written as CR LF it fits whole unless more than some 15000 of its
// lines end in a bare LF or substitution makes it grow, and then it goes out
// in writes of this size.
constexpr size_t TARGET_BUFFER_SIZE = 64 * 1024;

// TargetWatch: who hears of the targets written (the install log and the
// verbose list), chosen once before the first entry.  Every member may be
// null; written null means no one wants the bytes themselves.
struct TargetWatch {
    // A target was created, with mode before the umask.
    void (*opened)(void *context, const char *installer_path, unsigned mode);
    ByteTap written;                                             // bytes that reached it
    void (*done)(void *context);                                 // it was closed whole
    void *context;                                               // for opened, done and creating
    // A target is about to be opened (it may be created): told before the
    // file can exist, so that a file left by a run killed while writing it is known.
    void (*creating)(void *context, const char *installer_path);
};

// Size of a target not known before its bytes are made (text).
constexpr uint64_t TARGET_SIZE_UNKNOWN = UINT64_MAX;

// TargetTally: what became of the run's files.
struct TargetTally {
    uint32_t written;    // created or replaced
    uint32_t unchanged;  // already held what the install writes: untouched
    uint32_t kept;       // left as the user changed them
};

struct AtomicRun;
struct LookAhead;
struct PlanRun;
struct TargetWriter;

// TargetFile: the target being written (at most one at a time), the text
// that waits in its buffer, its watch, and the tally of the run's files.
//
// A regular file already at the target, with the mode a new one would get
// (and, where it is known, the size), may hold exactly the bytes the entry
// makes: it is then compared rather than written.  While the bytes agree
// nothing is created; at the first that differs the target is created anew
// and the agreeing part copied over from the old file, and the rest written
// as usual.  A file that agrees to its end is left untouched, modification
// time included.
struct TargetFile {
    bool open;    // a target is open
    int fd;       // its descriptor; -1 while comparing
    size_t len;   // bytes waiting in buf
    TargetWatch watch;
    // How the open target takes its bytes (written or compared), chosen when
    // it opens and changed only where a comparison meets a byte that differs.
    const TargetWriter *writer;
    AtomicRun *atomic;   // an atomic install's journal (files go under temporary names); null: in place
    PlanRun *plan;       // a plan: nothing is created, each target is settled there; null: an install
    LookAhead *ahead;    // files there looked at ahead (core/ahead.h), taken when a target is opened; null: none
    TargetTally tally;
    bool comparing;      // the target is being compared with the file there
    int old_fd;          // that file, while comparing
    uint64_t old_size;
    uint64_t same;       // bytes found equal so far
    const char *pre;     // the old file's first pre_len bytes, read ahead (null: none)
    uint32_t pre_len;
    char path[100];      // the installer path, to create it when the bytes differ
    unsigned mode;       // the mode it is created with (before the umask)
    unsigned umask;      // the process's umask, read once a run
    bool last_there;     // the last target's name was taken: the next is opened before it is created
    // Files found unchanged, still open: closed together once the table is
    // full and at the run's end (a repeat install closes them with one call
    // for dozens of files, not one each).
    int unchanged_fds[32];
    uint32_t unchanged_open;
    char buf[TARGET_BUFFER_SIZE];
    char old_bytes[64 * 1024];  // the old file's bytes, read for a comparison
};

enum TargetEnd {
    TARGET_CLOSED,        // every byte written and the file closed
    TARGET_WRITE_FAILED,  // the last buffered text could not be written (the file is closed)
    TARGET_CLOSE_FAILED,  // closing failed: data may not have reached the disk
};

// No target open, nobody watching, files written in place, the tally at
// zero, no unchanged file held (the buffers are left as they are; the last
// run closed what it held in target_abandon).
void target_reset(TargetFile &target);
// Opens an installer path as the target (in a plan: looks at what is there,
// and compares with it when it may hold the same bytes, creating nothing): created through the console with
// mode (0755 or 0644) less the umask, or, when a regular file that may hold
// the same bytes is there with those permissions, compared with it (size:
// the bytes the entry makes, or TARGET_SIZE_UNKNOWN).  A file there with
// other permissions is replaced, so the target takes the new mode.  False
// (errno set; no target is open) when it cannot be created or opened.
bool target_open(TargetFile &target, const char *path, uint64_t size, unsigned mode);
// Puts bytes to the target: compared while comparing, else written; the
// watch hears of them either way.  False (errno set) when a write fails.
// Whether they are compared or written was settled when the target opened
// (and changes once, at the first byte that differs), not asked per call.
bool target_put(TargetFile &target, const void *data, size_t len);
// One step of a binary entry: up to n bytes from the archive to the target,
// the same way (written ones may go by the kernel's copy, see reader_copy).
ReaderCopy target_copy(TargetFile &target, ArchiveStream *archive, size_t n, size_t *moved);
// Sets the watch for the run's targets (an empty one: nobody listens).
void target_set_watch(TargetFile &target, const TargetWatch &watch);
// The tap for the bytes of the open target (binary copies write past the buffer).
ByteTap target_tap(const TargetFile &target);
// A file written whole in one step (data, len bytes, mode 0644), told to the watch.
void target_whole_file(const TargetFile &target, const char *installer_path, const void *data, size_t len);
// How a text's line ends are written: CR LF (the text entries of old), or LF
// alone (Unix text).
enum LineEnds { ENDS_CRLF, ENDS_LF };
// Appends text (NUL-terminated, len bytes) to the buffer, every LF as CR LF
// (ENDS_CRLF) or as it is (ENDS_LF), writing the buffer whenever it fills.
// False when a write failed.
bool target_put_text(TargetFile &target, const char *text, size_t len, LineEnds ends);
// Appends len bytes of text with every LF that does not follow a CR as CR
// LF; before is the byte before text (for an LF that begins it).  False when
// a write failed.
bool target_put_crlf(TargetFile &target, const char *text, size_t len, char before);
// Appends len bytes of text with every CR LF in it as LF.  False when a
// write failed.
bool target_put_lf(TargetFile &target, const char *text, size_t len);
// Writes what waits in the buffer and closes the target.
TargetEnd target_close(TargetFile &target);
// Every way out: what waits is written as far as it goes and the target is
// closed, and so are the files found unchanged; no result.  Safe when no
// target is open.
void target_abandon(TargetFile &target);
