// A helper thread of the run (the look-ahead's worker, the log's window
// keeper): how it is started, and the lock and condition variable it sleeps
// on.  Each ThreadWake is made once with new and never destroyed: its thread
// may still wait on it while the process exits.
#pragma once

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

struct ThreadWake {
    std::mutex lock;
    std::condition_variable cv;
};

// Starts body(arg) on a detached thread with every signal blocked but the
// faults: the run's thread takes the signals, and a fault (a guarded
// mapping's SIGBUS) is the thread's own.  False when no thread can be made.
template <class T>
bool start_helper_thread(void (*body)(T *), T *arg) {
    sigset_t all, old;
    sigfillset(&all);
    for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&all, fault);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = true;
    try {
        std::thread(body, arg).detach();
    } catch (const std::system_error &) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}
