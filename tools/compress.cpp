// tarvik-pack --zstd: compressing an archive into one zstd frame.
#include "tools/compress.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getCParams: the level's own window
#include <zstd.h>

#include "console/host_io.h"
#include "core/unzstd.h"

// Opens both files, then streams the input through one zstd context in 128 KiB reads. Each read's
// output is written out as it is produced, and the output is synced and closed at the end. The
// first failure sets error, and every later step that depends on ok is skipped.
bool zstd_compress_file(const std::string &input, const std::string &output, int level, std::string &error) {
    int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
        error = "cannot read " + input + ": " + strerror(errno);
        if (in >= 0) close(in);
        return false;
    }
    // Without O_CREAT the output must already exist, and O_NOFOLLOW refuses it when its last
    // component is a symbolic link.
    int out = open(output.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) {
        error = "cannot write " + output + ": " + strerror(errno);
        close(in);
        return false;
    }
    ZSTD_CCtx *ctx = ZSTD_createCCtx();
    uint64_t size = uint64_t(st.st_size);
    // The level's window, never more than the installer decodes.
    ZSTD_compressionParameters params = ZSTD_getCParams(level, size, 0);
    // Clamped to the installer's limit. A level whose parameters ask for a larger window log than
    // UNZSTD_WINDOW_LOG_MAX gets UNZSTD_WINDOW_LOG_MAX, and a smaller one keeps its own, which
    // ZSTD_getCParams may already have cut down for a small input size.
    int window = int(params.windowLog) < UNZSTD_WINDOW_LOG_MAX ? int(params.windowLog) : UNZSTD_WINDOW_LOG_MAX;
    // A null context fails here too. The pledged size puts the content size in the frame header,
    // and libzstd reports an error when the bytes read do not add up to it.
    bool ok = ctx && !ZSTD_isError(ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, window)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1)) &&
              !ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(ctx, size));
    if (ok) ZSTD_CCtx_setParameter(ctx, ZSTD_c_nbWorkers, 2);  // refused by a single-threaded libzstd: fine
    if (!ok) error = "cannot set up the zstd compressor";
    // Static, so the 2 x 128 KiB stays off the stack, and the function cannot be run twice at
    // once.
    static char inbuf[1 << 17], outbuf[1 << 17];
    bool input_done = false;
    while (ok && !input_done) {
        ssize_t got = read(in, inbuf, sizeof inbuf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read " + input + ": " + strerror(errno);
            ok = false;
            break;
        }
        // The read that returns 0 bytes ends the frame: it is compressed with ZSTD_e_end and empty
        // input, which flushes what is buffered and the checksum.
        input_done = got == 0;
        ZSTD_inBuffer src = {inbuf, size_t(got), 0};
        ZSTD_EndDirective mode = input_done ? ZSTD_e_end : ZSTD_e_continue;
        for (;;) {
            ZSTD_outBuffer dst = {outbuf, sizeof outbuf, 0};
            size_t left = ZSTD_compressStream2(ctx, &dst, &src, mode);
            if (ZSTD_isError(left)) {
                error = std::string("zstd: ") + ZSTD_getErrorName(left);
                ok = false;
                break;
            }
            if (!host_write_all(out, outbuf, dst.pos)) {
                error = "cannot write " + output + ": " + strerror(errno);
                ok = false;
                break;
            }
            // While input continues, the inner loop stops once this piece is consumed. At the end
            // it repeats until libzstd reports 0 bytes left to flush, so the frame is complete.
            if (input_done ? left == 0 : src.pos == src.size) break;
        }
    }
    ZSTD_freeCCtx(ctx);
    close(in);
    // Synced only after a complete write, so a finished file is on disk before the caller renames
    // it.
    if (ok && fsync(out) != 0) {
        error = "cannot write " + output + ": " + strerror(errno);
        ok = false;
    }
    // A close error replaces the message only when nothing failed earlier, so the first error is
    // the one reported.
    if (close(out) != 0 && ok) {
        error = "cannot write " + output + ": " + strerror(errno);
        ok = false;
    }
    return ok;
}
