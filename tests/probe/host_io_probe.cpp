// A small program that drives the host I/O module, for tests that preload the
// fault-injection shim into it:
//   host-io-probe write FILE SIZE         host_write_all of SIZE bytes into a new FILE
//   host-io-probe replace FILE SIZE MODE  host_replace_file with SIZE bytes, MODE in octal
// The bytes are i * 7 + 3 (mod 256) at offset i.  Prints the bytes written or
// the error; exits 0 when the call succeeded, 1 when it failed, 2 on misuse.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "console/host_io.h"

static char g_data[1 << 20];

int main(int argc, char **argv) {
    if (argc < 4) return 2;
    size_t size = strtoul(argv[3], nullptr, 10);
    if (size > sizeof g_data) return 2;
    for (size_t i = 0; i < size; i++) g_data[i] = char(i * 7 + 3);
    if (strcmp(argv[1], "write") == 0) {
        int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return 2;
        size_t written = 0;
        bool ok = host_write_all(fd, g_data, size, &written);
        int err = errno;
        close(fd);
        printf("written %zu\n", written);
        if (!ok) printf("error %s\n", strerror(err));
        return ok ? 0 : 1;
    }
    if (strcmp(argv[1], "replace") == 0 && argc == 5) {
        int err = host_replace_file(argv[2], g_data, size, mode_t(strtoul(argv[4], nullptr, 8)));
        if (err != 0) printf("error %s\n", strerror(err));
        return err == 0 ? 0 : 1;
    }
    return 2;
}
