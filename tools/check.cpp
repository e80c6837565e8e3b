// tarvik-pack check: the archive read front to back as the installer reads
// it, but nothing installed.  Entry headers and sizes are checked as the
// driver would meet them; script lines are cut by the installer's own line
// cutter and the drawing commands run through its own interpreter against
// the in-memory screen, so positions, sizes and the arguments that commands
// leave to each other are exactly the installer's.  Input commands are only
// read (no key is asked for); after one the cursor stands behind a typed
// value and is unknown until the next 'x'.
#include "tools/check.h"
#include "tools/check_state.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>

#include "console/printable.h"
#include "core/archive.h"
#include "core/block.h"
#include "core/digest.h"
#include "core/format.h"
#include "screen/overlay.h"
#include "screen/screen.h"
#include "screen/widgets.h"
#include "script/script.h"
#include "script/variables.h"

namespace {

// A file entry: where it goes and whether its directories will be there.
void check_file_entry(CheckState &s, const EntryHeader &header) {
    if (!s.install_dir_asked)
        report(s, CHECK_WARNING, 0,
               "comes before any script asks for the install directory ('@'): it will be written below the "
               "current directory");
    const char *name = header.name;
    const char *last = nullptr;
    for (const char *p = name; *p; p++)
        if (*p == '\\' || *p == '/') last = p;
    size_t first = strcspn(name, "\\/");
    if (last && last != name + first) {
        std::string dir(name, size_t(last - name));
        std::string code = header.kind == ENTRY_BINARY ? "op0" : "op1";
        std::string message = "directory '" + dir + "' is created by nothing before this entry (the installer "
                              "creates only '" + std::string(name, first) + "'), so the install fails with " +
                              code + " unless it exists";
        if (s.directory_asked)
            report(s, CHECK_WARNING, 0, message + " or a '$' answer created it");
        else
            report(s, CHECK_ERROR, 0, message + ": ask for it with a '$' command first, or use a name at most one "
                                                "directory deep");
    }
}

// A program among the file entries: a text with CR LF line ends that a
// shell is to run, and an ELF program or a "#!" script that is installed
// without its execute bit.  first holds the data's first bytes (4 at least,
// zero-filled past a shorter entry's end).
void check_program(CheckState &s, const EntryHeader &header, const char *first) {
    bool shebang = first[0] == '#' && first[1] == '!';
    bool elf = header.kind == ENTRY_BINARY && memcmp(first, "\x7F" "ELF", 4) == 0;
    const std::string &name = s.name;
    bool sh_name = name.size() >= 3 && name.compare(name.size() - 3, 3, ".sh") == 0;
    std::string packed = header.kind == ENTRY_TEXT ? "text+unix+exec" : "binary+exec";
    if (header.kind == ENTRY_TEXT && !(header.marks & MARK_UNIX_TEXT) && (shebang || sh_name))
        report(s, CHECK_WARNING, 0,
               std::string(shebang ? "starts with '#!'" : "is named *.sh") +
                   " but is written with CR LF line ends, so a shell cannot run it ('#!/bin/sh\\r'): pack it as "
                   "text+unix (text+unix+exec for a program)");
    if ((shebang || elf) && !(header.marks & MARK_EXECUTABLE))
        report(s, CHECK_WARNING, 0,
               std::string(elf ? "is an ELF program" : "starts with '#!'") +
                   " but is not marked executable, so it is installed without its execute bit: pack it as " + packed);
}

// The delimiter of a variable name such as @DIR@ or %DIR%: its first
// character when the name starts and ends with the same punctuation.
char delimiter_of(const std::string &name) {
    if (name.size() < 3 || name.front() != name.back() || !ispunct(static_cast<unsigned char>(name[0]))) return 0;
    return name[0];
}

// A file entry's name as a file system that ignores case and takes '/' for
// '\\' sees it.
std::string folded_name(const std::string &name) {
    std::string folded = name;
    for (char &c : folded) c = c == '/' ? '\\' : char(tolower(static_cast<unsigned char>(c)));
    return folded;
}

// Two file entries that write the same file: the later one replaces the
// earlier (or, with names that differ only in case or separator, does so
// where the target's file system folds them, as DOS and Windows do).
void check_targets(CheckState &s) {
    std::map<std::string, size_t> first;
    for (size_t i = 0; i < s.entry_names.size(); i++) {
        int kind = s.entry_kinds[i];
        if (kind != ENTRY_BINARY && kind != ENTRY_TEXT) continue;
        auto found = first.emplace(folded_name(s.entry_names[i]), i);
        if (found.second) continue;
        size_t earlier = found.first->second;
        const std::string &other = s.entry_names[earlier];
        bool same = other == s.entry_names[i];
        s.findings->push_back(Finding{
            CHECK_WARNING, int(i), kind, s.entry_names[i], 0, 0,
            std::string(same ? "is packed twice: entry " : "names the same file as entry ") +
                std::to_string(earlier + 1) + " '" + other + "'" +
                (same ? "" : " where case and '\\' against '/' do not count (DOS, Windows)") +
                ", so it replaces that file: pack each target once"});
    }
}

// Checks that need every input of the archive: delimiters, and the names
// that text entries and continue.cmd use.
void check_names(CheckState &s) {
    check_targets(s);
    std::map<char, int> styles;
    for (const Input &in : s.inputs)
        if (!in.name.empty() && delimiter_of(in.name)) styles[delimiter_of(in.name)]++;
    // The most used delimiter; '@' when none is used, as in @TRKDIR@.
    char delim = '@';
    int best = 0;
    for (const auto &style : styles)
        if (style.second > best || (style.second == best && style.first == '@')) delim = style.first, best = style.second;
    for (const Input &in : s.inputs) {
        if (in.name.empty() || delimiter_of(in.name) == delim) continue;
        std::string d(1, delim);
        s.findings->push_back(Finding{
            CHECK_WARNING, in.entry, ENTRY_SCRIPT, s.entry_names[size_t(in.entry)], in.line, in.col,
            "variable name " + in.name + " is not delimited like the archive's other names (" + d + "..." + d +
                "): a text entry's " + in.name + " is replaced wherever it occurs, even inside words; write " + d +
                in.name + d});
    }
    // A name is defined for an entry when an input before it put it in the table.
    auto defined_before = [&](const std::string &token, int entry) {
        int found = 0;  // 0 never, 1 only later or not kept, 2 before
        for (const Input &in : s.inputs) {
            std::string kept = in.name.substr(0, NAME_SIZE - 1);
            if (kept != token) continue;
            if (in.kept && in.entry < entry) return 2;
            found = 1;
        }
        return found;
    };
    for (const auto &text : s.texts) {
        const std::string &data = text.second;
        int line = 1;
        size_t line_start = 0;
        for (size_t i = 0; i < data.size(); i++) {
            if (data[i] == '\n') line++, line_start = i + 1;
            if (data[i] != delim) continue;
            size_t end = i + 1;
            while (end < data.size() && data[end] != delim && !isspace(static_cast<unsigned char>(data[end]))) end++;
            if (end >= data.size() || data[end] != delim || end == i + 1) continue;
            std::string token = data.substr(i, end - i + 1);
            int state = defined_before(token, text.first);
            if (state != 2)
                s.findings->push_back(Finding{
                    CHECK_WARNING, text.first, ENTRY_TEXT, s.entry_names[size_t(text.first)], line,
                    int(i - line_start) + 1,
                    token + (state == 1 ? " is asked for only after this entry (or beyond the 20 variables kept)"
                                        : " is used but no input command asks for it") +
                        ": it is written as it stands"});
            i = end;
        }
    }
    for (const Default &d : s.defaults)
        if (!d.used)
            s.findings->push_back(Finding{CHECK_WARNING, d.entry, ENTRY_SCRIPT, s.entry_names[size_t(d.entry)], d.line, 10,
                                          "a default is given for " + d.name +
                                              " but no question after it asks for that name: nothing uses it"});
    bool trkdir = false;
    for (const Input &in : s.inputs) trkdir = trkdir || (in.kept && in.name == "@TRKDIR@");
    if (!trkdir)
        s.findings->push_back(Finding{CHECK_WARNING, -1, -1, "", 0, 0,
                                      "no input command asks for @TRKDIR@: continue.cmd will say 'cd @TRKDIR@'; "
                                      "name the install directory's variable @TRKDIR@ (@60 @TRKDIR@)"});
    if (!s.progress_placed)
        s.findings->push_back(Finding{CHECK_WARNING, -1, -1, "", 0, 0,
                                      "no script has an 'i' command: file entries show no status line or progress "
                                      "bar, and the completion line is not shown (add for example 'i 13 10 54')"});
}

// The digest in the header's reserved bytes, when there is one, against the
// bytes after the header (a file only: a pipe cannot be read twice).
void check_digest(CheckState &s, const ArchiveStream *archive, const unsigned char *header) {
    DigestField field = digest_parse(header);
    if (field.state == DIGEST_ABSENT) {
        report(s, CHECK_WARNING, 0,
               "the archive carries no digest, so a damaged or cut copy installs without a word (tarvik-install "
               "--check says nothing proves it whole, status 2): build it with tarvik-pack, which adds one");
        return;
    }
    if (!archive->seekable) return;
    if (field.state == DIGEST_DAMAGED) {
        report(s, CHECK_ERROR, 0, "damaged: the digest field in the header is damaged; the installer refuses it");
        return;
    }
    if (field.state == DIGEST_UNKNOWN_VERSION) {
        report(s, CHECK_WARNING, 0,
               "the digest has version " + std::to_string(field.version) + ", which this tool does not know");
        return;
    }
    uint64_t available = archive->length - ARCHIVE_HEADER_SIZE;
    switch (digest_check_file(archive->fd, archive->base + ARCHIVE_HEADER_SIZE, available, field, nullptr)) {
    case DIGEST_MATCH:
    case DIGEST_READ_FAILED:  // the entries' own checks say what is wrong
        break;
    case DIGEST_MISMATCH:
        report(s, CHECK_ERROR, 0, "damaged: its bytes do not match the digest in its header; the installer refuses it");
        break;
    case DIGEST_CUT:
    case DIGEST_LONG:
        report(s, CHECK_ERROR, 0,
               "damaged: " + std::to_string(available) + " bytes follow the header where the digest records " +
                   std::to_string(field.length) + "; the installer refuses it");
        break;
    }
}

}  // namespace

