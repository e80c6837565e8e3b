// Archive digest: the header field and the checks against it.
#include "core/digest.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

DigestRecord g_digest;

namespace {

// The buffer checks read into.
unsigned char g_check_block[DIGEST_READ_BLOCK];

constexpr size_t MARKER_AT = 0, VERSION_AT = 4, LENGTH_AT = 8, DIGEST_AT = 16;  // within the field
constexpr size_t ZERO_AT[] = {5, 6, 7, 32, 33, 34, 35, 36, 37, 38, 39};          // zero in version 1

DigestResult compare(const DigestField &field, uint64_t count) {
    if (count < field.length) return DIGEST_CUT;
    if (count > field.length) return DIGEST_LONG;
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&g_digest.state));
    return memcmp(canonical.digest, field.digest, DIGEST_SIZE) == 0 ? DIGEST_MATCH : DIGEST_MISMATCH;
}

// Writes the 40-byte field.
void fill_field(unsigned char *f, uint64_t length, XXH128_hash_t hash) {
    memset(f, 0, 40);
    memcpy(f + MARKER_AT, DIGEST_MARKER, 4);
    f[VERSION_AT] = DIGEST_VERSION;
    for (int i = 0; i < 8; i++) f[LENGTH_AT + i] = uint8_t(length >> (8 * i));
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    memcpy(f + DIGEST_AT, canonical.digest, DIGEST_SIZE);
}

}  // namespace

DigestField digest_parse(const unsigned char *header) {
    const unsigned char *f = header + DIGEST_FIELD_OFFSET;
    DigestField field{};
    int same = 0;
    for (int i = 0; i < 4; i++) same += f[MARKER_AT + i] == uint8_t(DIGEST_MARKER[i]);
    if (same < 3) return field;
    field.version = f[VERSION_AT];
    for (int i = 7; i >= 0; i--) field.length = field.length << 8 | f[LENGTH_AT + i];
    memcpy(field.digest, f + DIGEST_AT, DIGEST_SIZE);
    bool zeros = true;
    for (size_t i : ZERO_AT) zeros = zeros && f[i] == 0;
    field.state = same < 4                       ? DIGEST_DAMAGED
                  : field.version != DIGEST_VERSION ? DIGEST_UNKNOWN_VERSION
                  : zeros                        ? DIGEST_PRESENT
                                                 : DIGEST_DAMAGED;
    return field;
}

void digest_stamp(unsigned char *header, const void *body, uint64_t length) {
    fill_field(header + DIGEST_FIELD_OFFSET, length, XXH3_128bits(body, size_t(length)));
}

void digest_hex(const uint8_t (&digest)[DIGEST_SIZE], char (&out)[2 * DIGEST_SIZE + 1]) {
    static const char HEX[] = "0123456789abcdef";
    for (size_t i = 0; i < DIGEST_SIZE; i++) {
        out[2 * i] = HEX[digest[i] >> 4];
        out[2 * i + 1] = HEX[digest[i] & 15];
    }
    out[2 * DIGEST_SIZE] = '\0';
}

DigestResult digest_check_file(int fd, uint64_t base, uint64_t available, const DigestField &field,
                               DigestProgress progress) {
    if (available < field.length) return DIGEST_CUT;
    if (available > field.length) return DIGEST_LONG;
    XXH3_128bits_reset(&g_digest.state);
    uint64_t done = 0;
    while (done < field.length) {
        uint64_t left = field.length - done;
        size_t want = left < sizeof g_check_block ? size_t(left) : sizeof g_check_block;
        ssize_t got = pread(fd, g_check_block, want, off_t(base + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return DIGEST_READ_FAILED;
        if (got == 0) return DIGEST_CUT;  // the file shrank while it was read
        XXH3_128bits_update(&g_digest.state, g_check_block, size_t(got));
        done += uint64_t(got);
        if (progress) progress(done, field.length);
    }
    return compare(field, done);
}

void digest_stream_start() {
    XXH3_128bits_reset(&g_digest.state);
    g_digest.streamed = 0;
    g_digest.streaming = true;
}

void digest_stream_add(const void *bytes, size_t n) {
    XXH3_128bits_update(&g_digest.state, bytes, n);
    g_digest.streamed += n;
}

DigestResult digest_stream_result() {
    return compare(g_digest.field, g_digest.streamed);
}

void digest_reset() {
    g_digest.field = DigestField{};
    g_digest.streaming = false;
    g_digest.streamed = 0;
}
