// Look-ahead for repeat installs.
#include "core/ahead.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/signals.h"
#include "console/targets.h"
#include "core/helper_thread.h"

namespace {

// The worker's wake-up: it sleeps here while nothing is published.
ThreadWake &wake() {
    static ThreadWake *const made = new ThreadWake;
    return *made;
}

// Opens what is at the slot's name, and reads a regular file of the entry's
// size whole.  Nothing else is read: a FIFO or a device is opened (never
// waiting) and left unread, as a target opened in turn would be.
void look(AheadSlot &slot) {
    slot.got = 0;
    slot.fd = console_open_below(slot.dirfd, slot.name, &slot.st);
    if (slot.fd < 0 || !S_ISREG(slot.st.st_mode) || uint64_t(slot.st.st_size) != slot.size) return;
    ssize_t n;
    do n = pread(slot.fd, slot.bytes, slot.size, 0);
    while (n < 0 && errno == EINTR);
    slot.got = n > 0 ? uint32_t(n) : 0;
}

// Looks at the slot when nobody does yet; false when it was not queued.
// Looked at, it is handed over, unless the run gave it up meanwhile (it was
// ending): then what was opened is closed and the slot emptied.
bool look_if_queued(AheadSlot &slot) {
    uint32_t queued = SLOT_QUEUED;
    if (!slot.state.compare_exchange_strong(queued, SLOT_LOOKING, std::memory_order_acquire)) return false;
    look(slot);
    uint32_t looking = SLOT_LOOKING;
    if (slot.state.compare_exchange_strong(looking, SLOT_LOOKED, std::memory_order_acq_rel)) return true;
    if (slot.fd >= 0) close(slot.fd);
    slot.state.store(SLOT_EMPTY, std::memory_order_release);
    return true;
}

// Looks at the first target after the next one that nobody looks at yet;
// false when there is none.
bool look_further(LookAhead &ahead) {
    for (uint64_t at = ahead.taken + 1; at < ahead.queued; at++)
        if (look_if_queued(ahead.slots[at % AHEAD_SLOTS])) return true;
    return false;
}

// A moment's wait in a spin: a pause, and after many the processor is given up.
void pause_briefly(unsigned spins) {
#if defined(__SSE2__)
    if (spins < 2000) {
        _mm_pause();
        return;
    }
#else
    (void)spins;
#endif
    sched_yield();
}

// Waits for the worker's look at a slot to end (a few microseconds), the run
// looking at targets further on meanwhile, so that it waits only when every
// one is taken.  False when the run is ending (Ctrl+C, SIGTERM, a hangup)
// first: a look that hangs (a file system that does not answer) must not
// keep it from ending.
bool wait_looked(LookAhead &ahead, const AheadSlot &slot) {
    for (unsigned spins = 0; slot.state.load(std::memory_order_acquire) == SLOT_LOOKING; spins++) {
        if (signals_ending()) return false;
        if (!look_further(ahead)) pause_briefly(spins);
    }
    return true;
}

void worker(LookAhead *ahead) {
    for (;;) {
        uint64_t at = ahead->worked.load(std::memory_order_relaxed);
        uint64_t end = ahead->published.load(std::memory_order_seq_cst);
        if (at == end) {
            // Nothing left: more comes soon while the run goes through a
            // buffer of small entries, so the worker waits a little before it
            // sleeps (waking it costs the run a system call).
            bool more = false;
            for (unsigned spins = 0; spins < 4000 && !more; spins++) {
                pause_briefly(spins);
                more = ahead->published.load(std::memory_order_relaxed) != end;
            }
            if (more) continue;
            std::unique_lock<std::mutex> lock(wake().lock);
            ahead->sleeping.store(true, std::memory_order_seq_cst);
            wake().cv.wait(lock, [&] { return ahead->published.load(std::memory_order_seq_cst) != end; });
            ahead->sleeping.store(false, std::memory_order_relaxed);
            continue;
        }
        // Far behind (the run looked at those itself): the slots hold newer targets.
        if (end - at > AHEAD_SLOTS) at = end - AHEAD_SLOTS;
        ahead->worked.store(at + 1, std::memory_order_relaxed);
        look_if_queued(ahead->slots[at % AHEAD_SLOTS]);
    }
}

// Starts the worker (see start_helper_thread).
void start_worker(LookAhead &ahead) {
    ahead.started = true;
    start_helper_thread(worker, &ahead);  // without one the run looks at every target itself, in turn
}

// The slot taken last is free again.
void release_held(LookAhead &ahead) {
    if (ahead.taken == 0) return;
    AheadSlot &slot = ahead.slots[(ahead.taken - 1) % AHEAD_SLOTS];
    if (slot.state.load(std::memory_order_relaxed) == SLOT_HELD) slot.state.store(SLOT_EMPTY, std::memory_order_relaxed);
}

// Closes the ring's descriptor of the install directory (no slot is queued
// or looked at).
void close_dir(LookAhead &ahead) {
    if (ahead.dirfd >= 0) close(ahead.dirfd);
    ahead.dirfd = -1;
    ahead.dir_source = -1;
}

}  // namespace

