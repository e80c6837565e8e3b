// Signal handling, active in every mode (headless too).  Handlers only set a
// flag and wake a key wait through a self-pipe; what a signal asks for is
// taken here as facts, and acted on by the terminal (see signals_check in
// terminal.h).  Knows nothing of the terminal: a fatal signal gives the
// terminal back through the hook the terminal registers.
#pragma once

#include <csignal>
#include <cstddef>

// Exit status of a run ended by a hangup (SIGHUP, or the terminal gone).
constexpr int SIGNAL_STATUS_HANGUP = 129;

// Installs the handlers (once for the self-pipe and the signals ignored at
// start; the handlers again on every call).
void signals_install();
// A function a fatal signal's handler calls before the signal's default end:
// it must do only what a signal handler may (no waiting, no allocation).
void signals_on_fatal(void (*restore)());
// File descriptor that becomes readable when a signal arrives (for poll()).
int signals_wake_fd();
// How often the process went on after a stop (Ctrl+Z, SIGSTOP) so far:
// while it was stopped, anything on the disk may have changed.
unsigned long signals_continued();
// True once SIGINT, SIGTERM or SIGHUP came: the run is ending.
bool signals_ending();

// What the signals caught since the last call ask for.
struct SignalFacts {
    int exit_status;   // 130 (Ctrl+C), 143 (SIGTERM), 129 (SIGHUP), or 0
    bool suspend;      // Ctrl+Z: give the terminal back, then signals_stop
    bool repaint;      // a resume or a resize: read the size, paint afresh
    bool reenter_raw;  // with repaint: the run was resumed (the modes may be the shell's)
};
// Takes the pending signals.  The common case, called for every entry:
// nothing caught, no call made, all fields zero.
SignalFacts signals_take();
// Stops the process as Ctrl+Z's default does; returns once it is continued.
// The function given to signals_on_stop (if any) runs first.
void signals_stop();
// A function to run before the process stops for Ctrl+Z (null: none), with
// its context: what must not wait while it is stopped (held log lines).
void signals_on_stop(void (*before)(void *context), void *context);

// Shared file mappings that a store or a load may fault in (SIGBUS: the
// file was cut short from outside, or its disk failed to give a page): while
// guarded, a fault inside [start, start + len) on any thread puts anonymous
// memory over the range, so that the access lands there and the thread goes
// on, and marks the guard faulted, which the writer checks after its stores
// to end the run with an error.  Any other SIGBUS ends the run as before.
// Up to SIGNALS_GUARDS mappings at once; the SIGBUS action is taken while
// one is guarded and given back when none is.
constexpr int SIGNALS_GUARDS = 8;
// Guards [start, start + len): its guard's number, or -1 when every guard is in use.
int signals_guard_mapping(void *start, size_t len);
// Whether an access to the guarded range faulted.
bool signals_guard_faulted(int guard);
// Drops a guard (before its mapping is let go of).
void signals_guard_drop(int guard);
