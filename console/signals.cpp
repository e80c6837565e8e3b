// Signal handling: flags and a self-pipe, the handlers taken and given back,
// and the end a fatal signal's default gives.
#include "console/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// SignalState: signals caught and not yet acted on, and the self-pipe that
// wakes a key wait.  The handler only sets a flag and writes one byte.
struct SignalState {
    volatile sig_atomic_t interrupt;  // SIGINT
    volatile sig_atomic_t terminate;  // SIGTERM
    volatile sig_atomic_t hangup;     // SIGHUP
    volatile sig_atomic_t suspend;    // SIGTSTP
    volatile sig_atomic_t resumed;    // SIGCONT
    volatile sig_atomic_t resized;    // SIGWINCH
    volatile sig_atomic_t continued;  // SIGCONTs so far (the process was stopped and went on)
    volatile sig_atomic_t pending;    // any of the above since the last signals_take
    volatile sig_atomic_t ending;     // INT, TERM or HUP came: the run is ending
    int pipe_rd, pipe_wr;             // self-pipe, -1 before signals_install
    bool start_known;                 // ignored_at_start is filled
    sigset_t ignored_at_start;        // signals ignored when the program started
    void (*restore)();                // gives the terminal back in a fatal signal's handler
};
static SignalState g_signals = {0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, false, {}, nullptr};

static const int CAUGHT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};
// Signals whose default ends the process (some with a core dump): each gives
// the terminal back first, then ends the process as the default would.  Each
// is taken only where nothing else (a sanitizer's runtime, a fuzzer's alarm)
// handles it already.
static const int FATAL_SIGNALS[] = {SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGXCPU, SIGPROF,
                                    SIGPOLL, SIGPWR,  SIGSTKFLT, SIGSYS,  SIGTRAP,   SIGABRT};
static const int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

static void signals_handler(int signo) {
    int saved_errno = errno;
    switch (signo) {
    case SIGINT: g_signals.interrupt = g_signals.ending = 1; break;
    case SIGTERM: g_signals.terminate = g_signals.ending = 1; break;
    case SIGHUP: g_signals.hangup = g_signals.ending = 1; break;
    case SIGTSTP: g_signals.suspend = 1; break;
    case SIGCONT:
        // A stop asked for and not yet acted on (the run was busy reading)
        // is over: continuing must not stop it later.
        g_signals.suspend = 0;
        g_signals.resumed = 1;
        g_signals.continued = g_signals.continued + 1;
        break;
    case SIGWINCH: g_signals.resized = 1; break;
    default: break;
    }
    g_signals.pending = 1;
    if (g_signals.pipe_wr >= 0) {
        char byte = 0;
        ssize_t n = write(g_signals.pipe_wr, &byte, 1);
        (void)n;  // a full pipe already wakes the reader
    }
    errno = saved_errno;
}

// Run before a stop for Ctrl+Z (see signals_on_stop).
static void (*g_before_stop)(void *context);
static void *g_before_stop_context;

// Gives signo its default action and raises it (a handler may run this).
static void raise_default(int signo) {
    signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signo);
}

// A fatal signal: the terminal as it was found (what a signal handler may
// do: no waiting, no drawing), then the end the signal's default gives.
static void signals_fatal(int signo) {
    if (g_signals.restore) g_signals.restore();
    raise_default(signo);
}

static void signals_set(int signo, void (*handler)(int)) {
    // A signal ignored when the program started (nohup, a background job)
    // stays ignored.
    if (sigismember(&g_signals.ignored_at_start, signo)) return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigfillset(&sa.sa_mask);
    // Key waits poll the self-pipe, so no signal needs to interrupt a call.
    // Those that end the run may (a blocked archive read gives up at once);
    // suspend, resume and resize must not, or a read of an archive from a
    // pipe would come back short and the entry would look cut.
    bool ends_run = signo == SIGINT || signo == SIGTERM || signo == SIGHUP;
    sa.sa_flags = ends_run ? 0 : SA_RESTART;
    sigaction(signo, &sa, nullptr);
}

// Takes a default-fatal signal only while nothing else has claimed it: a
// handler of the program that hosts the installer (a sanitizer's runtime, a
// fuzzer's timeout alarm) stays in place, and so does an ignored signal.
static void signals_take_unclaimed(int signo) {
    struct sigaction old;
    if (sigaction(signo, nullptr, &old) == 0 && (old.sa_handler == SIG_DFL || old.sa_handler == signals_fatal))
        signals_set(signo, signals_fatal);
}

void signals_install() {
    if (g_signals.pipe_rd < 0) {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            g_signals.pipe_rd = fds[0];
            g_signals.pipe_wr = fds[1];
        }
    }
    if (!g_signals.start_known) {
        sigemptyset(&g_signals.ignored_at_start);
        for (int signo = 1; signo < NSIG; signo++) {
            struct sigaction old;
            if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                sigaddset(&g_signals.ignored_at_start, signo);
        }
        g_signals.start_known = true;
    }
    for (int signo : CAUGHT_SIGNALS) signals_set(signo, signals_handler);
    for (int signo : FATAL_SIGNALS) signals_take_unclaimed(signo);
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; signo++) signals_take_unclaimed(signo);
    for (int signo : FAULT_SIGNALS) signals_take_unclaimed(signo);
    // A file-size limit (ulimit -f) fails the write (EFBIG, reported as a
    // write error) instead of killing the run with the terminal raw.
    signal(SIGXFSZ, SIG_IGN);
}

