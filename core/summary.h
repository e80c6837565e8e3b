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

// --check --json: the one document for an archive at path: status ("ok",
// "no-digest", "damaged", "error"), code (null or why), message (the text
// line, may be null), the signature line (may be null); returns exit_status.
int check_json(const char *path, const char *status, const char *code, const char *message, const char *signature,
               int exit_status);