void check_archive(const char *path, std::vector<Finding> &findings) {
    CheckState s{};
    s.findings = &findings;
    s.entry = -1;
    s.kind = -1;
    s.cursor_known = true;
    ArchiveHeader head;
    HeaderVerdict verdict;
    static ArchiveReader reader;  // check reads one archive at a time
    ArchiveStream *archive = archive_open(reader, path, &head, &verdict);
    if (!archive) {
        report(s, CHECK_ERROR, 0, std::string("cannot read ") + path + ": " + strerror(errno));
        return;
    }
    installer_reset();
    show_banner();  // up from the start, as the installer shows it
    if (verdict != HEADER_OK) {
        report(s, CHECK_ERROR, 0,
               verdict == HEADER_WRONG_MAGIC
                   ? std::string("not a Tarvik install archive: it does not start with ") + ARCHIVE_MAGIC
                   : "cut short: the archive header has " + std::to_string(head.got) + " of its " +
                         std::to_string(ARCHIVE_HEADER_SIZE) + " bytes");
        reader_close(archive);
        return;
    }
    check_digest(s, archive, head.bytes);
    for (int index = 0;; index++) {
        uint64_t offset = archive->position;
        EntryHeader header;
        size_t got = entry_read(archive, &header);
        if (got == 0) break;
        s.entry = index;
        s.kind = -1;
        s.name = "";
        if (got < ENTRY_HEADER_SIZE) {
            report(s, CHECK_ERROR, 0,
                   "cut short: " + std::to_string(got) + " bytes at offset " + std::to_string(offset) +
                       " are less than an entry header (" + std::to_string(ENTRY_HEADER_SIZE) +
                       " bytes); the installer ignores them");
            break;
        }
        size_t name_len = strnlen(header.name, ENTRY_NAME_SIZE);
        s.name.assign(header.name, name_len);
        s.entry_names.resize(size_t(index) + 1);
        s.entry_names[size_t(index)] = s.name;
        s.entry_kinds.resize(size_t(index) + 1, -1);
        s.entry_kinds[size_t(index)] = header.kind;
        NameVerdict name;
        EntryFault fault = entry_fault(header, &name);
        if (fault == ENTRY_BAD_KIND) {
            report(s, CHECK_ERROR, 0,
                   "unknown kind " + std::to_string(header.kind) + " at offset " + std::to_string(offset) +
                       " (0 binary, 1 text, 2 script, with the marks 128 executable and 64 Unix text): "
                       "the installer stops here with 'type'");
            break;
        }
        s.kind = header.kind;
        if (fault == ENTRY_BAD_NAME) {
            static const char *const codes[] = {"nm0", "nm1", "nm2"};
            char reason[2 * ENTRY_NAME_SIZE + 100];
            report(s, CHECK_ERROR, 0,
                   std::string("name ") + entry_name_reason(name, header.name, name_len, reason, sizeof reason) +
                       ": the installer stops here with " + codes[header.kind]);
            break;
        }
        if (fault == ENTRY_TOO_LARGE) {
            report(s, CHECK_ERROR, 0,
                   "is " + std::to_string(header.size) + " bytes; a " + entry_kind_name(header.kind) +
                       " entry holds at most 50000: the installer stops here");
            break;
        }
        if (header.kind != ENTRY_SCRIPT) check_file_entry(s, header);
        // A text or script entry's data is left whole in the block; a
        // binary entry's first bytes are kept apart.
        char opening[4] = {};
        uint64_t first = header.kind == ENTRY_BINARY && header.size > 0 ? (header.size < 4 ? header.size : 4) : 0;
        uint64_t have = entry_read_data(archive, first, opening, sizeof opening);
        if (have == first) have += entry_read_data(archive, header.size - first, g_block.data, BLOCK_SIZE);
        if (have < header.size) {
            static const char *const codes[] = {"eo0", "eo1", "eo2"};
            report(s, CHECK_ERROR, 0,
                   "cut short: " + std::to_string(have) + " of its " + std::to_string(header.size) +
                       " bytes are there; the installer stops here with " + codes[header.kind]);
            break;
        }
        if (header.kind != ENTRY_BINARY) {
            g_block.data[have] = '\0';
            g_block.read_pos = 0;
        }
        if (header.kind == ENTRY_SCRIPT) check_script(s);
        if (header.kind == ENTRY_TEXT) s.texts.emplace_back(index, std::string(g_block.data));
        if (header.kind != ENTRY_SCRIPT) check_program(s, header, header.kind == ENTRY_TEXT ? g_block.data : opening);
    }
    if (const char *why = reader_damage(archive)) {
        s.entry = -1;
        report(s, CHECK_ERROR, 0, std::string("the archive is ") + why + ": the installer refuses it");
    }
    reader_close(archive);
    check_names(s);
}

