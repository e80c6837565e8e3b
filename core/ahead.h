// Look-ahead for repeat installs: the targets of the small binary entries
// that follow the current one are opened, looked at and read on a second
// thread while the run installs the current one, so that comparing a file
// that already holds an entry's bytes costs the run no system call of its
// own.  Only what is there is looked at: nothing is created, written or
// removed ahead, and a name where nothing (or something other than a file
// of the entry's size) is found is looked at again by the run itself, in
// turn, as without look-ahead.
//
// The run and the worker share a ring of slots.  The run queues a target
// (ahead_add); the worker looks at the newest queued first, the run at the
// oldest when it reaches one nobody has looked at yet (so neither waits for
// the other while there is work).  What was looked at is taken in
// order (ahead_take) and is trusted only while nothing could have changed
// the names since: the run drops the rest (ahead_drop) as soon as it writes
// a file, meets an entry of another kind, or is stopped and continued.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

// The largest entry whose target is looked at ahead (its bytes are read whole).
constexpr uint32_t AHEAD_BYTES = 4096;
// Targets queued at most.
constexpr uint32_t AHEAD_SLOTS = 32;

// A slot's state.  The run writes a slot only while it is empty or held;
// the worker or the run reads and fills it only after moving it from queued
// to looking, and whoever does hands it over by setting looked.
enum AheadState : uint32_t {
    SLOT_EMPTY,     // free
    SLOT_QUEUED,    // path, name, dirfd and size set; nobody looks at it yet
    SLOT_LOOKING,   // being looked at (by the worker or the run)
    SLOT_LOOKED,    // fd, st, got and bytes set
    SLOT_HELD,      // taken: its bytes are being compared
    SLOT_GIVEN_UP,  // being looked at by the worker, and dropped by a run that is ending: the
                    // worker closes what it opened and empties it
};

// AheadSlot: one target queued, and what was found there.
struct AheadSlot {
    std::atomic<uint32_t> state;  // AheadState
    char path[100];               // the installer path
    char name[320];               // host name below dirfd
    int dirfd;                    // the install directory (LookAhead::dirfd)
    uint32_t size;                // the entry's bytes
    int fd;                       // what is there, open for reading; -1: not opened
    struct stat st;               // with fd
    uint32_t got;                 // bytes of it read into bytes (a regular file of the entry's size only)
    char bytes[AHEAD_BYTES];
};

// LookAhead: a run's ring and the worker's wake-up.  One record
// per run record; the worker thread is started with the first target queued
// and serves that record for the rest of the process.
struct LookAhead {
    bool on;                            // the run looks ahead (a plain install, not a plan)
    uint64_t queued;                    // targets queued so far (the next goes to slot queued % AHEAD_SLOTS)
    uint64_t taken;                     // targets taken or dropped so far
    uint64_t scan;                      // archive position of the next entry header to queue; 0: none known
    unsigned long stops;                // the run's stops (Ctrl+Z, SIGSTOP) when the queue was started
    std::atomic<uint64_t> published;    // queued, as the worker sees it
    std::atomic<uint64_t> worked;       // the worker's cursor
    std::atomic<bool> sleeping;         // the worker waits for published to move
    bool started;                       // the worker thread runs
    bool reset_once;                    // ahead_reset has set the record up
    int dirfd;                          // the install directory for the targets queued: the
                                        // ring's own descriptor (-1: none), so the run may close its own
    int dir_source;                     // the run's descriptor it was made from
    AheadSlot slots[AHEAD_SLOTS];
};

// AheadFound: what was at a target taken, handed to the run.
struct AheadFound {
    int fd;                // open for reading, or -1: nothing opened (the run looks again)
    struct stat st;
    const char *bytes;     // its first got bytes, read (null: none read)
    uint32_t got;
};

// Empties the ring (closing what it holds) and sets whether the run looks ahead.
void ahead_reset(LookAhead &ahead, bool on);
// Room for one more target.
bool ahead_room(const LookAhead &ahead);
// Queues an installer path of an entry of size bytes (at most AHEAD_BYTES).
// False (nothing queued) when its host name cannot be formed.
bool ahead_add(LookAhead &ahead, const char *path, uint32_t size);
// Lets the worker start on what was queued since the last call.
void ahead_publish(LookAhead &ahead);
// What was found at path, when it is the next target queued: true with
// *found (the descriptor is the caller's from here on; bytes stay valid up to
// the next call into the ring).  False when nothing is queued, or another
// target is next (then every queued one is dropped).
bool ahead_take(LookAhead &ahead, const char *path, AheadFound *found);
// Drops every target queued and not taken, closing what was opened for them.
void ahead_drop(LookAhead &ahead);
// Whether targets are queued and not taken.
bool ahead_pending(const LookAhead &ahead);