void ahead_reset(LookAhead &ahead, bool on) {
    if (!ahead.reset_once) {  // the record's first run: nothing to close
        ahead.dirfd = ahead.dir_source = -1;
        ahead.reset_once = true;
    }
    ahead_drop(ahead);
    release_held(ahead);
    ahead.on = on;
}

bool ahead_room(const LookAhead &ahead) {
    // The slot taken last stays held until the next call.
    return ahead.on && ahead.queued - ahead.taken < AHEAD_SLOTS - 1;
}

bool ahead_pending(const LookAhead &ahead) {
    return ahead.queued != ahead.taken;
}

bool ahead_add(LookAhead &ahead, const char *path, uint32_t size) {
    release_held(ahead);
    if (!ahead_room(ahead) || size > AHEAD_BYTES) return false;
    AheadSlot &slot = ahead.slots[ahead.queued % AHEAD_SLOTS];
    if (slot.state.load(std::memory_order_relaxed) != SLOT_EMPTY) return false;
    size_t len = strlen(path);
    if (len >= sizeof slot.path) return false;
    int source = console_target_dir(path, slot.name, sizeof slot.name);
    if (source < 0) return false;
    if (!ahead_pending(ahead)) {
        // A queue starts: the worker gets a descriptor of the directory of its own.
        close_dir(ahead);
        ahead.dirfd = fcntl(source, F_DUPFD_CLOEXEC, 0);
        if (ahead.dirfd < 0) return false;
        ahead.dir_source = source;
    } else if (source != ahead.dir_source) {
        return false;
    }
    slot.dirfd = ahead.dirfd;
    memcpy(slot.path, path, len + 1);
    slot.size = size;
    if (!ahead_pending(ahead)) ahead.stops = signals_continued();
    slot.state.store(SLOT_QUEUED, std::memory_order_release);
    ahead.queued++;
    return true;
}

void ahead_publish(LookAhead &ahead) {
    if (!ahead_pending(ahead)) return;
    if (!ahead.started) start_worker(ahead);
    ahead.published.store(ahead.queued, std::memory_order_seq_cst);
    if (ahead.sleeping.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(wake().lock);
        wake().cv.notify_one();
    }
}

bool ahead_take(LookAhead &ahead, const char *path, AheadFound *found) {
    release_held(ahead);
    if (!ahead_pending(ahead)) return false;
    AheadSlot &slot = ahead.slots[ahead.taken % AHEAD_SLOTS];
    // Out of step with the run, or the run was stopped meanwhile (anything
    // may have changed then): none of it is trusted.
    if (strcmp(slot.path, path) != 0 || signals_continued() != ahead.stops) {
        ahead_drop(ahead);
        return false;
    }
    if (!look_if_queued(slot) && !wait_looked(ahead, slot)) {
        ahead_drop(ahead);
        return false;
    }
    slot.state.store(SLOT_HELD, std::memory_order_relaxed);
    ahead.taken++;
    *found = AheadFound{slot.fd, slot.st, slot.got > 0 ? slot.bytes : nullptr, slot.got};
    return true;
}

void ahead_drop(LookAhead &ahead) {
    release_held(ahead);
    bool given_up = false;
    for (; ahead.taken < ahead.queued; ahead.taken++) {
        AheadSlot &slot = ahead.slots[ahead.taken % AHEAD_SLOTS];
        uint32_t state = SLOT_QUEUED;
        if (slot.state.compare_exchange_strong(state, SLOT_EMPTY, std::memory_order_acq_rel)) continue;
        // Being looked at by the worker: waited for, unless the run is
        // ending; then the worker closes what it opened when it is done.
        for (unsigned spins = 0; state == SLOT_LOOKING && !signals_ending(); spins++) {
            pause_briefly(spins);
            state = slot.state.load(std::memory_order_acquire);
        }
        if (state == SLOT_LOOKING && slot.state.compare_exchange_strong(state, SLOT_GIVEN_UP, std::memory_order_acq_rel)) {
            given_up = true;
            continue;
        }
        if (slot.fd >= 0) close(slot.fd);
        slot.state.store(SLOT_EMPTY, std::memory_order_relaxed);
    }
    ahead.scan = 0;
    // A look given up may still use the directory: its descriptor is left
    // open (the run is ending), and the next queue makes a new one.
    if (given_up) {
        ahead.dirfd = -1;
        ahead.dir_source = -1;
    }
    close_dir(ahead);
}
