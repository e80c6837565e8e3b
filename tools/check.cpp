// tarvik-pack check: the archive read front to back as the installer reads
// it, but nothing installed.  Entry headers and sizes are checked as the
// driver would meet them; script lines are cut by the installer's own line
// cutter and the drawing commands run through its own interpreter against
// the in-memory screen, so positions, sizes and the arguments that commands
// leave to each other are exactly the installer's.  Input commands are only
// read (no key is asked for); after one the cursor stands behind a typed
// value and is unknown until the next 'x'.
#include "tools/check.h"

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

const char COMMANDS[] = "irlbcx>|<$@";

// Input: one input command met in a script, for the checks that need every
// input of the archive (delimiters, names used by text entries).
struct Input {
    int entry;
    int line;
    int col;  // of the name
    char command;
    std::string name;  // as written; the installer keeps its first 19 characters
    bool kept;         // among the first 20 inputs, so in the variable table
};

// Default: a "#default NAME VALUE" line, for the questions named NAME after it.
struct Default {
    int entry;
    int line;
    std::string name;   // as the installer keeps it (19 characters)
    std::string value;
    bool used;          // a question after it asks for NAME
};

// CheckState: what the archive has shown so far while it is read in order.
struct CheckState {
    std::vector<Finding> *findings;
    int entry;
    int kind;
    std::string name;
    bool install_dir_asked;    // an '@' has run
    bool directory_asked;      // a '$' has run: it may create any directory
    bool progress_placed;      // an 'i' has run
    bool cursor_known;         // no input since the last 'x'
    // The attribute each cell was last blanked in by 'l' or a clearing 'b'
    // (0: never), for what the banner's removal shows.
    uint8_t fill[SCREEN_ROWS][SCREEN_COLS];
    bool filled[SCREEN_ROWS][SCREEN_COLS];
    std::vector<Input> inputs;
    // Text entries' data and every entry's name, kept for the checks after
    // the whole archive is read.
    std::vector<std::pair<int, std::string>> texts;
    std::vector<std::string> entry_names;
    std::vector<int> entry_kinds;
    std::vector<Default> defaults;
};

void report(CheckState &s, CheckLevel level, int line, const std::string &message, int col = 1) {
    s.findings->push_back(Finding{level, s.entry, s.kind, s.name, line, line > 0 ? col : 0, message});
}

std::string quoted_line(const char *line) {
    std::string text = line;
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return "'" + text + "'";
}

// The cells a segment of screen text takes, and whether it holds bytes that
// move the cursor (CR, LF, BS) so that its end cannot be told from its length.
bool plain_text(const char *text) {
    return strpbrk(text, "\r\n\b") == nullptr;
}

void check_text_command(CheckState &s, int line, char command, const char *text) {
    int32_t col = g_screen.cursor_col, row = g_screen.cursor_row;
    if (command == '>') {
        col = 1;
        row++;
    }
    if (!s.cursor_known) return;
    size_t len = strlen(text);
    if (row > CONSOLE_ROWS && command == '>') {
        report(s, CHECK_WARNING, line, "'>' on row 25 goes below the screen: " + quoted_line(text - 1) + " is not shown");
        return;
    }
    if (col < 1 || col > CONSOLE_COLS || row < 1 || row > CONSOLE_ROWS) {
        report(s, CHECK_WARNING, line,
               "text starts off the 80x25 screen (column " + std::to_string(col) + ", row " + std::to_string(row) +
                   "): it is not shown",
               2);
        return;
    }
    if (len > 0 && plain_text(text) && int64_t(col) + int64_t(len) - 1 > CONSOLE_COLS) {
        std::string where = row == CONSOLE_ROWS ? "it is cut at the screen's last cell"
                                                : "it wraps onto row " + std::to_string(row + 1);
        report(s, CHECK_WARNING, line,
               "text runs past column 80 (" + std::to_string(len) + " characters from column " + std::to_string(col) +
                   "): " + where,
               2 + (CONSOLE_COLS - col + 1));
    }
}

void check_box(CheckState &s, int line, const char *args) {
    auto column = [&](const char *at) { return int(at - args) + 2; };
    const ScriptArgs &a = g_args;
    int64_t right = int64_t(a.arg_x) + a.arg_width, bottom = int64_t(a.arg_y) + a.arg_height;
    if (a.arg_x < 1 || a.arg_y < 1 || right > CONSOLE_COLS || bottom > CONSOLE_ROWS)
        report(s, CHECK_WARNING, line,
               "box runs off the 80x25 screen: its corners are at columns " + std::to_string(a.arg_x) + " and " +
                   std::to_string(right) + ", rows " + std::to_string(a.arg_y) + " and " + std::to_string(bottom));
    // Scanned again for what the interpreter leaves out: the words after the
    // title, and a title longer than its field.
    int32_t numbers[5];
    const char *p = args;
    for (int32_t &n : numbers)
        if (!scan_int(&p, &n)) return;
    char word[LINE_ROOM];
    const char *title = p + strspn(p, " \t");
    if (!scan_word(&p, word, sizeof word)) return;
    while (*p == ' ' || *p == '\t') p++;
    size_t len = strlen(word);
    if (*p != '\0')
        report(s, CHECK_WARNING, line,
               "box title is cut at its first space: only '" + std::string(a.arg_title) +
                   "' is shown (a title is one word; write it with '_' or '-' between words)",
               column(p));
    else if (len >= TITLE_SIZE)
        report(s, CHECK_WARNING, line,
               "box title is " + std::to_string(len) + " characters: only the first 51 are kept",
               column(title) + int(TITLE_SIZE) - 1);
    size_t shown = strlen(a.arg_title);
    if (shown > 0 && int64_t(shown) + 4 > int64_t(a.arg_width) - 1)
        report(s, CHECK_WARNING, line,
               "box title '[ " + std::string(a.arg_title) + " ]' is wider than the box's top edge (" +
                   std::to_string(a.arg_width > 1 ? a.arg_width - 1 : 0) + " cells): it covers the corners",
               column(title));
}