std::string finding_text(const Finding &f, const char *typed_name) {
    std::string where;
    if (f.entry >= 0) {
        where = entry_kind_name(unsigned(f.kind)) ? std::string(entry_kind_name(unsigned(f.kind))) + " entry " : "entry ";
        where += std::to_string(f.entry + 1);
        std::string name = typed_name ? typed_name : f.name;
        if (!name.empty()) where += " '" + name + "'";
        if (f.line > 0) where += ", line " + std::to_string(f.line);
        where += ": ";
    }
    return printable_text(where + f.message);
}

std::string printable_text(const std::string &text) {
    std::vector<char> out(text.size() * 4 + 1);  // a glyph takes at most 3 bytes
    return printable_host(text.c_str(), out.data(), out.size());
}

int check_main(int argc, char **argv) {
    bool strict = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs("Usage: tarvik-pack check [--strict] ARCHIVE\n"
                  "\n"
                  "Reads ARCHIVE as the installer would, installs nothing, and reports its\n"
                  "errors (the install would fail, or the archive is damaged) and warnings\n"
                  "(the install runs, but likely not as meant), each with the entry and the\n"
                  "line of its script or text.  docs/authoring.md lists every check.\n"
                  "\n"
                  "  --strict   warnings count as errors\n"
                  "\n"
                  "Exit status: 0 when there are no errors, 1 when there are (or warnings, with\n"
                  "--strict), or when ARCHIVE cannot be read.\n",
                  stdout);
            return 0;
        }
        if (arg == "--strict") strict = true;
        else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            fprintf(stderr, "tarvik-pack: check: unknown option %s (see tarvik-pack check --help)\n", arg.c_str());
            return 1;
        } else if (path) {
            fprintf(stderr, "tarvik-pack: check takes one ARCHIVE (see tarvik-pack check --help)\n");
            return 1;
        } else if (arg != "--") {
            path = argv[i];
        }
    }
    if (!path) {
        fprintf(stderr, "tarvik-pack: check needs an ARCHIVE (see tarvik-pack check --help)\n");
        return 1;
    }
    std::vector<Finding> findings;
    check_archive(path, findings);
    int errors = 0, warnings = 0;
    for (CheckLevel level : {CHECK_ERROR, CHECK_WARNING}) {
        for (const Finding &f : findings) {
            if (f.level != level) continue;
            printf("%s: %s: %s\n", printable_text(path).c_str(), level == CHECK_ERROR ? "error" : "warning", finding_text(f, nullptr).c_str());
            (level == CHECK_ERROR ? errors : warnings)++;
        }
    }
    printf("%s: %d error%s, %d warning%s\n", printable_text(path).c_str(), errors, errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
    return errors > 0 || (strict && warnings > 0) ? 1 : 0;
}
