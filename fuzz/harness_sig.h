// Harness of the fuzz targets for compressed archives, signature files and
// self-extracting installers, shared with the regression replay in the unit
// tests.
//
// Input layouts:
//   zstd frame:  the bytes after a zstd frame's magic number (the harness
//                puts the magic in front), read as an archive file
//   signature:   [what] [text]: what % 3 picks the parser (0 signature,
//                1 public key, 2 secret key) for the text after it
//   sfx file:    a whole self-extracting installer file: program bytes, the
//                archive, a signature text, the 32-byte trailer
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <zstd.h>

#include "core/format.h"
#include "core/reader.h"
#include "core/sfx.h"
#include "core/signature.h"
#include "core/trust.h"

namespace fuzz {

// Decoded bytes read at most per input: a small frame may declare far more.
constexpr uint64_t FRAME_OUTPUT_MAX = 16 << 20;

// Reads the whole decoded archive, twice (the second time after a rewind, as
// the installer does for a file): both reads must give the same bytes count
// and the same verdict, and end.  A read found sound must have had whole
// frames end to end: a frame cut anywhere is damage.
inline int run_zstd_frame(const uint8_t *data, size_t size) {
    int fd = memfd_create("fuzz-frame", MFD_CLOEXEC);
    static const uint8_t MAGIC[4] = {0x28, 0xB5, 0x2F, 0xFD};
    if (fd < 0 || write(fd, MAGIC, 4) != 4 || (size > 0 && write(fd, data, size) != ssize_t(size))) abort();
    static ArchiveReader reader;
    ArchiveStream *archive = reader_attach(reader, fd, 0, UINT64_MAX);
    if (!archive->compressed || !archive->rewindable) abort();
    static uint8_t buf[64 * 1024];
    uint64_t first = 0, second = 0;
    size_t n;
    while (first < FRAME_OUTPUT_MAX && (n = reader_read(archive, buf, sizeof buf)) > 0) first += n;
    bool whole = first < FRAME_OUTPUT_MAX;
    bool damaged = reader_damage(archive) != nullptr;
    if (!reader_rewind(archive)) abort();
    while (second < FRAME_OUTPUT_MAX && (n = reader_read(archive, buf, sizeof buf)) > 0) second += n;
    // Both passes agree on the verdict, and a sound frame gives the same
    // bytes twice.  How much of a damaged frame comes out before the damage
    // shows depends on how its input arrived, so only the verdict counts there.
    bool damaged_again = reader_damage(archive) != nullptr;
    if (whole && (damaged != damaged_again || (!damaged && first != second))) abort();
    if (whole && !damaged) {
        static std::vector<uint8_t> file;
        file.assign(MAGIC, MAGIC + 4);
        file.insert(file.end(), data, data + size);
        for (size_t at = 0; at < file.size();) {
            size_t frame = ZSTD_findFrameCompressedSize(file.data() + at, file.size() - at);
            if (ZSTD_isError(frame)) abort();
            at += frame;
        }
    }
    reader_close(archive);
    return 0;
}

inline int run_signature_text(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;
    const char *why = nullptr;
    static SigSignature sig;
    static char out[SIG_FILE_MAX];
    switch (data[0] % 3) {
    case 0:
        if (sig_signature_parse(text, n, &sig, &why)) {
            // What parses formats back into a file that parses the same.
            size_t len = sig_signature_format(sig, out, sizeof out);
            static SigSignature again;
            if (len == 0 || !sig_signature_parse(out, len, &again, &why) || again.trusted_len != sig.trusted_len ||
                memcmp(again.sig, sig.sig, SIG_BYTES) != 0 || memcmp(again.trusted, sig.trusted, sig.trusted_len) != 0)
                abort();
            SigPublicKey key = {};
            memcpy(key.id, sig.id, SIG_KEY_ID_SIZE);
            uint8_t hash[SIG_HASH_SIZE] = {};
            if (sig_verify(sig, key, hash) == SIG_VALID) abort();  // no key signs for the zero key
        } else if (!why) {
            abort();
        }
        break;
    case 1: {
        SigPublicKey key;
        if (!sig_public_parse(text, n, &key, &why) && !why) abort();
        break;
    }
    default: {
        SigSecretFile file;
        if (sig_secret_parse(text, n, &file, &why)) {
            SigSecretKey key;
            // A protected key's scrypt is not run: it takes a second or more.
            if (!file.protected_) sig_secret_open(file, nullptr, 0, &key, &why);
        } else if (!why) {
            abort();
        }
        break;
    }
    }
    return 0;
}

// A file as a self-extracting installer: its trailer read, the archive it
// locates opened as the installer opens an archive file (by path), read to
// its end, and the signature it carries loaded.  A trailer that decodes
// locates exactly the bytes between the program and itself and encodes back
// to the same 32 bytes; the reader never reads past the archive into the
// signature or the trailer; no signature counts as valid without a key.
inline int run_sfx_file(const uint8_t *data, size_t size) {
    int fd = memfd_create("fuzz-sfx", MFD_CLOEXEC);
    if (fd < 0 || (size > 0 && write(fd, data, size) != ssize_t(size))) abort();
    uint64_t offset = 0, length = 0;
    uint32_t carried = 0;
    bool found = sfx_locate(fd, size, &offset, &length, &carried);
    if (found) {
        if (offset == 0 || offset + length + carried + SFX_TRAILER_SIZE != size) abort();
        unsigned char again[SFX_TRAILER_SIZE];
        sfx_trailer(again, offset, length, carried);
        if (memcmp(again, data + size - SFX_TRAILER_SIZE, SFX_TRAILER_SIZE) != 0) abort();
    }
    if (sfx_program_end(fd, size) > size) abort();

    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    static ArchiveReader reader;
    ArchiveHeader head;
    HeaderVerdict verdict;
    ArchiveStream *archive = archive_open(reader, path, &head, &verdict);
    if (!archive) abort();
    static uint8_t buf[64 * 1024];
    uint64_t total = head.got;
    size_t n;
    while (total < FRAME_OUTPUT_MAX && (n = reader_read(archive, buf, sizeof buf)) > 0) total += n;
    if (!archive->compressed && total != (found ? length : size)) abort();
    if (archive->fetched > (found ? length : size)) abort();
    reader_close(archive);

    if (found && carried > 0) {
        static const TrustKeys NONE = {};
        static SignatureCheck check;
        signature_check(fd, offset, length, SignatureSource{nullptr, offset + length, carried}, NONE, &check);
        if (check.state == SIGNATURE_VALID || check.state == SIGNATURE_INVALID) abort();
    }
    close(fd);
    return 0;
}

}  // namespace fuzz
