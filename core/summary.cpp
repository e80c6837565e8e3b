// --json with an install: the final summary.
#include "core/summary.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

void take(void *context, const RunEvent &event) {
    RunSummary &summary = *static_cast<RunSummary *>(context);
    // Only the first error's code is kept; the pointer is stored, not copied, so its text must
    // outlive summary_print.
    if (event.kind == EVENT_ERROR && !summary.code) summary.code = event.text;
    // Every event goes on to next, whether or not it was an error.
    event_give(summary.next, event);
}

}  // namespace

EventTap summary_tap(RunSummary &summary, const EventTap &next) {
    summary.code = nullptr;
    summary.next = next;
    return EventTap{take, &summary};
}

void summary_print(const RunSummary &summary, const char *archive_path, int status, const TargetTally &tally) {
    // Status 0 maps to ok, 1 to error and any other to interrupted; code stays null when no error
    // was reported.
    nlohmann::json doc = {
        {"command", "install"},
        {"archive", archive_path ? archive_path : ""},
        {"written", tally.written},
        {"unchanged", tally.unchanged},
        {"kept", tally.kept},
        {"exit", status},
        {"status", status == 0 ? "ok" : status == 1 ? "error" : "interrupted"},
        {"code", nullptr},
    };
    if (summary.code) doc["code"] = summary.code;
    // Indent -1 prints one line; the replace handler substitutes invalid UTF-8 in paths or codes
    // instead of throwing.
    printf("%s\n", doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

int check_json(const char *path, const char *status, const char *code, const char *message, const char *signature,
               int exit_status) {
    // Fields given as null pointers stay JSON null rather than empty strings.
    nlohmann::json doc = {{"command", "check"}, {"archive", path},   {"status", status},
                          {"code", nullptr},    {"message", nullptr}, {"signature", nullptr},
                          {"exit", exit_status}};
    if (code) doc["code"] = code;
    if (message) doc["message"] = message;
    if (signature) doc["signature"] = signature;
    printf("%s\n", doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return exit_status;
}