void check_progress(CheckState &s, int line) {
    s.progress_placed = true;
    const ProgressArea &p = g_progress;
    if (p.width > BAR_LIMIT)
        report(s, CHECK_WARNING, line,
               "progress bar width " + std::to_string(p.width) + " is above 79: only 79 cells are drawn");
    int64_t cells = p.width < BAR_LIMIT ? p.width : BAR_LIMIT;
    if (p.x < 1 || p.y < 1 || int64_t(p.y) + 1 > CONSOLE_ROWS || int64_t(p.x) + cells - 1 > CONSOLE_COLS)
        report(s, CHECK_WARNING, line,
               "progress bar runs off the 80x25 screen: status line at column " + std::to_string(p.x) + " of row " +
                   std::to_string(p.y) + ", " + std::to_string(cells) + " bar cells on row " +
                   std::to_string(int64_t(p.y) + 1));
}

void check_input(CheckState &s, int line, char command, const char *args) {
    s.cursor_known = false;
    if (command == '@') s.install_dir_asked = true;
    if (command == '$') s.directory_asked = true;
    const char *p = args;
    int32_t max;
    char word[LINE_ROOM] = "";
    bool has_max = scan_int(&p, &max);
    const char *name_at = p + strspn(p, " \t");
    bool has_name = has_max && scan_word(&p, word, sizeof word);
    int name_col = int(name_at - args) + 2;
    std::string example = std::string(1, command) + (command == '@' ? "60 @TRKDIR@" : "20 @NAME@");
    if (!has_max) {
        report(s, CHECK_WARNING, line,
               "input command " + quoted_line(args - 1) + " has no maximum length, so its name is not read either: "
               "write it as " + example,
               2);
    } else if (!has_name) {
        report(s, CHECK_WARNING, line,
               "input command " + quoted_line(args - 1) +
                   " has no variable name: the answer is read but nothing can use it; write it as " + example,
               name_col);
    }
    std::string name = word;
    if (name.size() >= NAME_SIZE)
        report(s, CHECK_WARNING, line,
               "variable name " + name + " is " + std::to_string(name.size()) + " characters: the installer keeps " +
                   name.substr(0, NAME_SIZE - 1) + " (19), so " + name + " in a text entry is not replaced",
               name_col + int(NAME_SIZE) - 1);
    bool kept = int(s.inputs.size()) < VAR_LIMIT;
    if (!kept)
        report(s, CHECK_WARNING, line,
               "input " + std::to_string(s.inputs.size() + 1) +
                   ": the installer keeps 20 variables, so this answer is read but never substituted");
    // Its default (the latest before it) must fit the question.
    std::string kept_name = name.substr(0, NAME_SIZE - 1);
    Default *given = nullptr;
    for (Default &d : s.defaults)
        if (has_name && d.name == kept_name) given = &d;
    if (given) {
        given->used = true;
        int32_t room = script_input_max(command, max);
        if (int64_t(given->value.size()) > room)
            report(s, CHECK_WARNING, line,
                   "the default of " + name + " is " + std::to_string(given->value.size()) +
                       " characters and the question takes " + std::to_string(room < 0 ? 0 : room) +
                       ": only its first " + std::to_string(room < 0 ? 0 : room) + " fill the field",
                   name_col);
    }
    if (has_name) s.inputs.push_back(Input{s.entry, line, name_col, command, name, kept});
    else if (kept) s.inputs.push_back(Input{s.entry, line, name_col, command, "", true});
}

void check_unknown_command(CheckState &s, int line, const char *text) {
    unsigned char first = static_cast<unsigned char>(text[0]);
    size_t skip = strspn(text, " \t");
    if (text[skip] == '\0' || first == '#') return;  // blank line or comment
    if (skip > 0 && strchr(COMMANDS, text[skip])) {
        report(s, CHECK_WARNING, line,
               quoted_line(text) + " starts with a space, so its command '" + std::string(1, text[skip]) +
                   "' is ignored: remove the space (start a comment with '#')",
               int(skip) + 1);
    } else if (isupper(first) && strchr(COMMANDS, tolower(first))) {
        report(s, CHECK_WARNING, line,
               "'" + std::string(1, char(first)) + "' is not a command (commands are lower case), so " +
                   quoted_line(text) + " is ignored: did you mean '" + std::string(1, char(tolower(first))) + "'?");
    } else {
        std::string shown = first >= 0x20 && first < 0x7F ? std::string(1, char(first)) : "byte " + std::to_string(first);
        report(s, CHECK_WARNING, line,
               "'" + shown + "' is not a command, so " + quoted_line(text) +
                   " is ignored (the commands are " + COMMANDS + "; start a comment with '#')");
    }
}

