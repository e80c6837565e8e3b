// Self-extracting installers: the trailer and the archive it locates.
#include "core/sfx.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SfxRecord g_sfx;

namespace {

uint64_t get64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

void put64(unsigned char *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool sfx_locate(int fd, uint64_t file_size, uint64_t *offset, uint64_t *length) {
    unsigned char t[SFX_TRAILER_SIZE];
    if (file_size < SFX_TRAILER_SIZE ||
        pread(fd, t, sizeof t, off_t(file_size - SFX_TRAILER_SIZE)) != ssize_t(sizeof t) ||
        memcmp(t + 24, SFX_MAGIC, 8) != 0)
        return false;
    uint64_t at = get64(t), len = get64(t + 8);
    for (int i = 16; i < 24; i++)
        if (t[i] != 0) return false;
    // The archive lies between the program and the trailer, exactly.
    if (at == 0 || at > file_size - SFX_TRAILER_SIZE || len != file_size - SFX_TRAILER_SIZE - at) return false;
    *offset = at;
    *length = len;
    return true;
}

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

void sfx_trailer(unsigned char (&out)[SFX_TRAILER_SIZE], uint64_t offset, uint64_t length) {
    memset(out, 0, sizeof out);
    put64(out, offset);
    put64(out + 8, length);
    memcpy(out + 24, SFX_MAGIC, 8);
}

void sfx_reset() {
    g_sfx.embedded = false;
    g_sfx.offset = g_sfx.length = 0;
    g_sfx.path[0] = '\0';
}
