// The install log's windows: the part of the log's file mapped at a time.
// Lines are stored into a window; what a window costs beyond those stores
// (reserving its blocks, mapping it, the first access to each of its pages,
// which on a virtual machine can cost several microseconds a page, and
// letting go of it) is paid on a thread of its own, the keeper: it maps the
// next window and makes its pages present while the run fills the current
// one, and lets go of the windows the run has filled.  Whatever the keeper
// has not done in time the run does itself; it never waits for the keeper
// except at the log's end, for a window being mapped (its blocks must be
// reserved before the file is cut back to its lines).  The keeper is not
// woken for each window: while a log is being written it looks for work
// every millisecond.
#pragma once

#include <cstddef>
#include <cstdint>

// LogWindow: a mapped window of the log, guarded against faults (a file cut
// short from outside).  A null map: none.
struct LogWindow {
    char *map;
    uint64_t at;   // its file offset
    size_t size;
    int guard;     // its guard (signals_guard_mapping)
};

// The keeper's state, as the run and the keeper see it under its lock.
enum KeeperState : uint8_t {
    KEEPER_IDLE,       // nothing asked
    KEEPER_ASKED,      // a window asked for (fd, at, size); the keeper has not started on it
    KEEPER_MAPPING,    // the keeper maps it
    KEEPER_READY,      // ready holds it (a null map: it could not be mapped)
    KEEPER_ABANDONED,  // being mapped, and no longer wanted: the keeper lets go of it when done
};

constexpr int KEEPER_RETIRED = 2;

// WindowKeeper: one per log record; the keeper thread is started with the
// first window asked for and serves the record for the rest of the process.
struct WindowKeeper {
    uint8_t state;        // KeeperState
    int fd;               // a descriptor of the log of the keeper's own for the window asked for
    uint64_t at;          // the window asked for
    size_t size;
    LogWindow ready;      // the window mapped
    LogWindow retired[KEEPER_RETIRED];  // filled windows to let go of
    int retired_count;
    bool sleeping;        // the keeper waits to be woken (else it looks for work now and then)
    long started_in;      // the process the keeper was started in (0: none)
};

// Maps the window of size bytes at offset at of the log's fd, its blocks
// reserved first (the file grows to its end when shorter), its pages present
// and the mapping guarded.  False with errno set when it cannot be.
bool window_map(int fd, uint64_t at, size_t size, LogWindow *window);
// Lets go of a window (null map: nothing).
void window_unmap(LogWindow &window);
// Asks the keeper to map the window of size bytes at offset at of fd, when
// it is free to.
void window_ask(WindowKeeper &keeper, int fd, uint64_t at, size_t size);
// The window at offset at, when the keeper has it mapped: true with
// *window, the caller's from here on.  Anything else the keeper was asked
// for is given up.
bool window_take(WindowKeeper &keeper, uint64_t at, LogWindow *window);
// Hands a filled window to the keeper to let go of (let go of at once when
// the keeper has no room for it).
void window_retire(WindowKeeper &keeper, LogWindow window);
// Gives up whatever was asked for, and waits for a window being mapped, so
// that no block is reserved after the caller cuts the file back, unless the
// run is ending (Ctrl+C, SIGTERM, a hangup): a file system that does not
// answer must not keep it from ending.
void window_settle(WindowKeeper &keeper);
