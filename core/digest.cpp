// Archive digest: the header field and the checks against it.
#include "core/digest.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "console/host_io.h"

namespace {

// Length decides first: fewer bytes than the field records is DIGEST_CUT, more is DIGEST_LONG, and
// only an equal count finishes the hash and compares it.
DigestResult compare(XXH3_state_t &state, const DigestField &field, uint64_t count) {
    if (count < field.length) return DIGEST_CUT;
    if (count > field.length) return DIGEST_LONG;
    unsigned char digest[DIGEST_SIZE];
    hash_digest(state, digest);
    return memcmp(digest, field.digest, DIGEST_SIZE) == 0 ? DIGEST_MATCH : DIGEST_MISMATCH;
}

}  // namespace

// Hashes length bytes of body and encodes that length and digest into the header's digest field.
void digest_stamp(unsigned char *header, const void *body, uint64_t length) {
    unsigned char digest[DIGEST_SIZE];
    hash_bytes(body, size_t(length), digest);
    digest_field_encode(header, length, digest);
}

// Each byte becomes two lowercase hex digits, high nibble first, so 0x3f gives "3f"; out ends with
// a NUL.
void digest_hex(const uint8_t (&digest)[DIGEST_SIZE], char (&out)[2 * DIGEST_SIZE + 1]) {
    static const char HEX[] = "0123456789abcdef";
    for (size_t i = 0; i < DIGEST_SIZE; i++) {
        out[2 * i] = HEX[digest[i] >> 4];
        out[2 * i + 1] = HEX[digest[i] & 15];
    }
    out[2 * DIGEST_SIZE] = '\0';
}

// Lengths are compared before anything is read, so a cut or overlong file is reported without
// hashing it.
DigestResult digest_check_file(int fd, uint64_t base, uint64_t available, const DigestField &field,
                               DigestProgress progress) {
    if (available < field.length) return DIGEST_CUT;
    if (available > field.length) return DIGEST_LONG;
    unsigned char digest[DIGEST_SIZE];
    switch (host_hash_file(fd, base, field.length, digest, progress)) {
    case HOST_HASH_READ_FAILED: return DIGEST_READ_FAILED;
    case HOST_HASH_SHORT: return DIGEST_CUT;  // the file shrank while it was read
    case HOST_HASH_OK: break;
    }
    return memcmp(digest, field.digest, DIGEST_SIZE) == 0 ? DIGEST_MATCH : DIGEST_MISMATCH;
}

// ByteTap callback: context is the DigestRecord that digest_stream_start handed out.
static void digest_stream_take(void *context, const void *bytes, size_t n) {
    digest_stream_add(*static_cast<DigestRecord *>(context), bytes, n);
}

// The returned tap points at digest, so the record must outlive the tap.
ByteTap digest_stream_start(DigestRecord &digest) {
    hash_reset(digest.state);
    digest.streamed = 0;
    digest.streaming = true;
    return ByteTap{digest_stream_take, &digest};
}

void digest_stream_add(DigestRecord &digest, const void *bytes, size_t n) {
    hash_update(digest.state, bytes, n);
    digest.streamed += n;
}

DigestResult digest_stream_result(DigestRecord &digest) {
    return compare(digest.state, digest.field, digest.streamed);
}

// The hash state is left as it is, since digest_stream_start resets it before streaming.
void digest_reset(DigestRecord &digest) {
    digest.field = DigestField{};
    digest.streaming = false;
    digest.streamed = 0;
}
