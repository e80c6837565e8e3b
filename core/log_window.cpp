// The install log's windows, and the keeper thread that maps them ahead.
#include "core/log_window.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "console/signals.h"
#include "core/helper_thread.h"

namespace {

// The keeper's lock and wake-up.
ThreadWake &wake() {
    static ThreadWake *const made = new ThreadWake;
    return *made;
}

// Loads a byte of each page, so that the first store into it costs the run
// no fault of its own.  A file cut short meanwhile faults here, on the
// keeper's thread: the guard puts memory of the process's own in its place
// and marks the window faulted, which the run finds before its stores count.
void touch_pages(const LogWindow &window) {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (size_t at = 0; at < window.size; at += page) (void)*static_cast<volatile char *>(window.map + at);
}

// While a log is being written the keeper looks for work every KEEPER_POLL
// (a window lasts the run several of them) instead of being woken: waking a
// sleeping thread costs the waker some 25 microseconds on a virtual machine,
// about what the keeper saves it.  After KEEPER_POLLS looks that found
// nothing it sleeps until woken.
constexpr auto KEEPER_POLL = std::chrono::microseconds(1000);
constexpr unsigned KEEPER_POLLS = 20;

bool has_work(const WindowKeeper &keeper) {
    return keeper.state == KEEPER_ASKED || keeper.retired_count > 0;
}

// Wakes the keeper when it sleeps (the caller holds the lock).
void nudge(const WindowKeeper &keeper) {
    if (keeper.sleeping) wake().cv.notify_all();
}

void keeper(WindowKeeper *keeper) {
    std::unique_lock<std::mutex> lock(wake().lock);
    for (unsigned idle = 0;; idle = 0) {
        while (!has_work(*keeper) && idle < KEEPER_POLLS) {
            wake().cv.wait_for(lock, KEEPER_POLL);
            idle++;
        }
        if (!has_work(*keeper)) {
            keeper->sleeping = true;
            wake().cv.wait(lock, [&] { return has_work(*keeper); });
            keeper->sleeping = false;
        }
        LogWindow done{};  // a window to let go of
        if (keeper->retired_count > 0) {
            done = keeper->retired[--keeper->retired_count];
        } else {
            keeper->state = KEEPER_MAPPING;
            int fd = keeper->fd;
            uint64_t at = keeper->at;
            size_t size = keeper->size;
            lock.unlock();
            LogWindow window{};
            if (window_map(fd, at, size, &window)) touch_pages(window);
            close(fd);
            lock.lock();
            bool wanted = keeper->state != KEEPER_ABANDONED;
            (wanted ? keeper->ready : done) = window;
            keeper->state = wanted ? KEEPER_READY : KEEPER_IDLE;
            wake().cv.notify_all();
        }
        if (done.map) {
            lock.unlock();
            window_unmap(done);
            lock.lock();
        }
    }
}

// Starts the keeper when this process has none (a child forked after it
// started has none); false when no thread can be made.
bool start_keeper(WindowKeeper &keeper) {
    long pid = long(getpid());
    if (keeper.started_in == pid) return true;
    if (keeper.started_in < 0) return false;
    // What a forked child inherited of the parent's keeper is nobody's.
    keeper.state = KEEPER_IDLE;
    keeper.retired_count = 0;
    keeper.sleeping = false;
    keeper.started_in = start_helper_thread(::keeper, &keeper) ? pid : -1;  // -1: the run maps every window itself
    return keeper.started_in == pid;
}

}  // namespace

bool window_map(int fd, uint64_t at, size_t size, LogWindow *window) {
    if (fallocate(fd, 0, off_t(at), off_t(size)) != 0) return false;
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(at));
    if (map == MAP_FAILED) return false;
    int guard = signals_guard_mapping(map, size);
    if (guard < 0) {
        munmap(map, size);
        errno = ENOMEM;
        return false;
    }
    // Its pages made present and writable in one call, not a fault each.
    madvise(map, size, MADV_POPULATE_WRITE);
    *window = LogWindow{static_cast<char *>(map), at, size, guard};
    return true;
}

void window_unmap(LogWindow &window) {
    if (!window.map) return;
    signals_guard_drop(window.guard);
    munmap(window.map, window.size);
    window = LogWindow{};
}

void window_ask(WindowKeeper &keeper, int fd, uint64_t at, size_t size) {
    if (!start_keeper(keeper)) return;
    std::lock_guard<std::mutex> lock(wake().lock);
    if (keeper.state != KEEPER_IDLE) return;
    keeper.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (keeper.fd < 0) return;
    keeper.at = at;
    keeper.size = size;
    keeper.state = KEEPER_ASKED;
    nudge(keeper);
}

namespace {

// The window at offset at when the keeper has it mapped and want is set:
// true with *window.  Anything else asked for is given up: a window being
// mapped is left to the keeper to let go of, one mapped is let go of here.
bool claim(WindowKeeper &keeper, bool want, uint64_t at, LogWindow *window) {
    if (keeper.started_in != long(getpid())) return false;
    LogWindow other{};
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(wake().lock);
        switch (keeper.state) {
        case KEEPER_ASKED:
            close(keeper.fd);
            keeper.state = KEEPER_IDLE;
            break;
        case KEEPER_MAPPING:
            keeper.state = KEEPER_ABANDONED;
            break;
        case KEEPER_READY:
            taken = want && keeper.ready.map && keeper.ready.at == at;
            if (taken) *window = keeper.ready;
            else other = keeper.ready;
            keeper.ready = LogWindow{};
            keeper.state = KEEPER_IDLE;
            break;
        default:
            break;
        }
    }
    window_unmap(other);
    return taken;
}

}  // namespace

bool window_take(WindowKeeper &keeper, uint64_t at, LogWindow *window) {
    return claim(keeper, true, at, window);
}

void window_retire(WindowKeeper &keeper, LogWindow window) {
    if (!window.map) return;
    if (keeper.started_in == long(getpid())) {
        std::lock_guard<std::mutex> lock(wake().lock);
        if (keeper.retired_count < KEEPER_RETIRED) {
            keeper.retired[keeper.retired_count++] = window;
            nudge(keeper);
            return;
        }
    }
    window_unmap(window);
}

void window_settle(WindowKeeper &keeper) {
    claim(keeper, false, 0, nullptr);
    if (keeper.started_in != long(getpid())) return;
    std::unique_lock<std::mutex> lock(wake().lock);
    while (keeper.state == KEEPER_ABANDONED && !signals_ending())
        wake().cv.wait_for(lock, std::chrono::milliseconds(10));
}
