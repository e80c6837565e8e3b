// tarvik-pack --sfx: the self-extracting installer's writer.
#include "tools/sfx_pack.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/host_io.h"
#include "core/format.h"
#include "tools/temp_files.h"

namespace {

// Appends the whole of the file at path to out; false with errno set.
bool append_file(int out, const std::string &path, uint64_t *copied) {
    // Copies the file in 256 KiB reads through one static buffer, shared by every call and kept
    // off the stack, and counts the bytes in *copied; sfx_write puts that count into the trailer.
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    static char buf[256 * 1024];
    bool ok = true;
    *copied = 0;
    for (;;) {
        ssize_t got = read(in, buf, sizeof buf);
        // An interrupted read is retried; a read of 0 is end of file and ends the copy with
        // success, while a negative one fails with read's errno.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = host_write_all(out, buf, size_t(got));
        if (!ok) break;
        *copied += uint64_t(got);
    }
    // close() may change errno, so it is saved and put back for the caller, which reports the
    // failed read or write with strerror(errno).
    int saved = errno;
    close(in);
    errno = saved;
    return ok;
}

// The stub must be a program and carry no archive already.
bool stub_usable(const std::string &stub, std::string &error) {
    int fd = open(stub.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the installer stub " + stub + ": " + strerror(errno) +
                " (build it, or name one with --stub FILE)";
        return false;
    }
    char magic[4] = {};
    struct stat st;
    uint64_t offset, length;
    // A program here is a regular file whose first four bytes are the ELF magic; pread reads them
    // without moving the file offset.
    bool program = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd, magic, 4, 0) == 4 &&
                   memcmp(magic, "\x7F" "ELF", 4) == 0;
    // sfx_locate is tried only on a program, with the file's full size, to see whether a trailer
    // already sits at its end.
    bool carries = program && sfx_locate(fd, uint64_t(st.st_size), &offset, &length);
    close(fd);
    if (!program) error = "the installer stub " + stub + " is not a program";
    else if (carries) error = "the installer stub " + stub + " already carries an archive";
    return program && !carries;
}

}  // namespace

std::string sfx_default_stub() {
    char self[4096];
    // readlink writes no terminating NUL, so only its returned length n is used; when the link
    // cannot be read, the bare stub name is returned.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return SFX_STUB_NAME;
    std::string dir(self, size_t(n));
    // Everything after the last slash is cut off, keeping the slash: "/opt/t/bin/tarvik-pack"
    // becomes "/opt/t/bin/", and the result is "/opt/t/bin/tarvik-sfx-stub".
    dir.erase(dir.rfind('/') + 1);
    return dir + SFX_STUB_NAME;
}

bool sfx_write(const std::string &stub, const std::string &archive, const std::string &output, std::string &error,
               const std::string &signature) {
    if (!stub_usable(stub, error)) return false;
    // Setting the umask to 0 and straight back reads it without changing it; with umask 022 the
    // output gets 0777 & ~022 = 0755.
    mode_t mask = umask(0);
    umask(mask);
    static HostReplace file;
    int err = temp_open(&file, output.c_str(), 0777 & ~mask);
    if (err != 0) {
        error = "cannot write beside " + output + ": " + strerror(err);
        return false;
    }
    int out = file.fd;
    uint64_t stub_size = 0, archive_size = 0;
    // If the stub copy fails, its own message is kept, and the archive is then skipped because ok
    // is false.
    bool ok = append_file(out, stub, &stub_size);
    if (!ok) error = "cannot copy the installer stub " + stub + ": " + strerror(errno);
    ok = ok && append_file(out, archive, &archive_size);
    // error is still empty only when the archive copy was the step that failed.
    if (!ok && error.empty()) error = "cannot write " + output + ": " + strerror(errno);
    unsigned char trailer[SFX_TRAILER_SIZE];
    // The trailer is built from the byte counts the two copies measured, whether or not they
    // succeeded; it is written only on success.
    sfx_trailer(trailer, stub_size, archive_size, uint32_t(signature.size()));
    // The order on disk is stub, archive, signature, trailer; an empty signature writes nothing
    // and records size 0.
    if (ok && !host_write_all(out, signature.data(), signature.size())) {
        ok = false;
        error = "cannot write " + output + ": " + strerror(errno);
    }
    if (ok && !host_write_all(out, trailer, sizeof trailer)) {
        ok = false;
        error = "cannot write " + output + ": " + strerror(errno);
    }
    if (ok && (err = temp_commit(&file)) != 0) {
        ok = false;
        error = "cannot write " + output + ": " + strerror(err);
    }
    // Reached on every path, after a commit as after a failure.
    temp_abandon(&file);
    return ok;
}
