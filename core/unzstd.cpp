// Compressed archives: decoding a zstd frame as the reader fills its buffer.
#include "core/unzstd.h"

#include <cstdio>
#include <cstring>

#include <zstd.h>
#include <zstd_errors.h>

namespace {

constexpr uint8_t MAGIC[4] = {0x28, 0xB5, 0x2F, 0xFD};

void set_damage(UnzstdState &z, const char *text, const char *detail) {
    snprintf(z.damage_text, sizeof z.damage_text, text, detail);
    z.damage = z.damage_text;
}

}  // namespace

bool unzstd_magic(const uint8_t *bytes, size_t n) {
    return n >= 4 && memcmp(bytes, MAGIC, 4) == 0;
}

void unzstd_start(UnzstdState &z, const uint8_t *first, size_t n) {
    if (!z.context) z.context = ZSTD_createDCtx();
    z.damage = nullptr;
    if (!z.context) set_damage(z, "unreadable: %s", "no memory for the decoder");
    else {
        ZSTD_DCtx_reset(z.context, ZSTD_reset_session_and_parameters);
        ZSTD_DCtx_setParameter(z.context, ZSTD_d_windowLogMax, UNZSTD_WINDOW_LOG_MAX);
    }
    z.active = true;
    z.frame_open = false;
    z.input_end = false;
    memcpy(z.in, first, n < sizeof z.in ? n : sizeof z.in);
    z.in_pos = 0;
    z.in_len = n < sizeof z.in ? n : sizeof z.in;
}

void unzstd_stop(UnzstdState &z) {
    z.active = false;
    z.damage = nullptr;
    z.in_pos = z.in_len = 0;
}

size_t unzstd_read(UnzstdState &z, uint8_t *dst, size_t n, UnzstdSource source, void *context) {
    if (z.damage) return 0;
    ZSTD_outBuffer out = {dst, n, 0};
    // Each call decodes until it has produced something, or the input ends.
    while (out.pos == 0 && n > 0) {
        if (z.in_pos == z.in_len && !z.input_end) {
            z.in_pos = 0;
            z.in_len = source(context, z.in, sizeof z.in);
            z.input_end = z.in_len == 0;
        }
        bool no_input = z.in_pos == z.in_len;
        if (no_input && !z.frame_open) return 0;  // the end, between frames
        ZSTD_inBuffer in = {z.in, z.in_len, z.in_pos};
        size_t ret = ZSTD_decompressStream(z.context, &out, &in);
        z.in_pos = in.pos;
        if (ZSTD_isError(ret)) {
            if (ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge)
                set_damage(z, "not installable: its zstd frame asks for a window larger than 8 MiB%s", "");
            else
                set_damage(z, "damaged: its zstd frame is broken (%s)", ZSTD_getErrorName(ret));
            return 0;
        }
        // 0: a frame ended (another may follow); otherwise one is open.
        z.frame_open = ret != 0;
        if (no_input && out.pos == 0) {
            // What the decoder still held is out: an open frame is cut.
            if (z.frame_open) set_damage(z, "cut: its zstd frame ends early%s", "");
            return 0;
        }
    }
    return out.pos;
}