void signals_on_fatal(void (*restore)()) {
    g_signals.restore = restore;
}

int signals_wake_fd() {
    return g_signals.pipe_rd;
}

unsigned long signals_continued() {
    return (unsigned long)g_signals.continued;
}

bool signals_ending() {
    return g_signals.ending != 0;
}

SignalFacts signals_take() {
    SignalFacts facts = {0, false, false, false};
    if (!g_signals.pending) return facts;
    g_signals.pending = 0;
    if (g_signals.pipe_rd >= 0) {
        char drain[64];
        while (read(g_signals.pipe_rd, drain, sizeof drain) > 0) {
        }
    }
    if (g_signals.interrupt) {
        g_signals.interrupt = 0;
        facts.exit_status = 130;
    } else if (g_signals.terminate) {
        g_signals.terminate = 0;
        facts.exit_status = 143;
    } else if (g_signals.hangup) {
        g_signals.hangup = 0;
        facts.exit_status = SIGNAL_STATUS_HANGUP;
    }
    if (facts.exit_status != 0) return facts;
    if (g_signals.suspend) {
        g_signals.suspend = 0;
        facts.suspend = true;
    }
    if (g_signals.resumed || g_signals.resized) {
        // A resume not caused by our own suspend (SIGSTOP from elsewhere) may
        // find the terminal in the shell's modes.
        facts.repaint = true;
        facts.reenter_raw = g_signals.resumed != 0;
        g_signals.resumed = 0;
        g_signals.resized = 0;
    }
    return facts;
}

void signals_on_stop(void (*before)(void *context), void *context) {
    g_before_stop = before;
    g_before_stop_context = context;
}

void signals_stop() {
    if (g_before_stop) g_before_stop(g_before_stop_context);
    raise_default(SIGTSTP);
    // Stopped here until SIGCONT.
    signals_set(SIGTSTP, signals_handler);
    g_signals.resumed = 0;
}

// The guarded mappings (a null start: a free guard), and the SIGBUS action
// in place before the guards took the signal.  The handler reads the table
// as it is at the fault; a guard's fields are set before its start, and its
// start is cleared before anything else changes.
namespace {
struct Guard {
    std::atomic<char *> start;
    std::atomic<size_t> len;
    std::atomic<int> faulted;
    bool used;  // claimed (under the lock)
};
struct {
    Guard guards[SIGNALS_GUARDS];
    int used;
    std::atomic<bool> taken;
    struct sigaction before;
} g_guard;
// Claims and drops come from the run's thread and the log's window keeper.
std::mutex &guard_lock() {
    static std::mutex *const made = new std::mutex;
    return *made;
}
}  // namespace

static void guard_handler(int, siginfo_t *info, void *) {
    char *addr = static_cast<char *>(info->si_addr);
    for (Guard &guard : g_guard.guards) {
        char *start = guard.start.load(std::memory_order_acquire);
        size_t len = guard.len.load(std::memory_order_relaxed);
        if (info->si_code <= 0 || !start || addr < start || addr >= start + len) continue;
        // The faulting access is made again on return, into this memory.
        int saved_errno = errno;
        void *anon = mmap(start, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = saved_errno;
        if (anon == MAP_FAILED) break;
        guard.faulted.store(1, std::memory_order_relaxed);
        return;
    }
    // Not a guarded mapping's: the action before the guard, which a fault
    // meets when its instruction runs again (a sent signal is sent again).
    sigaction(SIGBUS, &g_guard.before, nullptr);
    g_guard.taken.store(false);
    if (info->si_code <= 0) raise(SIGBUS);
}

int signals_guard_mapping(void *start, size_t len) {
    std::lock_guard<std::mutex> lock(guard_lock());
    int found = -1;
    for (int i = 0; i < SIGNALS_GUARDS && found < 0; i++)
        if (!g_guard.guards[i].used) found = i;
    if (found < 0) return -1;
    if (!g_guard.taken.load()) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = guard_handler;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigfillset(&sa.sa_mask);
        sigdelset(&sa.sa_mask, SIGBUS);
        if (sigaction(SIGBUS, &sa, &g_guard.before) != 0) return -1;
        g_guard.taken.store(true);
    }
    Guard &guard = g_guard.guards[found];
    guard.used = true;
    g_guard.used++;
    guard.len.store(len, std::memory_order_relaxed);
    guard.faulted.store(0, std::memory_order_relaxed);
    guard.start.store(static_cast<char *>(start), std::memory_order_release);
    return found;
}

bool signals_guard_faulted(int guard) {
    return guard >= 0 && guard < SIGNALS_GUARDS && g_guard.guards[guard].faulted.load(std::memory_order_relaxed) != 0;
}

void signals_guard_drop(int guard) {
    if (guard < 0 || guard >= SIGNALS_GUARDS) return;
    std::lock_guard<std::mutex> lock(guard_lock());
    Guard &slot = g_guard.guards[guard];
    if (!slot.used) return;
    slot.start.store(nullptr, std::memory_order_release);
    slot.used = false;
    if (--g_guard.used == 0 && g_guard.taken.load()) {
        sigaction(SIGBUS, &g_guard.before, nullptr);
        g_guard.taken.store(false);
    }
}
