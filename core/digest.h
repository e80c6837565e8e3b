// Archive digest: the field that tarvik-pack writes into the archive header's
// 40 reserved bytes (marker, version, length and XXH3-128 digest of every
// byte after the header), and the checks of an archive's bytes against it:
// all at once from a file, or running as the bytes stream through.
// The field's bytes are core/format.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/hash.h"
#include "core/format.h"
#include "core/tap.h"

// Bytes read per call while a compressed archive is decoded to be checked:
// large enough that the calls cost little next to decoding and hashing,
// small enough to stay in the CPU's cache and to keep the installer's
// resident memory within 2 MiB.
constexpr size_t DIGEST_READ_BLOCK = 64 * 1024;

// Outcome of comparing an archive's bytes with its field.
enum DigestResult : uint8_t {
    DIGEST_MATCH,       // length and digest agree
    DIGEST_MISMATCH,    // as long as recorded, but other bytes
    DIGEST_CUT,         // fewer bytes than recorded
    DIGEST_LONG,        // more bytes than recorded
    DIGEST_READ_FAILED, // the file could not be read (errno set)
};

// DigestRecord: the field of the archive being installed and the running
// digest of its bytes while they stream through (a piped archive).
struct DigestRecord {
    DigestField field;
    bool streaming;           // every byte read after the header is added
    uint64_t streamed;        // bytes added so far
    XXH3_state_t state;
};

// Writes the field for the length bytes at body into a 46-byte header.
void digest_stamp(unsigned char *header, const void *body, uint64_t length);
// The digest as 32 lower-case hex digits and a NUL.
void digest_hex(const uint8_t (&digest)[DIGEST_SIZE], char (&out)[2 * DIGEST_SIZE + 1]);

// Progress of a check: bytes hashed so far of total.
using DigestProgress = void (*)(uint64_t done, uint64_t total);
// Checks the length bytes of a file at offset base against the field by
// reading them with pread (the file's position does not move).  available is
// how many bytes the file holds from base on; a length that differs is
// reported without reading.  progress (may be null) is called after every block.
DigestResult digest_check_file(int fd, uint64_t base, uint64_t available, const DigestField &field,
                               DigestProgress progress);

// Running digest of the archive being installed: started after the header,
// fed every byte read (through the tap returned, which the reader is given),
// compared at the end.
ByteTap digest_stream_start(DigestRecord &digest);
void digest_stream_add(DigestRecord &digest, const void *bytes, size_t n);
DigestResult digest_stream_result(DigestRecord &digest);
// Puts the record back to the start: no field, not streaming.
void digest_reset(DigestRecord &digest);
