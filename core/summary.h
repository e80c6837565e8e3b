// --json with an install: one JSON document on standard output at the end
// of the run, with its counts, its status and its error's code.  It listens
// to the run's events for the error (and hands each on to the next
// listener, the --status-fd lines when both are asked for).
#pragma once

#include "core/events.h"
#include "core/target.h"

// RunSummary: the error's code once one is reported, and who hears the events after it.
struct RunSummary {
    const char *code;
    EventTap next;
};

// The tap that keeps the error for the summary, then gives every event to next.
EventTap summary_tap(RunSummary &summary, const EventTap &next);
// Prints the document for a run of archive_path that ended with status.
void summary_print(const RunSummary &summary, const char *archive_path, int status, const TargetTally &tally);
