// Self-extracting installers: the trailer and the archive it locates.
#include "core/sfx.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SfxRecord g_sfx;

const char *sfx_find_self() {
    sfx_reset();
    ssize_t n = readlink("/proc/self/exe", g_sfx.path, sizeof g_sfx.path - 1);
    if (n <= 0 || size_t(n) >= sizeof g_sfx.path - 1) return nullptr;
    g_sfx.path[n] = '\0';
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    bool found = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 sfx_locate(fd, uint64_t(st.st_size), &g_sfx.offset, &g_sfx.length);
    close(fd);
    g_sfx.embedded = found;
    return found ? g_sfx.path : nullptr;
}

void sfx_reset() {
    g_sfx.embedded = false;
    g_sfx.offset = g_sfx.length = 0;
    g_sfx.path[0] = '\0';
}