// The cells a blanking of columns x..x+w, rows y..y+h reaches on the screen.
void record_fill(CheckState &s, int32_t x, int32_t y, int32_t w, int32_t h) {
    int64_t last_row = std::min<int64_t>(int64_t(y) + h, SCREEN_ROWS);
    int64_t last_col = std::min<int64_t>(int64_t(x) + w, SCREEN_COLS);
    for (int64_t row = std::max<int64_t>(y, 1); row <= last_row; row++) {
        for (int64_t col = std::max<int64_t>(x, 1); col <= last_col; col++) {
            s.fill[row - 1][col - 1] = g_screen.attr;
            s.filled[row - 1][col - 1] = true;
        }
    }
}

// The first input takes the banner away and shows what the shadow holds in
// its rectangle: text written there shows, but cells only blanked come back
// as black blanks.  Warns of the black cells inside a coloured fill, naming
// the rectangle that holds them all.
void check_banner_restore(CheckState &s, int line) {
    const Overlay &o = g_overlay;
    int32_t left = INT32_MAX, right = 0, top = INT32_MAX, bottom = 0;
    int cells = 0;
    for (int32_t row = o.top; row <= o.bottom; row++) {
        for (int32_t col = o.left; col <= o.right; col++) {
            uint16_t shadow = g_screen.shadow[row - 1][col - 1];
            uint8_t ch = uint8_t(shadow & 0xFF), attr = uint8_t(shadow >> 8);
            bool black_blank = (ch == 0 || ch == ' ' || ch == 0xFF) && (attr & 0xF0) == 0;
            if (!black_blank || !s.filled[row - 1][col - 1] || (s.fill[row - 1][col - 1] & 0xF0) == 0) continue;
            cells++;
            left = col < left ? col : left;
            right = col > right ? col : right;
            top = row < top ? row : top;
            bottom = row > bottom ? row : bottom;
        }
    }
    if (cells > 0) {
        std::string cols = left == right ? "column " + std::to_string(left)
                                         : "columns " + std::to_string(left) + " to " + std::to_string(right);
        std::string rows = top == bottom ? "row " + std::to_string(top)
                                         : "rows " + std::to_string(top) + " to " + std::to_string(bottom);
        report(s, CHECK_WARNING, line,
               "this first input takes the banner away and shows " + std::to_string(cells) +
                   " black cell" + (cells == 1 ? "" : "s") + " in " + cols + ", " + rows +
                   ": the script only blanked them ('l' or a clearing 'b') while the banner covered them, and the "
                   "banner's removal shows what was written there; write text over them (blanks in the fill's "
                   "colour with '|') before the first input, or draw that part after it");
    }
    overlay_remove();
}

// A "#default NAME VALUE" line: kept for the questions after it.
void check_default(CheckState &s, int line, const char *text) {
    char name[LINE_ROOM];
    const char *value;
    bool malformed;
    if (!script_default_line(text, name, sizeof name, &value, &malformed)) return;
    if (malformed) {
        report(s, CHECK_WARNING, line,
               quoted_line(text) + " gives no " + (strlen(text) <= 8 + strspn(text + 8, " \t") ? "name" : "value") +
                   ", so no question gets a default from it: write it as #default @NAME@ VALUE");
        return;
    }
    s.defaults.push_back(Default{s.entry, line, std::string(name).substr(0, NAME_SIZE - 1), value, false});
}

void check_script(CheckState &s) {
    for (int line = 1; next_line(LINE_SCRIPT); line++) {
        const char *text = g_line;
        char command = text[0];
        const char *args = text + 1;
        if (command == '#') check_default(s, line, text);
        if (command == '\0' || !strchr(COMMANDS, command)) {
            check_unknown_command(s, line, text);
            continue;
        }
        if (command == '<' || command == '$' || command == '@') {
            if (g_overlay.active) check_banner_restore(s, line);
            check_input(s, line, command, args);
            continue;
        }
        if (command == '|' || command == '>') check_text_command(s, line, command, args);
        // The line is cut again by the interpreter's own copy: g_line is the
        // line buffer that the commands may use.
        std::string copy = text;
        script_line(copy.c_str());
        if (command == 'x') s.cursor_known = true;
        if (command == 'l' || (command == 'b' && g_args.arg_fore != 0))
            record_fill(s, g_args.arg_x, g_args.arg_y, g_args.arg_width, g_args.arg_height);
        if (command == 'b') check_box(s, line, copy.c_str() + 1);
        if (command == 'i') check_progress(s, line);
    }
}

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
    ArchiveStream *archive = archive_open(path, &head, &verdict);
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
