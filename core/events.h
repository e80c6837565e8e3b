// Run events: what an install does, as it happens, for a listener outside
// the installer (a front end reading --status-fd).  The listener is chosen
// once, before the archive is opened; without one the driver's calls go
// nowhere and format nothing.
#pragma once

#include <cstdint>

enum RunEventKind {
    EVENT_START,     // an entry's file is about to be written: path, bytes (the entry's size)
    EVENT_DONE,      // it was closed whole: path, bytes
    EVENT_PERCENT,   // progress through the archive: percent
    EVENT_QUESTION,  // a question asks for a value: name (its variable)
    EVENT_ERROR,     // the run ends with an error: code, path (the target, may be empty)
    EVENT_END,       // the run ended: status (its exit status)
};

struct RunEvent {
    RunEventKind kind;
    const char *path;  // installer path (EVENT_START, EVENT_DONE, EVENT_ERROR)
    uint64_t bytes;
    int number;        // percent or exit status
    const char *text;  // question name or error code
};

// EventTap: a function and its context, or none (take null).
struct EventTap {
    void (*take)(void *context, const RunEvent &event);
    void *context;
};

inline void event_give(const EventTap &tap, const RunEvent &event) {
    if (tap.take) tap.take(tap.context, event);
}
