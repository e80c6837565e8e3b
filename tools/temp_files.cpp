// Temporary files of tarvik-pack.
#include "tools/temp_files.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

// The files not yet renamed: a record is put in its slot before its file is
// made (host_replace_open empties its name first), so a signal between the
// two finds it; a null slot is free.  At most three at once: an sfx's
// archive, its compressed form and the sfx itself.
constexpr int TEMP_SLOTS = 4;
HostReplace *volatile g_slots[TEMP_SLOTS];
bool g_catching;

void on_signal(int sig) {
    for (HostReplace *r : g_slots)
        if (r && r->temp[0]) unlinkat(r->dir, r->temp, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

void forget(HostReplace *r) {
    for (HostReplace *volatile &slot : g_slots)
        if (slot == r) slot = nullptr;
}

}  // namespace

int temp_open(HostReplace *r, const char *path, mode_t mode) {
    if (!g_catching) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, on_signal);
        g_catching = true;
    }
    r->temp[0] = '\0';
    HostReplace *volatile *free_slot = nullptr;
    for (HostReplace *volatile &slot : g_slots)
        if (!slot && !free_slot) free_slot = &slot;
    if (!free_slot) return EMFILE;
    *free_slot = r;
    int err = host_replace_open(r, AT_FDCWD, path, mode);
    if (err != 0) forget(r);
    return err;
}

int temp_commit(HostReplace *r) {
    int err = host_replace_commit(r);
    forget(r);
    return err;
}

void temp_abandon(HostReplace *r) {
    host_replace_abandon(r);
    forget(r);
}
