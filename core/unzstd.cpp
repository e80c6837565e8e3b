// Compressed archives: decoding a zstd frame as the reader fills its buffer.
#include "core/unzstd.h"

#include <cstdio>
#include <cstring>

#include <zstd.h>
#include <zstd_errors.h>

UnzstdState g_unzstd;

namespace {

// The decoder's context: made once, on the first compressed archive of the
// run, and reset for each.
ZSTD_DCtx *g_context;

constexpr uint8_t MAGIC[4] = {0x28, 0xB5, 0x2F, 0xFD};

void set_damage(const char *text, const char *detail) {
    snprintf(g_unzstd.damage_text, sizeof g_unzstd.damage_text, text, detail);
    g_unzstd.damage = g_unzstd.damage_text;
}

}  // namespace

bool unzstd_magic(const uint8_t *bytes, size_t n) {
    return n >= 4 && memcmp(bytes, MAGIC, 4) == 0;
}

void unzstd_start(const uint8_t *first, size_t n) {
    UnzstdState &z = g_unzstd;
    if (!g_context) g_context = ZSTD_createDCtx();
    z.damage = nullptr;
    if (!g_context) set_damage("unreadable: %s", "no memory for the decoder");
    else {
        ZSTD_DCtx_reset(g_context, ZSTD_reset_session_and_parameters);
        ZSTD_DCtx_setParameter(g_context, ZSTD_d_windowLogMax, UNZSTD_WINDOW_LOG_MAX);
    }
    z.active = true;
    z.frame_open = false;
    z.input_end = false;
    memcpy(z.in, first, n < sizeof z.in ? n : sizeof z.in);
    z.in_pos = 0;
    z.in_len = n < sizeof z.in ? n : sizeof z.in;
}

void unzstd_stop() {
    g_unzstd.active = false;
    g_unzstd.damage = nullptr;
    g_unzstd.in_pos = g_unzstd.in_len = 0;
}

size_t unzstd_read(uint8_t *dst, size_t n, UnzstdSource source, void *context) {
    UnzstdState &z = g_unzstd;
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
        size_t ret = ZSTD_decompressStream(g_context, &out, &in);
        z.in_pos = in.pos;
        if (ZSTD_isError(ret)) {
            if (ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge)
                set_damage("not installable: its zstd frame asks for a window larger than 8 MiB%s", "");
            else
                set_damage("damaged: its zstd frame is broken (%s)", ZSTD_getErrorName(ret));
            return 0;
        }
        // 0: a frame ended (another may follow); otherwise one is open.
        z.frame_open = ret != 0;
        if (no_input && out.pos == 0) {
            // What the decoder still held is out: an open frame is cut.
            if (z.frame_open) set_damage("cut: its zstd frame ends early%s", "");
            return 0;
        }
    }
    return out.pos;
}
