// Temporary files of tarvik-pack.
#include "tools/temp_files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

// The files not yet renamed: a name is put in its slot before the file is
// made, so a signal between the two finds it; an empty slot is free.  At most
// three at once: an sfx's archive, its build file and the sfx itself.
constexpr int TEMP_SLOTS = 4;
constexpr size_t TEMP_NAME_SIZE = 4096;
char g_slots[TEMP_SLOTS][TEMP_NAME_SIZE];

void on_signal(int sig) {
    for (char *slot : g_slots)
        if (slot[0]) unlink(slot);
    signal(sig, SIG_DFL);
    raise(sig);
}

char *slot_of(const char *path) {
    for (char *slot : g_slots)
        if (slot[0] && strcmp(slot, path) == 0) return slot;
    return nullptr;
}

}  // namespace

int temp_create(char *templ) {
    size_t len = strlen(templ);
    char *slot = nullptr;
    for (char *s : g_slots)
        if (!s[0]) {
            slot = s;
            break;
        }
    if (!slot || len >= TEMP_NAME_SIZE) {
        errno = slot ? ENAMETOOLONG : EMFILE;
        return -1;
    }
    memcpy(slot, templ, len + 1);
    int fd = mkostemp(slot, O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        slot[0] = '\0';
        errno = err;
        return -1;
    }
    memcpy(templ, slot, len + 1);
    return fd;
}

void temp_forget(const char *path) {
    if (char *slot = slot_of(path)) slot[0] = '\0';
}

void temp_remove(const char *path) {
    if (char *slot = slot_of(path)) {
        unlink(slot);
        slot[0] = '\0';
    }
}

void temp_remove_all() {
    for (char *slot : g_slots)
        if (slot[0]) {
            unlink(slot);
            slot[0] = '\0';
        }
}

void temp_catch_signals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, on_signal);
}
