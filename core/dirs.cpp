// First-level directories made in this run.
#include "core/dirs.h"

#include <cstring>

#include "console/console.h"

void made_dirs_reset(MadeDirs &dirs) {
    dirs.count = 0;
    dirs.next = 0;
}

void made_dirs_create(MadeDirs &d, const char *path, size_t len) {
    for (size_t i = 0; i < d.count; i++)
        if (d.lens[i] == len && memcmp(d.paths[i], path, len) == 0) return;
    // Only a directory that is there afterwards is remembered: one that could
    // not be made is tried again for the next entry, as it always was.
    if (!DosCreateDir(path) || len >= MADE_DIR_SIZE) return;
    memcpy(d.paths[d.next], path, len);
    d.paths[d.next][len] = '\0';
    d.lens[d.next] = len;
    d.next = (d.next + 1) % MADE_DIRS_LIMIT;
    if (d.count < MADE_DIRS_LIMIT) d.count++;
}
