// tarvik-pack's ENTRY arguments and @LIST files (tools/pack_list.h).
#include "tools/pack_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "core/format.h"
#include "tools/check.h"

namespace pack {

// Prints the message, and the origin when there is one, each through printable_text, and returns
// false so that a caller can report and fail in one statement with return fail(...).
bool fail(const std::string &origin, const std::string &message) {
    std::string shown = printable_text(message);
    if (origin.empty()) fprintf(stderr, "tarvik-pack: %s\n", shown.c_str());
    else fprintf(stderr, "tarvik-pack: %s: %s\n", printable_text(origin).c_str(), shown.c_str());
    return false;
}

// A lone "-" is not taken for an option, so the check in parse_list rejects "@-x" but lets a list
// named "-" through.
bool looks_like_option(const std::string &arg) {
    return arg.size() > 1 && arg[0] == '-';
}

namespace {

// The part of a path after its last '/'.
std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool parse_entry(const std::string &arg, const std::string &origin, const std::string &dir,
                 std::vector<PackEntry> &entries) {
    // Only the first ':' splits KIND from the rest, so NAME and FILE may themselves hold colons.
    size_t colon = arg.find(':');
    if (colon == std::string::npos)
        return fail(origin, "'" + arg + "' has no KIND: write script:FILE, text:NAME=FILE or binary:NAME=FILE");
    std::string kind = arg.substr(0, colon), rest = arg.substr(colon + 1);
    PackEntry entry;
    entry.marks = 0;
    entry.exec_given = false;
    // The marks after the kind: +exec, +noexec, +unix.
    size_t plus = kind.find('+');
    std::string marks = plus == std::string::npos ? "" : kind.substr(plus);
    kind = kind.substr(0, plus);
    if (kind == "script") entry.kind = ENTRY_SCRIPT;
    else if (kind == "text") entry.kind = ENTRY_TEXT;
    else if (kind == "binary") entry.kind = ENTRY_BINARY;
    else return fail(origin, "unknown entry kind '" + kind + "' in '" + arg + "': the kinds are script, text and binary");
    // marks keeps its leading '+', and each pass takes the text up to the next '+'. For
    // "text+unix+exec", marks is "+unix+exec": the first pass reads "unix" and moves at to 5, and
    // the second reads "exec" and moves at to the end. An empty mark, as in "text++unix" or a
    // trailing '+', reads as "" and is rejected below.
    for (size_t at = 0; at < marks.size();) {
        size_t next = marks.find('+', at + 1);
        std::string mark = marks.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next == std::string::npos ? marks.size() : next;
        uint8_t bit = mark == "exec" ? MARK_EXECUTABLE : mark == "unix" ? MARK_UNIX_TEXT : 0;
        if (mark == "exec" || mark == "noexec") entry.exec_given = true;
        uint8_t byte;
        // A mark is refused when it is unknown, when entry_kind_byte rejects the kind with the
        // marks gathered so far plus this one, or when it is +noexec on a script; +noexec adds no
        // bit, so the kind is checked with the current marks.
        if ((bit == 0 && mark != "noexec") || !entry_kind_byte(unsigned(entry.kind), uint8_t(entry.marks | bit), &byte) ||
            (mark == "noexec" && entry.kind == ENTRY_SCRIPT))
            return fail(origin, "'" + kind + "+" + mark + "' in '" + arg + "' is no mark of a " + kind +
                                    " entry: binary takes +exec or +noexec, text +unix, +exec or +noexec, "
                                    "script none");
        // +noexec clears the execute bit that an earlier +exec set, so the later of the two wins;
        // exec_given stays set either way.
        entry.marks = mark == "noexec" ? uint8_t(entry.marks & ~MARK_EXECUTABLE) : uint8_t(entry.marks | bit);
    }
    // Without '=', the whole rest is FILE and typed_name stays empty, which only a script accepts
    // (checked below).
    size_t eq = rest.find('=');
    if (eq != std::string::npos) {
        entry.typed_name = rest.substr(0, eq);
        entry.file = rest.substr(eq + 1);
    } else {
        entry.file = rest;
    }
    if (eq != std::string::npos) {
        // "binary:bin/x = widgetd" would name 'bin/x ' and read ' widgetd'.
        size_t name_end = entry.typed_name.find_last_not_of(" \t"), file_start = entry.file.find_first_not_of(" \t");
        std::string name = name_end == std::string::npos ? "" : entry.typed_name.substr(0, name_end + 1);
        std::string file = file_start == std::string::npos ? "" : entry.file.substr(file_start);
        if (name != entry.typed_name || file != entry.file)
            return fail(origin, "'" + arg + "' has blanks around '=', which would be part of the name and the file: "
                                "write " + kind + ":" + name + "=" + file);
    }
    if (entry.file.empty()) return fail(origin, "'" + arg + "' names no file: write " + kind + ":NAME=FILE");
    // For example, "binary:build/widgetd" fails and proposes "binary:widgetd=build/widgetd".
    if (entry.kind != ENTRY_SCRIPT && entry.typed_name.empty())
        return fail(origin, "'" + arg + "' has no NAME=: binary and text entries need NAME=FILE, the path the file gets " +
                                "below the install directory (for example " + kind + ":" + base_name(entry.file) +
                                "=" + entry.file + ")");
    // The stored name has backslashes where the author typed '/', so "doc/readme" is stored as
    // "doc\readme"; the length and name checks below see this stored form, which has the same
    // length as the typed name.
    entry.name = entry.typed_name;
    for (char &c : entry.name)
        if (c == '/') c = '\\';
    if (entry.name.size() >= ENTRY_NAME_SIZE)
        return fail(origin, "name '" + entry.typed_name + "' is " + std::to_string(entry.name.size()) +
                                " bytes; a name holds at most 49");
    // A script's name matters only when it has a directory part.
    if (entry_name_is_path(uint8_t(entry.kind), entry.name.data(), entry.name.size())) {
        NameVerdict verdict = entry_name_check(entry.name.data(), entry.name.size());
        // Room for the text of entry_name_reason, whose result is appended to the message.
        char reason[2 * ENTRY_NAME_SIZE + 100];
        if (verdict.fault != NAME_SAFE)
            return fail(origin, "name '" + entry.typed_name + "' " +
                                    entry_name_reason(verdict, entry.name.data(), entry.name.size(), reason, sizeof reason));
    }
    // A list's files are found beside the list.
    if (!dir.empty() && entry.file[0] != '/') entry.file = dir + "/" + entry.file;
    entry.origin = origin;
    entries.push_back(entry);
    return true;
}

bool parse_list(const std::string &path, std::vector<PackEntry> &entries) {
    // An argument of "@" alone gives an empty path.
    if (path.empty()) return fail("", "'@' names no list file: write @LIST");
    if (looks_like_option(path))
        return fail("", "list '" + path + "' looks like an option; for a file of that name write @./" + path);
    FILE *list = fopen(path.c_str(), "r");
    if (!list) return fail("", "cannot read list " + path + ": " + strerror(errno));
    size_t slash = path.rfind('/');
    // FILE paths in a list are taken relative to the list's own directory: "lists/app.lst" gives
    // "lists", a bare "app.lst" gives "" so files stay relative to the working directory, and
    // "/app.lst" gives "/".
    std::string dir = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
    char *line = nullptr;
    size_t room = 0;
    ssize_t got;
    bool ok = true;
    // number counts every line read, skipped ones included, so the origin "PATH:N" names the
    // file's real line; the loop stops after the first entry that fails.
    for (int number = 1; ok && (got = getline(&line, &room, list)) >= 0; number++) {
        std::string text(line, size_t(got));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Only a '#' in the first column starts a comment, and a line of nothing but blanks and
        // tabs is skipped.
        if (text.find_first_not_of(" \t") == std::string::npos || text[0] == '#') continue;
        ok = parse_entry(text, path + ":" + std::to_string(number), dir, entries);
    }
    // getline reuses one buffer for every line, and it is freed once here.
    free(line);
    fclose(list);
    return ok;
}

}  // namespace pack
