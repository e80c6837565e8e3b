// Archive listing.
#include "core/listing.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/archive.h"
#include "core/block.h"
#include "core/error_text.h"
#include "core/reader.h"
#include "core/digest.h"
#include "core/verify.h"
#include "script/script.h"
#include "script/variables.h"

namespace {

const char *const KIND_NAMES[] = {"binary", "text", "script"};

// Prints the questions of the script in g_block, tracking the arguments the
// way the interpreter does (a question without a number takes the maximum
// an earlier command left).
void list_questions(ScriptArgs &args, ProgressArea &progress) {
    while (next_line(LINE_SCRIPT)) {
        char command = g_line[0];
        char name[NAME_SIZE] = "";
        script_scan(g_line, args, progress, name, sizeof name);
        if (command != '<' && command != '$' && command != '@') continue;
        int32_t max = script_input_max(command, args.arg_x);
        char shown[128];
        error_put_glyphs(shown, 0, sizeof shown, name, strlen(name));
        printf("%10s  question %s, at most %d characters%s\n", "", name[0] ? shown : "(no name)", max < 0 ? 0 : max,
               command == '@' ? ", the install directory" : command == '$' ? ", a directory" : "");
    }
}

}  // namespace

int list_archive(const char *path, const char *program) {
    ArchiveStream *archive = reader_open(path);
    if (!archive) {
        fprintf(stderr, "%s: cannot open %s: %s\n", program, path, strerror(errno));
        return 1;
    }
    unsigned char raw[ENTRY_HEADER_SIZE];
    if (reader_read(archive, raw, ARCHIVE_HEADER_SIZE) < ARCHIVE_HEADER_SIZE || memcmp(raw, ARCHIVE_MAGIC, 6) != 0) {
        reader_close(archive);
        fprintf(stderr, "%s: %s is not a Tarvik install archive (wrong file or version)\n", program, path);
        return 1;
    }
    verify_list_start(raw);
    printf("%10s  %-6s  %10s  %s\n", "offset", "kind", "size", "name");
    ScriptArgs args = {};
    ProgressArea progress = {};
    int status = 0;
    char damage[ENTRY_NAME_SIZE * 4 + 100] = "";
    uint64_t offset = 0;
    for (;;) {
        offset = archive->position;
        size_t got = reader_read(archive, raw, ENTRY_HEADER_SIZE);
        if (got == 0) break;
        if (got < ENTRY_HEADER_SIZE) {
            printf("%10" PRIu64 "  %zu trailing bytes, fewer than an entry header (ignored)\n", offset, got);
            break;
        }
        EntryHeader header;
        header.kind = raw[0];
        memcpy(header.name, raw + 1, ENTRY_NAME_SIZE);
        header.size = uint32_t(raw[51]) | uint32_t(raw[52]) << 8 | uint32_t(raw[53]) << 16 | uint32_t(raw[54]) << 24;
        char name[ENTRY_NAME_SIZE * 4];
        error_put_glyphs(name, 0, sizeof name, header.name, strnlen(header.name, ENTRY_NAME_SIZE));
        if (header.kind > ENTRY_SCRIPT) {
            snprintf(damage, sizeof damage, "kind %u is not binary, text or script", unsigned(header.kind));
        } else {
            printf("%10" PRIu64 "  %-6s  %10" PRIu32 "  %s\n", offset, KIND_NAMES[header.kind], header.size, name);
            size_t len = strnlen(header.name, ENTRY_NAME_SIZE);
            bool is_path = header.kind != ENTRY_SCRIPT || memchr(header.name, '\\', len) || memchr(header.name, '/', len);
            if (is_path && !entry_name_safe(header.name))
                snprintf(damage, sizeof damage, "the name \"%s\" is not a safe relative path", name);
            else if (header.kind != ENTRY_BINARY && header.size > BLOCK_SIZE)
                snprintf(damage, sizeof damage, "a %s entry of %" PRIu32 " bytes is larger than 50000 bytes",
                         KIND_NAMES[header.kind], header.size);
        }
        if (damage[0] != '\0') break;
        // The data: a script's is kept for its questions, the rest is read past.
        uint64_t data = 0;
        while (data < header.size) {
            size_t want = header.size - data < BLOCK_SIZE ? size_t(header.size - data) : BLOCK_SIZE;
            size_t n = reader_read(archive, g_block.data, want);
            data += n;
            if (n < want) break;
        }
        if (data < header.size) {
            snprintf(damage, sizeof damage, "the archive ends inside this entry's data (%" PRIu64 " of %" PRIu32 " bytes)",
                     data, header.size);
            break;
        }
        if (header.kind == ENTRY_SCRIPT) {
            g_block.data[header.size] = '\0';
            g_block.read_pos = 0;
            list_questions(args, progress);
        }
    }
    // A whole walk also proves the bytes against the archive's digest.
    if (damage[0] == '\0' && !verify_list_end(damage, sizeof damage)) offset = archive->position;
    g_digest.streaming = false;
    if (damage[0] != '\0') {
        fflush(stdout);
        fprintf(stderr, "%s: %s: damaged at offset %" PRIu64 ": %s\n", program, path, offset, damage);
        status = 1;
    }
    reader_close(archive);
    return status;
}
