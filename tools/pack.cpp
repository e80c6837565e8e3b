// tarvik-pack: the authoring tool that builds install archives.
//
//   tarvik-pack OUTPUT ENTRY...      build an archive
//   tarvik-pack --list ARCHIVE       list an archive's entries
//
// An ENTRY is KIND:NAME=FILE or KIND:FILE (empty name), KIND one of script,
// text, binary; or @LIST, a file of such entries, one a line ('#' starts a
// comment line).  Entries go into the archive in the order given.  Names use
// backslash or '/' as separator and are stored with backslashes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/block.h"
#include "core/digest.h"

namespace {

const char USAGE[] =
    "Usage: tarvik-pack OUTPUT ENTRY...\n"
    "       tarvik-pack --list ARCHIVE\n"
    "\n"
    "Builds a Tarvik install archive from entries, in the order given:\n"
    "  script:FILE  or  script:NAME=FILE   an install script (at most 50000 bytes)\n"
    "  text:NAME=FILE                      a text file, written with CR LF line ends\n"
    "                                      and the user's values substituted\n"
    "  binary:NAME=FILE                    a file copied byte for byte\n"
    "  @LIST                               entries read from LIST, one a line\n"
    "NAME is the target path below the install directory (at most 49 bytes,\n"
    "relative, no '.' or '..' parts, no control characters).\n"
    "\n"
    "Exit status: 0 on success, 1 on any error (nothing is left at OUTPUT).\n";

struct Entry {
    int kind;
    std::string name;
    std::string file;
};

bool fail(const std::string &message) {
    fprintf(stderr, "tarvik-pack: %s\n", message.c_str());
    return false;
}

bool parse_entry(const std::string &arg, std::vector<Entry> &entries) {
    size_t colon = arg.find(':');
    if (colon == std::string::npos) return fail("entry '" + arg + "' lacks KIND: (script, text or binary)");
    std::string kind = arg.substr(0, colon), rest = arg.substr(colon + 1);
    Entry entry;
    if (kind == "script") entry.kind = ENTRY_SCRIPT;
    else if (kind == "text") entry.kind = ENTRY_TEXT;
    else if (kind == "binary") entry.kind = ENTRY_BINARY;
    else return fail("unknown entry kind '" + kind + "' in '" + arg + "'");
    size_t eq = rest.find('=');
    if (eq != std::string::npos) {
        entry.name = rest.substr(0, eq);
        entry.file = rest.substr(eq + 1);
    } else {
        entry.file = rest;
    }
    for (char &c : entry.name)
        if (c == '/') c = '\\';
    if (entry.file.empty()) return fail("entry '" + arg + "' names no file");
    if (entry.name.size() >= ENTRY_NAME_SIZE)
        return fail("name '" + entry.name + "' is longer than 49 bytes");
    char field[ENTRY_NAME_SIZE] = {};
    memcpy(field, entry.name.data(), entry.name.size());
    bool needs_path = entry.kind != ENTRY_SCRIPT || entry.name.find('\\') != std::string::npos;
    if (needs_path && !entry_name_safe(field))
        return fail("name '" + entry.name + "' is not a safe relative path");
    entries.push_back(entry);
    return true;
}

bool parse_list(const std::string &path, std::vector<Entry> &entries) {
    FILE *list = fopen(path.c_str(), "r");
    if (!list) return fail("cannot read " + path + ": " + strerror(errno));
    char line[4096];
    bool ok = true;
    while (ok && fgets(line, sizeof line, list)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        ok = parse_entry(text, entries);
    }
    fclose(list);
    return ok;
}

bool read_file(const std::string &path, std::string &data) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return fail("cannot read " + path + ": " + strerror(errno));
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, file)) > 0) data.append(buf, got);
    bool ok = !ferror(file);
    fclose(file);
    return ok || fail("cannot read " + path);
}

// True when a script's data has an '@' command (a line that starts with '@').
bool asks_install_dir(const std::string &script) {
    for (size_t at = 0;; at++) {
        if (at < script.size() && script[at] == '@') return true;
        at = script.find('\n', at);
        if (at == std::string::npos) return false;
    }
}

