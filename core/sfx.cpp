// Self-extracting installers: the trailer and the archive it locates.
#include "core/sfx.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads the ELF header and then every program header; a 32-bit file, a bad magic or a
// program-header size other than Elf64_Phdr's gives 0, so the caller reports no trailing bytes.
uint64_t sfx_program_end(int fd, uint64_t file_size) {
    Elf64_Ehdr eh;
    if (pread(fd, &eh, sizeof eh, 0) != ssize_t(sizeof eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr))
        return 0;
    uint64_t end = sizeof eh;
    auto reach = [&](uint64_t offset, uint64_t size) {
        // Keeps the furthest end of any region that lies wholly inside the file; testing size
        // against file_size - offset cannot wrap the way offset + size could, so a region claiming
        // to run past the end is ignored.
        if (offset <= file_size && size <= file_size - offset && offset + size > end) end = offset + size;
    };
    reach(eh.e_phoff, uint64_t(eh.e_phnum) * eh.e_phentsize);
    reach(eh.e_shoff, uint64_t(eh.e_shnum) * eh.e_shentsize);
    // At most 256 program headers are read, however many e_phnum claims.
    for (unsigned i = 0; i < eh.e_phnum && i < 256; i++) {
        Elf64_Phdr ph;
        if (pread(fd, &ph, sizeof ph, off_t(eh.e_phoff + i * sizeof ph)) != ssize_t(sizeof ph)) return 0;
        reach(ph.p_offset, ph.p_filesz);
    }
    return end;
}

const char *sfx_find_self(SfxRecord &sfx) {
    sfx.embedded = false;
    sfx.offset = sfx.length = 0;
    sfx.path[0] = '\0';
    sfx.damage[0] = '\0';
    // readlink writes no terminator; a result that fills the buffer may be cut short, so it is
    // treated as failure.
    ssize_t n = readlink("/proc/self/exe", sfx.path, sizeof sfx.path - 1);
    if (n <= 0 || size_t(n) >= sizeof sfx.path - 1) return nullptr;
    sfx.path[n] = '\0';
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    bool found = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 sfx_locate(fd, uint64_t(st.st_size), &sfx.offset, &sfx.length);
    if (!found && S_ISREG(st.st_mode)) {
        // Bytes after the program that no trailer locates: an installer that
        // was cut short, damaged or added to, never a plain installer.
        uint64_t size = uint64_t(st.st_size);
        uint64_t end = sfx_program_end(fd, size);
        unsigned char magic[8] = {};
        // The trailer's last 8 bytes are its magic: present but unlocatable means a damaged
        // trailer rather than plain bytes after the program.
        bool marked = size >= SFX_TRAILER_SIZE && pread(fd, magic, sizeof magic, off_t(size - 8)) == 8 &&
                      (memcmp(magic, SFX_MAGIC, 8) == 0 || memcmp(magic, SFX_MAGIC_SIGNED, 8) == 0);
        if (marked)
            snprintf(sfx.damage, sizeof sfx.damage, "its trailer does not locate the archive it carries");
        else if (end > 0 && size > end)
            snprintf(sfx.damage, sizeof sfx.damage,
                     "%" PRIu64 " bytes follow the program, but no trailer locates an archive in them (cut short?)",
                     size - end);
    }
    close(fd);
    sfx.embedded = found;
    return found ? sfx.path : nullptr;
}

bool sfx_signature(SignatureCheck *check) {
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    uint64_t offset = 0, length = 0;
    uint32_t carried = 0;
    // Succeeds only when a trailer locates the archive and carried is nonzero, meaning the trailer
    // says a signature follows.
    bool found = fstat(fd, &st) == 0 && sfx_locate(fd, uint64_t(st.st_size), &offset, &length, &carried) && carried;
    if (found) {
        // With no trusted keys nothing can be verified, so SIGNATURE_UNCHECKED is the state that
        // counts here as a signature that parsed.
        static const TrustKeys NONE = {};
        signature_check(fd, offset, length, SignatureSource{nullptr, offset + length, carried}, NONE, check);
        found = check->state == SIGNATURE_UNCHECKED;
    }
    close(fd);
    return found;
}
