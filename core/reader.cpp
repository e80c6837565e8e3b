// Reading the archive's bytes.
#include "core/reader.h"

#include <sys/stat.h>

#include "core/digest.h"
#include "core/sfx.h"

ArchiveReader g_reader;

ArchiveStream *archive_open(const char *path) {
    g_reader.consumed = 0;
    ArchiveStream *archive = fopen(path, "rb");
    if (archive && g_sfx.embedded && fseeko(archive, off_t(g_sfx.offset), SEEK_SET) != 0) {
        fclose(archive);
        archive = nullptr;
    }
    return archive;
}

size_t archive_read(void *bytes, size_t n, ArchiveStream *archive) {
    if (g_sfx.embedded) {  // the trailer is no part of the archive
        uint64_t left = g_sfx.length - g_reader.consumed;
        if (n > left) n = size_t(left);
    }
    size_t got = fread(bytes, 1, n, archive);
    g_reader.consumed += got;
    if (g_digest.streaming) digest_stream_add(bytes, got);
    return got;
}

bool archive_file_length(ArchiveStream *archive, uint64_t *length) {
    struct stat st;
    if (fstat(fileno(archive), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *length = g_sfx.embedded ? g_sfx.length : uint64_t(st.st_size);
    return true;
}

bool archive_progress(ArchiveStream *archive, uint64_t *position, uint64_t *length) {
    // The length is asked afresh each time: a file that grows while the
    // installer waits shows the share of what is there now.
    struct stat st;
    off_t at = ftello(archive);
    if (at < 0 || fstat(fileno(archive), &st) != 0 || st.st_size <= 0) return false;
    *position = uint64_t(at) - (g_sfx.embedded ? g_sfx.offset : 0);
    *length = g_sfx.embedded ? g_sfx.length : uint64_t(st.st_size);
    return true;
}