bool pack(const char *output, const std::vector<Entry> &entries) {
    std::string archive(ARCHIVE_MAGIC, 6);
    archive.resize(ARCHIVE_HEADER_SIZE, '\0');
    bool install_dir_asked = false;
    for (const Entry &entry : entries) {
        std::string data;
        if (!read_file(entry.file, data)) return false;
        if (entry.kind != ENTRY_BINARY && data.size() > BLOCK_SIZE)
            return fail(entry.file + " is " + std::to_string(data.size()) + " bytes; a script or text entry holds at most 50000");
        if (data.size() > 0xFFFFFFFFu) return fail(entry.file + " is 4 GiB or larger");
        if (entry.kind == ENTRY_SCRIPT && asks_install_dir(data)) install_dir_asked = true;
        if (entry.kind != ENTRY_SCRIPT && !install_dir_asked)
            fprintf(stderr, "tarvik-pack: warning: %s comes before any script asks for the install directory ('@'); "
                            "it will be written below the current directory\n", entry.name.c_str());
        char header[ENTRY_HEADER_SIZE] = {};
        header[0] = char(entry.kind);
        memcpy(header + 1, entry.name.data(), entry.name.size());
        uint32_t size = uint32_t(data.size());
        for (int i = 0; i < 4; i++) header[51 + i] = char(size >> (8 * i));
        archive.append(header, sizeof header);
        archive += data;
    }
    digest_stamp(reinterpret_cast<unsigned char *>(&archive[0]), archive.data() + ARCHIVE_HEADER_SIZE,
                 archive.size() - ARCHIVE_HEADER_SIZE);
    std::string temp = std::string(output) + ".tmp";
    FILE *out = fopen(temp.c_str(), "wb");
    if (!out) return fail("cannot write " + temp + ": " + strerror(errno));
    bool ok = fwrite(archive.data(), 1, archive.size(), out) == archive.size();
    ok = (fclose(out) == 0) && ok;
    if (!ok || rename(temp.c_str(), output) != 0) {
        remove(temp.c_str());
        return fail(std::string("cannot write ") + output);
    }
    return true;
}

int list(const char *path) {
    FILE *file = fopen(path, "rb");
    if (!file) return fail(std::string("cannot read ") + path + ": " + strerror(errno)), 1;
    unsigned char raw[ENTRY_HEADER_SIZE];
    if (fread(raw, 1, ARCHIVE_HEADER_SIZE, file) < ARCHIVE_HEADER_SIZE || memcmp(raw, ARCHIVE_MAGIC, 6) != 0) {
        fclose(file);
        return fail(std::string(path) + " is not a Tarvik install archive"), 1;
    }
    static const char *const KINDS[] = {"binary", "text", "script"};
    int status = 0;
    while (fread(raw, 1, ENTRY_HEADER_SIZE, file) == ENTRY_HEADER_SIZE) {
        uint32_t size = raw[51] | raw[52] << 8 | raw[53] << 16 | uint32_t(raw[54]) << 24;
        char name[ENTRY_NAME_SIZE + 1] = {};
        memcpy(name, raw + 1, ENTRY_NAME_SIZE);
        printf("%-7s %10u  %s\n", raw[0] <= 2 ? KINDS[raw[0]] : "invalid", size, name);
        if (raw[0] > 2 || fseek(file, long(size), SEEK_CUR) != 0) {
            status = 1;
            break;
        }
    }
    fclose(file);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "--list") == 0) return list(argv[2]);
    if (argc < 2) {
        fputs(USAGE, stderr);
        return 1;
    }
    std::vector<Entry> entries;
    for (int i = 2; i < argc; i++) {
        bool ok = argv[i][0] == '@' ? parse_list(argv[i] + 1, entries) : parse_entry(argv[i], entries);
        if (!ok) return 1;
    }
    return pack(argv[1], entries) ? 0 : 1;
}
