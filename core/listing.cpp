// Archive listing.
#include "core/listing.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "console/host_io.h"
#include "core/archive.h"
#include "core/block.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/reader.h"
#include "core/digest.h"
#include "core/verify.h"
#include "script/script.h"
#include "script/variables.h"

namespace {

// Compact output (indent -1), with bytes that are not UTF-8 replaced instead of throwing, since
// entry names and question defaults may hold any bytes.
std::string json_text(const nlohmann::json &value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Prints the questions of the script in g_block, tracking the arguments the
// way the interpreter does (a question without a number takes the maximum
// an earlier command left); with questions, adds them there instead.
void list_questions(ScriptArgs &args, ProgressArea &progress, nlohmann::json *questions) {
    // Each script line is scanned in order, as the interpreter scans it, so that args.arg_x holds
    // what the earlier commands left when script_input_max reads it.
    while (next_line(LINE_SCRIPT)) {
        char command = g_line[0];
        char name[NAME_SIZE] = "";
        script_scan(g_line, args, progress, name, sizeof name);
        // Lines starting '#' reach script_keep_default in script order, before any later question
        // asks script_default for its value.
        if (command == '#') script_keep_default(g_line);
        // Only '<', '$' and '@' ask a question; the command letter alone picks the kind shown.
        if (command != '<' && command != '$' && command != '@') continue;
        // A negative maximum is shown as 0, in both the JSON and the text forms.
        int32_t max = script_input_max(command, args.arg_x);
        char shown[128];
        error_put_glyphs(shown, 0, sizeof shown, name, strlen(name));
        const char *initial = script_default(name);
        if (questions) {
            char value[4 * VALUE_SIZE + 16];
            if (initial) error_put_glyphs(value, 0, sizeof value, initial, strlen(initial));
            questions->push_back({{"name", shown},
                                  {"max", max < 0 ? 0 : max},
                                  {"kind", command == '@' ? "install-dir" : command == '$' ? "dir" : "text"},
                                  {"default", initial ? nlohmann::json(value) : nlohmann::json(nullptr)}});
            continue;
        }
        char taken[4 * VALUE_SIZE + 16] = "";
        if (initial) {
            // The ten bytes of ", default " are copied without a NUL, and error_put_glyphs writes
            // the default from offset 10 on.
            memcpy(taken, ", default ", 10);
            error_put_glyphs(taken, 10, sizeof taken, initial, strlen(initial));
        }
        // The empty %10s indents the question past the offset column, so it sits under its
        // script's line.
        printf("%10s  question %s, at most %d characters%s%s\n", "", name[0] ? shown : "(no name)", max < 0 ? 0 : max,
               command == '@' ? ", the install directory" : command == '$' ? ", a directory" : "", taken);
    }
}

// Opens the archive at path with a sound header, or says why not on
// standard error and returns null.
ArchiveStream *open_sound(const char *path, const char *program, ArchiveHeader *head) {
    HeaderVerdict verdict;
    // --list and its copy read one archive at a time, through a reader of their own.
    static ArchiveReader reader;
    ArchiveStream *archive = archive_open(reader, path, head, &verdict);
    if (!archive) {
        fprintf(stderr, "%s: cannot open %s: %s\n", program, path, strerror(errno));
        return nullptr;
    }
    // Damage the reader reports comes before the generic verdict, so a cut or badly compressed
    // archive is not called the wrong file.
    if (verdict != HEADER_OK && reader_damage(archive)) {
        fprintf(stderr, "%s: %s: the archive is %s\n", program, path, reader_damage(archive));
        reader_close(archive);
        return nullptr;
    }
    if (verdict != HEADER_OK) {
        reader_close(archive);
        fprintf(stderr, "%s: %s is not a Tarvik install archive (wrong file or version)\n", program, path);
        return nullptr;
    }
    return archive;
}

}  // namespace

int list_archive(const char *path, const char *program, const TrustKeys *trust, bool json) {
    ArchiveHeader head;
    ArchiveStream *archive = open_sound(path, program, &head);
    if (!archive) {
        // In JSON, one error document goes to standard output; open_sound has already said why on
        // standard error.
        if (json) printf("%s\n", json_text({{"command", "list"}, {"archive", path}, {"status", "error"}, {"code", "open"}}).c_str());
        return 1;
    }
    if (archive->compressed && !json) printf("compressed: a zstd frame, decoded as it is read\n");
    DigestRecord digest{};
    // The digest is started before any entry is read, so that the walk below feeds it every byte
    // that verify_list_end checks.
    verify_list_start(digest, archive, head.bytes, !json);
    static char signature[4 * SIG_TRUSTED_MAX + 200];
    // A signature that fails makes the exit status 1 even when every entry is sound.
    bool signature_ok = verify_signature_line(archive, path, trust, signature, sizeof signature);
    if (json) {
        const char *digest_state = digest.field.state == DIGEST_PRESENT  ? "present"
                                   : digest.field.state == DIGEST_ABSENT ? "none"
                                                                         : "damaged";
        // The head is printed by hand so that the entries can stream into the array one by one.
        printf("{\"command\":\"list\",\"archive\":%s,\"compressed\":%s,\"digest\":\"%s\",\"signature\":%s,\"entries\":[",
               json_text(path).c_str(), archive->compressed ? "true" : "false", digest_state,
               json_text(signature).c_str());
    } else {
        printf("%s\n", signature);
        printf("%10s  %-14s  %4s  %10s  %s\n", "offset", "kind", "mode", "size", "name");
    }
    bool first = true;
    nlohmann::json entry;
    // Each entry once its line is complete (a script's with its questions).
    auto put_entry = [&]() {
        if (!json || entry.is_null()) return;
        printf("%s%s", first ? "" : ",", json_text(entry).c_str());
        first = false;
        entry = nullptr;
    };
    ScriptArgs args = {};
    ProgressArea progress = {};
    int status = 0;
    char damage[ENTRY_NAME_SIZE * 4 + 100] = "";
    uint64_t offset = 0;
    for (;;) {
        // The offset of each entry's header, taken before it is read; damage is reported there.
        offset = archive->position;
        EntryHeader header;
        size_t got = entry_read(archive, &header);
        // Zero bytes is a clean end. A short header is reported as trailing bytes in text form
        // only, and it is not counted as damage.
        if (got == 0) break;
        if (got < ENTRY_HEADER_SIZE) {
            if (!json) printf("%10" PRIu64 "  %zu trailing bytes, fewer than an entry header (ignored)\n", offset, got);
            break;
        }
        char name[ENTRY_NAME_SIZE * 4];
        error_put_glyphs(name, 0, sizeof name, header.name, strnlen(header.name, ENTRY_NAME_SIZE));
        NameVerdict name_verdict;
        EntryFault fault = entry_fault(header, &name_verdict);
        // With a bad kind, no line is printed or built for the entry: only the damage message
        // names it.
        if (fault == ENTRY_BAD_KIND) {
            snprintf(damage, sizeof damage, "kind %u is not binary, text or script", unsigned(header.kind));
        } else {
            // The kind with its marks, and the mode a file is created with.
            char label[16];
            char mode[8] = "-";
            // Scripts have no file mode, so "-" is shown for them, and null in JSON.
            if (header.kind != ENTRY_SCRIPT) snprintf(mode, sizeof mode, "%04o", entry_file_mode(header.marks));
            if (json)
                entry = {{"offset", offset},
                         {"kind", entry_kind_label(header.kind, header.marks, label)},
                         {"mode", header.kind == ENTRY_SCRIPT ? nlohmann::json(nullptr) : nlohmann::json(mode)},
                         {"size", header.size},
                         {"name", name}};
            else printf("%10" PRIu64 "  %-14s  %4s  %10" PRIu32 "  %s\n", offset,
                   entry_kind_label(header.kind, header.marks, label), mode, header.size, name);
            // A bad name or an oversized entry is still listed; the damage check below then stops
            // the walk at it.
            if (fault == ENTRY_BAD_NAME)
                snprintf(damage, sizeof damage, "the name \"%s\" is not a safe relative path", name);
            else if (fault == ENTRY_TOO_LARGE)
                snprintf(damage, sizeof damage, "a %s entry of %" PRIu32 " bytes is larger than 50000 bytes",
                         entry_kind_name(header.kind), header.size);
        }
        // The entry built so far goes out before the walk stops, so the JSON array holds the
        // damaged entry too.
        if (damage[0] != '\0') {
            put_entry();
            break;
        }
        // The data: a script's is kept for its questions, the rest is read past.
        uint64_t data = entry_read_data(archive, header.size, g_block.data, BLOCK_SIZE);
        // The archive ends inside the data: the offset stays at this entry's header.
        if (data < header.size) {
            snprintf(damage, sizeof damage, "the archive ends inside this entry's data (%" PRIu64 " of %" PRIu32 " bytes)",
                     data, header.size);
            put_entry();
            break;
        }
        // The script is closed with a NUL and rewound, so that list_questions reads it from its
        // start.
        if (header.kind == ENTRY_SCRIPT) {
            g_block.data[header.size] = '\0';
            g_block.read_pos = 0;
            if (json) entry["questions"] = nlohmann::json::array();
            list_questions(args, progress, json ? &entry["questions"] : nullptr);
        }
        put_entry();
    }
    // A compressed archive whose decoding failed ends there, whatever else it shows.
    if (const char *why = reader_damage(archive)) {
        // A reason that starts "damaged: " (9 bytes) loses that prefix, so it reads like the
        // entry-level reasons; the offset moves to where the reader stopped.
        snprintf(damage, sizeof damage, "%s", strncmp(why, "damaged: ", 9) == 0 ? why + 9 : why);
        offset = archive->position;
    }
    // A whole walk also proves the bytes against the archive's digest.
    if (damage[0] == '\0' && !verify_list_end(digest, damage, sizeof damage, !json)) offset = archive->position;
    if (json) {
        // Damage outranks a failed signature, which outranks ok; code is null only for ok.
        nlohmann::json tail = {{"status", damage[0] ? "damaged" : signature_ok ? "ok" : "error"},
                               {"code", damage[0] ? nlohmann::json("damaged") : signature_ok ? nlohmann::json(nullptr) : nlohmann::json("signature")},
                               {"damage", nullptr}};
        if (damage[0]) tail["damage"] = {{"offset", offset}, {"reason", damage}};
        std::string text = json_text(tail);
        // Skipping the tail's opening brace lets its fields continue the outer object after "],".
        // For example, {"code":null,"damage":null,"status":"ok"} prints as
        // ],"code":null,"damage":null,"status":"ok"}.
        printf("],%s\n", text.c_str() + 1);  // the tail's fields close the document
    }
    if (!signature_ok) {
        // Standard output is flushed first, so the listing comes before the message when both go
        // to one terminal.
        fflush(stdout);
        fprintf(stderr, "%s: %s: %s\n", program, path, signature);
        status = 1;
    }
    if (damage[0] != '\0') {
        fflush(stdout);
        fprintf(stderr, "%s: %s: damaged at offset %" PRIu64 ": %s\n", program, path, offset, damage);
        status = 1;
    }
    reader_close(archive);
    return status;
}

int write_archive_copy(const char *path, const char *out, const char *program) {
    ArchiveHeader head;
    ArchiveStream *archive = open_sound(path, program, &head);
    if (!archive) return 1;
    // Setting the umask is the only way to read it, so it is put back at once; with a mask of 022,
    // the copy is created 0644.
    mode_t mask = umask(0);
    umask(mask);
    static HostReplace file;
    int err = host_replace_open(&file, AT_FDCWD, out, 0666 & ~mask);
    if (err != 0) {
        fprintf(stderr, "%s: cannot write beside %s: %s\n", program, out, strerror(err));
        reader_close(archive);
        return 1;
    }
    DigestRecord digest{};
    digest.field = digest_parse(head.bytes);
    const DigestField &field = digest.field;
    // Only an archive that states a digest has its stream tapped; without one, the copy is checked
    // only for damage and read errors.
    if (field.state == DIGEST_PRESENT) reader_tap(archive, digest_stream_start(digest));
    // The header is written first, then the body is copied block by block until the reader gives 0
    // or a write fails.
    bool ok = host_write_all(file.fd, head.bytes, ARCHIVE_HEADER_SIZE);
    size_t n;
    while (ok && (n = reader_read(archive, g_block.data, BLOCK_SIZE)) > 0) ok = host_write_all(file.fd, g_block.data, n);
    // errno is taken right after the failed write, before the later calls can change it.
    err = ok ? 0 : errno;
    const char *why = nullptr;
    // One reason is reported, chosen in this order: the reader's damage, a read failure, then a
    // digest mismatch.
    if (reader_damage(archive)) why = reader_damage(archive);
    else if (archive->read_failed) why = "it cannot be read to its end";
    else if (field.state == DIGEST_PRESENT && digest_stream_result(digest) != DIGEST_MATCH)
        why = "it does not match its digest: it is damaged or cut";
    reader_close(archive);
    // The copy is committed only when every write succeeded and no reason was found;
    // host_replace_abandon then runs in every case.
    if (err == 0 && !why) err = host_replace_commit(&file);
    host_replace_abandon(&file);
    if (err != 0 || why) {
        fprintf(stderr, "%s: cannot write %s: %s\n", program, out, err != 0 ? strerror(err) : why);
        return 1;
    }
    printf("%s: the archive written to %s\n", path, out);
    return 0;
}
