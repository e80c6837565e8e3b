// Compressed archives: a zstd frame (RFC 8878) around a whole install
// archive (.trv.zst, or the archive a compressed self-extracting installer
// carries).  The reader recognises the frame by its magic number when it
// attaches an archive and from then on fills its buffer through the decoder
// here, so everything above the reader (the format module, the installer,
// the listing, --check) sees the plain archive's bytes and never asks whether
// they were compressed.
//
// Memory is bounded: the decoder refuses a frame whose window is larger than
// UNZSTD_WINDOW_MAX (tarvik-pack --zstd never writes one), so decoding takes
// at most that window, the compressed input buffer and the decoder's own
// tables, whatever the archive's size.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest window a frame may ask for: 2^23 bytes, 8 MiB.
constexpr int UNZSTD_WINDOW_LOG_MAX = 23;
// Compressed bytes read from the archive's file per system call.
constexpr size_t UNZSTD_INPUT_SIZE = 128 * 1024;

// True when the n bytes at bytes start a zstd frame (n >= 4).
bool unzstd_magic(const uint8_t *bytes, size_t n);

// Where the decoder takes compressed bytes from: up to n into dst; 0 at the
// end of the input (or a read error, which the source records itself).
using UnzstdSource = size_t (*)(void *source, uint8_t *dst, size_t n);

struct ZSTD_DCtx_s;

// UnzstdState: one archive's decoder; each reader holds its own.
struct UnzstdState {
    bool active;          // the archive being read is compressed
    bool frame_open;      // a frame has begun and not ended
    bool input_end;       // the source has no more bytes
    const char *damage;   // why decoding stopped short, or null: points to damage_text,
                          // to follow "the archive is " ("cut: ...", "damaged: ...")
    char damage_text[160];
    size_t in_pos;        // next compressed byte of in
    size_t in_len;        // compressed bytes in in
    ZSTD_DCtx_s *context; // the library's decoder: made on the record's first compressed
                          // archive and reset for each later one (never freed)
    uint8_t in[UNZSTD_INPUT_SIZE];
};

// Starts decoding a new archive whose first n compressed bytes (the magic
// included) were read already.
void unzstd_start(UnzstdState &z, const uint8_t *first, size_t n);
// Stops decoding: the next archive is read as it is.
void unzstd_stop(UnzstdState &z);
// Decodes up to n bytes into dst, taking compressed bytes from source.
// Returns the bytes decoded: 0 at the archive's end, which is also where a
// damaged, cut or oversized frame stops it (z.damage says why).
size_t unzstd_read(UnzstdState &z, uint8_t *dst, size_t n, UnzstdSource source, void *context);
