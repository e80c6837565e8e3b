// Plans: what an install would do, path by path, with nothing written.
#include "core/plan.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "console/console.h"
#include "core/install_log.h"
#include "core/upgrade.h"

namespace {

// Indexed by PlanAction, so the order must match the enum's; PLAN_NONE has no name and is never
// counted or printed.
const char *const ACTION_NAMES[PLAN_ACTIONS] = {"mkdir",       "create", "replace", "unchanged",
                                                "keep-edited", "remove", "blocked"};

// The table of settled paths: a directory by its host path, a file by its
// path as the log writes it, each with a letter of its own in front.
uint32_t hash_of(const char *key) {
    // 32-bit FNV-1a over the key's bytes; slot_of mixes the kind letter in afterwards.
    uint32_t h = 2166136261u;
    for (const char *p = key; *p; p++) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    return h;
}

// Linear probing from the hash: returns the slot holding kind+path, or the first free slot (0)
// where it would go. The loop always ends because remember stops inserting once three quarters of
// the slots are taken. Each slot holds an offset into names plus one, and each name there is the
// kind letter followed by the path and its NUL, so 'd' and 'f' entries for the same text never
// match each other.
uint32_t *slot_of(PlanRun &plan, char kind, const char *path) {
    uint32_t h = hash_of(path) ^ static_cast<unsigned char>(kind);
    for (uint32_t i = h % PLAN_SLOTS;; i = (i + 1) % PLAN_SLOTS) {
        uint32_t at = plan.slots[i];
        if (at == 0) return &plan.slots[i];
        const char *name = plan.names + at - 1;
        if (name[0] == kind && strcmp(name + 1, path) == 0) return &plan.slots[i];
    }
}

bool known(PlanRun &plan, char kind, const char *path) {
    return *slot_of(plan, kind, path) != 0;
}

// A name already held is left alone, so a path settled twice takes one entry. Example: 'f' with
// "a/b" takes len 5 bytes: the letter, three characters and the NUL; its slot gets the old
// names_len plus one.
void remember(PlanRun &plan, char kind, const char *path) {
    uint32_t *slot = slot_of(plan, kind, path);
    if (*slot != 0) return;
    size_t len = strlen(path) + 2;
    // Checked before inserting, so used never passes PLAN_SLOTS / 4 * 3 (49152) and the probe in
    // slot_of always finds a free slot.
    if (plan.used >= PLAN_SLOTS / 4 * 3 || plan.names_len + len > sizeof plan.names)
        console_fail("too many paths for a plan (at most %u, or %zu bytes of names)", PLAN_SLOTS / 4 * 3,
                     sizeof plan.names);
    plan.names[plan.names_len] = kind;
    memcpy(plan.names + plan.names_len + 1, path, len - 1);
    *slot = uint32_t(plan.names_len + 1);
    plan.names_len += len;
    plan.used++;
}

// Prints the document's head once, leaving the object and its paths array open for tell to add to
// and plan_end to close. A null archive path is written as an empty string; the replace handler
// turns bytes that are not UTF-8 into replacement characters instead of throwing.
void open_doc(PlanRun &plan, const char *archive_path) {
    if (!plan.json || plan.doc_open) return;
    nlohmann::json head = archive_path ? nlohmann::json(archive_path) : nlohmann::json("");
    printf("{\"command\": \"plan\", \"archive\": %s, \"paths\": [",
           head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    plan.doc_open = true;
    plan.first_path = true;
}

// One path's line (or object): shown is the path as the log writes it.
void tell(PlanRun &plan, PlanAction action, const char *shown, const char *note) {
    // Counted in both modes, since plan_end reports the counts either way.
    plan.counts[action]++;
    if (plan.json) {
        nlohmann::json path = {{"action", ACTION_NAMES[action]},
                               {"kind", action == PLAN_MKDIR ? "dir" : "file"},
                               {"path", shown},
                               {"note", nullptr}};
        // Without a note the field stays JSON null rather than being left out.
        if (note) path["note"] = note;
        printf("%s%s", plan.first_path ? "" : ", ",
               path.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        plan.first_path = false;
        return;
    }
    // Room for a shown path (up to PATH_MAX * 4), the action name and the longest note; snprintf
    // cuts anything longer.
    char line[PATH_MAX * 4 + 256];
    snprintf(line, sizeof line, "%s %s%s%s", ACTION_NAMES[action], shown, note ? ": " : "", note ? note : "");
    console_print_line(line);
}

// An installer path as the log writes it (absolute, without links), or, for
// a path through a link, absolute as it is named.
void shown_path(const char *installer_path, char *out, size_t size, bool literal = false) {
    // When console_host_path cannot map the installer path, that path is escaped as given. With
    // literal set, a relative host path gets the working directory in front, so it becomes
    // absolute without resolving the links in it.
    char host[PATH_MAX], absolute[PATH_MAX * 2];
    if (!console_host_path(installer_path, host, sizeof host)) {
        install_log_escape(installer_path, out, size);
    } else if (!literal) {
        install_log_path(host, out, size);
    } else {
        char cwd[PATH_MAX];
        if (host[0] == '/' || !getcwd(cwd, sizeof cwd)) snprintf(absolute, sizeof absolute, "%s", host);
        else snprintf(absolute, sizeof absolute, "%s/%s", cwd, host);
        install_log_escape(absolute, out, size);
    }
}

// The host path's directory part (out: room PATH_MAX): "." for a name alone.
void parent_of(const char *host, char *out) {
    // Trailing slashes go first, so "/a/b/" gives "/a", "/x" gives "/", "/" stays "/", and "name"
    // gives ".".
    snprintf(out, PATH_MAX, "%s", host);
    size_t len = strlen(out);
    while (len > 1 && out[len - 1] == '/') out[--len] = '\0';
    char *slash = strrchr(out, '/');
    if (!slash) snprintf(out, PATH_MAX, ".");
    else if (slash == out) out[1] = '\0';
    else *slash = '\0';
}

// Asked by the console for each directory the run would make: it can be
// made when its parent is there (a directory the caller may write in) or
// would be made itself.
bool would_make(void *context, const char *host) {
    // Registered by plan_begin through console_dry_dirs. A directory already settled answers true
    // without a second mkdir line.
    PlanRun &plan = *static_cast<PlanRun *>(context);
    if (known(plan, 'd', host)) return true;
    char parent[PATH_MAX];
    parent_of(host, parent);
    struct stat st;
    // A parent that exists must be a directory the caller can write and search; a missing one
    // passes only if this plan would make it. The ENOTDIR set here is left for the caller to read
    // in errno.
    if (stat(parent, &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        if (access(parent, W_OK | X_OK) != 0) return false;
    } else if (!known(plan, 'd', parent)) {
        return false;
    }
    // Remembered before the line is told, so children asked about later find this directory as a
    // parent the plan would make.
    remember(plan, 'd', host);
    char shown[PATH_MAX * 4];
    install_log_path(host, shown, sizeof shown);
    tell(plan, PLAN_MKDIR, shown, nullptr);
    return true;
}

// What is at a path other than a regular file, for the note.
constexpr char LINK_AMONG_DIRS[] = "a symbolic link among its directories";

// Callers test for a directory before they call this, so no directory phrase is needed; any other
// mode falls to the last phrase.
const char *kind_of(mode_t mode) {
    return S_ISLNK(mode) ? "a symbolic link is there" : S_ISFIFO(mode) ? "a FIFO is there"
           : S_ISSOCK(mode)                              ? "a socket is there"
           : S_ISCHR(mode) || S_ISBLK(mode)              ? "a device is there"
                                                         : "a file that cannot be read is there";
}

}  // namespace

void plan_reset(PlanRun &plan) {
    // Unregisters would_make, which holds a pointer to this plan.
    if (plan.on) console_dry_dirs(nullptr, nullptr);
    plan.on = false;
    plan.json = false;
    plan.doc_open = false;
    memset(plan.counts, 0, sizeof plan.counts);
    plan.pending = PLAN_NONE;
    plan.note = nullptr;
    // Only the slots a plan filled are cleared.
    if (plan.used > 0) memset(plan.slots, 0, sizeof plan.slots);
    plan.used = 0;
    plan.names_len = 0;
}

void plan_begin(PlanRun &plan, bool json, const char *archive_path) {
    plan.on = true;
    plan.json = json;
    // The console is redirected before anything is printed, so from here on no directory is made.
    console_dry_dirs(would_make, &plan);
    open_doc(plan, archive_path);
}

PlanAction plan_target(PlanRun &plan, const char *path, struct stat *st, int *old) {
    *old = -1;
    plan.note = nullptr;
    char shown[PATH_MAX * 4];
    shown_path(path, shown, sizeof shown);
    bool writable;
    TargetProbe probe = console_probe_target(path, st, old, &writable);
    // A name this run writes twice: the second time replaces the first.
    bool again = known(plan, 'f', shown);
    remember(plan, 'f', shown);
    PlanAction action = PLAN_BLOCKED;
    switch (probe) {
    case PROBE_FILE:
        action = writable ? PLAN_REPLACE : PLAN_BLOCKED;
        if (!writable) plan.note = "no permission to replace it in its directory";
        // A second write would replace what this run wrote first, so the file on disk now is not
        // compared: the descriptor is closed and *old becomes -1.
        if (again && writable) {
            close(*old);
            *old = -1;
        }
        break;
    case PROBE_OTHER:
        if (S_ISDIR(st->st_mode)) {
            plan.note = "a directory is there";
        } else if (!writable) {
            plan.note = "no permission to replace it in its directory";
        } else {
            action = PLAN_REPLACE;
            plan.note = kind_of(st->st_mode);
        }
        break;
    case PROBE_NONE:
        // An earlier write of this run would already have created it, so the second one is a
        // replace.
        action = again ? PLAN_REPLACE : writable ? PLAN_CREATE : PLAN_BLOCKED;
        if (action == PLAN_BLOCKED) plan.note = "no permission to create it in its directory";
        break;
    case PROBE_NO_DIR: {
        char host[PATH_MAX], parent[PATH_MAX] = "";
        if (console_host_path(path, host, sizeof host)) parent_of(host, parent);
        // Without a host path the parent stays empty and the target is blocked.
        bool made = parent[0] && known(plan, 'd', parent);
        action = !made ? PLAN_BLOCKED : again ? PLAN_REPLACE : PLAN_CREATE;
        if (!made) plan.note = "its directory is not there and would not be made";
        break;
    }
    case PROBE_LINK_DIR:
        plan.note = LINK_AMONG_DIRS;
        break;
    case PROBE_ARCHIVE:
        plan.note = "it is the archive being installed";
        break;
    case PROBE_ERROR:
        plan.note = errno == ENAMETOOLONG ? "its name is too long" : strerror(errno);
        break;
    }
    // Kept in pending for plan_target_done, which prints the line once the comparison is known.
    return plan.pending = action;
}

void plan_target_done(PlanRun &plan, const char *path, bool unchanged) {
    // Unchanged overrides the pending action and drops its note; with nothing pending (PLAN_NONE)
    // no line is printed.
    PlanAction action = unchanged ? PLAN_UNCHANGED : plan.pending;
    plan.pending = PLAN_NONE;
    if (action == PLAN_NONE) return;
    char shown[PATH_MAX * 4];
    // Compared by pointer: only the LINK_AMONG_DIRS note makes the path shown as named, through
    // the link.
    shown_path(path, shown, sizeof shown, plan.note == LINK_AMONG_DIRS);
    tell(plan, action, shown, unchanged ? nullptr : plan.note);
}

void plan_name_refused(PlanRun &plan, const char *path, size_t len, const char *why) {
    char name[PATH_MAX];
    // Takes len bytes of the name and ends them with a NUL, cut to PATH_MAX - 1.
    snprintf(name, sizeof name, "%.*s", int(len), path);
    char shown[PATH_MAX * 4];
    shown_path(name, shown, sizeof shown);
    tell(plan, PLAN_BLOCKED, shown, why);
}

void plan_kept(PlanRun &plan, const char *path) {
    char shown[PATH_MAX * 4];
    shown_path(path, shown, sizeof shown);
    // Remembered, so a later write of the same name counts as a second one and plan_dropped's
    // known-file check answers true for it.
    remember(plan, 'f', shown);  // the product's still
    tell(plan, PLAN_KEEP_EDITED, shown, "changed since the earlier install; the new version goes beside it");
}

void plan_whole_file(PlanRun &plan, const char *path, const char *data, size_t len) {
    // Written by a rename in its directory, which is the user's (links in
    // it followed): what is at the name itself is replaced, never followed.
    char host[PATH_MAX], shown[PATH_MAX * 4], parent[PATH_MAX];
    shown_path(path, shown, sizeof shown);
    remember(plan, 'f', shown);
    // Matching contents need no permission checks: the line is unchanged.
    if (console_file_holds(path, data, len)) {
        tell(plan, PLAN_UNCHANGED, shown, nullptr);
        return;
    }
    struct stat st;
    bool there = console_host_path(path, host, sizeof host) && lstat(host, &st) == 0;
    parent_of(host, parent);
    const char *note = there && !S_ISREG(st.st_mode) ? kind_of(st.st_mode) : nullptr;
    PlanAction action = there ? PLAN_REPLACE : PLAN_CREATE;
    if (there && S_ISDIR(st.st_mode)) {
        action = PLAN_BLOCKED;
        note = "a directory is there";
    } else if (access(parent, W_OK | X_OK) != 0 && !known(plan, 'd', parent)) {
        action = PLAN_BLOCKED;
        note = errno == ENOENT ? "its directory is not there and would not be made" : "no permission to write in its directory";
    }
    tell(plan, action, shown, note);
}

void plan_dropped(PlanRun &plan, UpgradeRun &upgrade) {
    // The first callback tells upgrade_dropped whether this run writes a log-escaped name; the
    // second reports each dropped file, as keep-edited with a note when the user changed it, else
    // as remove.
    upgrade_dropped(
        upgrade, [](void *context, const char *escaped) { return known(*static_cast<PlanRun *>(context), 'f', escaped); },
        [](void *context, const char *path, bool changed) {
            char shown[PATH_MAX * 4];
            install_log_escape(path, shown, sizeof shown);
            tell(*static_cast<PlanRun *>(context), changed ? PLAN_KEEP_EDITED : PLAN_REMOVE, shown,
                 changed ? "changed since the earlier install, and no longer part of it" : nullptr);
        },
        &plan);
}

int plan_end(PlanRun &plan, const char *archive_path, int status, const char *code) {
    uint32_t blocked = plan.counts[PLAN_BLOCKED];
    // Taken before a blocked path can turn status into 1, so the text summary appears only for a
    // run that ended with status 0 by itself.
    bool through = status == 0;
    if (status == 0 && blocked > 0) {
        status = 1;
        code = "blocked";
        // Example: two blocked paths print "2 paths blocked" and the run exits 1 with code
        // "blocked".
        fprintf(stderr, "tarvik-install: the install would stop: %u path%s blocked\n", blocked, blocked == 1 ? "" : "s");
    }
    if (!plan.json) {
        char line[256];
        // With the first item's empty separator the line reads "Plan: 3 mkdir, 5 create, ...".
        int n = snprintf(line, sizeof line, "Plan:");
        for (int i = 0; i < PLAN_ACTIONS; i++)
            n += snprintf(line + n, sizeof line - size_t(n), "%s %u %s", i ? "," : "", plan.counts[i], ACTION_NAMES[i]);
        if (through) console_print_line(line);
        return status;
    }
    // Prints the head only if it is not out yet.
    open_doc(plan, archive_path);
    nlohmann::json counts = nlohmann::json::object();
    for (int i = 0; i < PLAN_ACTIONS; i++) counts[ACTION_NAMES[i]] = plan.counts[i];
    nlohmann::json tail = {{"counts", counts},
                           {"exit", status},
                           {"status", status == 0       ? "ok"
                                      : blocked > 0 && code && strcmp(code, "blocked") == 0 ? "blocked"
                                      : status == 1     ? "error"
                                                        : "interrupted"},
                           {"code", nullptr}};
    if (code) tail["code"] = code;
    // Skipping the tail's opening brace puts its fields in the outer object, right after the
    // closed paths array.
    std::string text = tail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The tail object's fields follow the paths in the one document.
    printf("], %s\n", text.c_str() + 1);
    fflush(stdout);
    return status;
}
