// tarvik-pack check: a script entry run through the installer's own line
// cutter and interpreter against the in-memory screen.
#include "tools/check_state.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "core/block.h"
#include "screen/overlay.h"
#include "screen/screen.h"
#include "screen/widgets.h"
#include "script/script.h"
#include "script/variables.h"

namespace {

const char COMMANDS[] = "irlbcx>|<$@";

// Shortens a line longer than 40 bytes to its first 37 plus "...". For example, a 50-byte line
// becomes 40 bytes before quoting. Callers pass args - 1 so that the quote starts with the command
// character.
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
    // After an input the cursor is not known until an 'x', so no placement warning is given.
    if (!s.cursor_known) return;
    size_t len = strlen(text);
    if (row > CONSOLE_ROWS && command == '>') {
        report(s, CHECK_WARNING, line, "'>' on row 25 goes below the screen: " + quoted_line(text - 1) + " is not shown");
        return;
    }
    if (col < 1 || col > CONSOLE_COLS || row < 1 || row > CONSOLE_ROWS) {
        // Column 2 is the text's first byte, just after the command character.
        report(s, CHECK_WARNING, line,
               "text starts off the 80x25 screen (column " + std::to_string(col) + ", row " + std::to_string(row) +
                   "): it is not shown",
               2);
        return;
    }
    // For example, 10 characters from column 75 end at column 84, so this warns. The reported
    // column is 2 + 6 = 8, the byte of the first character past column 80.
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
    // args begins at byte column 2 of the line, hence the + 2.
    auto column = [&](const char *at) { return int(at - args) + 2; };
    const ScriptArgs &a = g_args;
    // A box spans columns x to x + width. So x 70 with width 10 ends at 80 and fits, while width
    // 11 reaches 81 and warns; int64_t keeps the sums from overflowing.
    int64_t right = int64_t(a.arg_x) + a.arg_width, bottom = int64_t(a.arg_y) + a.arg_height;
    if (a.arg_x < 1 || a.arg_y < 1 || right > CONSOLE_COLS || bottom > CONSOLE_ROWS)
        report(s, CHECK_WARNING, line,
               "box runs off the 80x25 screen: its corners are at columns " + std::to_string(a.arg_x) + " and " +
                   std::to_string(right) + ", rows " + std::to_string(a.arg_y) + " and " + std::to_string(bottom));
    // Scanned again for what the interpreter leaves out: the words after the
    // title, and a title longer than its field.
    int32_t numbers[5];
    // The five numbers come before the title; if fewer are found, the title checks are skipped.
    const char *p = args;
    for (int32_t &n : numbers)
        if (!scan_int(&p, &n)) return;
    char word[LINE_ROOM];
    const char *title = p + strspn(p, " \t");
    if (!scan_word(&p, word, sizeof word)) return;
    while (*p == ' ' || *p == '\t') p++;
    size_t len = strlen(word);
    // Bytes left after the first word mean that the title held a blank.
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
    // The title is drawn as "[ title ]", which is 4 cells more than its length, on a top edge of
    // width - 1 cells. With width 10 (9 cells), a 6-character title needs 10 cells and warns.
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
    // The status line is on row y and the bar on row y + 1, so y may be at most 24, and at most
    // BAR_LIMIT cells count toward the right edge.
    int64_t cells = p.width < BAR_LIMIT ? p.width : BAR_LIMIT;
    if (p.x < 1 || p.y < 1 || int64_t(p.y) + 1 > CONSOLE_ROWS || int64_t(p.x) + cells - 1 > CONSOLE_COLS)
        report(s, CHECK_WARNING, line,
               "progress bar runs off the 80x25 screen: status line at column " + std::to_string(p.x) + " of row " +
                   std::to_string(p.y) + ", " + std::to_string(cells) + " bar cells on row " +
                   std::to_string(int64_t(p.y) + 1));
}

void check_input(CheckState &s, int line, char command, const char *args) {
    // Reading an answer moves the cursor in ways the check cannot follow, so the position stays
    // unknown until an 'x'.
    s.cursor_known = false;
    if (command == '@') s.install_dir_asked = true;
    if (command == '$') s.directory_asked = true;
    const char *p = args;
    int32_t max;
    char word[LINE_ROOM] = "";
    bool has_max = scan_int(&p, &max);
    const char *name_at = p + strspn(p, " \t");
    // The name is read only after a maximum: scan_int advances p past the number, or the name is
    // never looked for.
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
    // The installer keeps NAME_SIZE - 1 characters, so the reported column is the first byte it
    // drops.
    if (name.size() >= NAME_SIZE)
        report(s, CHECK_WARNING, line,
               "variable name " + name + " is " + std::to_string(name.size()) + " characters: the installer keeps " +
                   name.substr(0, NAME_SIZE - 1) + " (19), so " + name + " in a text entry is not replaced",
               name_col + int(NAME_SIZE) - 1);
    // s.inputs counts every named input so far and the unnamed ones that were kept, so every input
    // from the 21st on finds the table full.
    bool kept = int(s.inputs.size()) < VAR_LIMIT;
    if (!kept)
        report(s, CHECK_WARNING, line,
               "input " + std::to_string(s.inputs.size() + 1) +
                   ": the installer keeps 20 variables, so this answer is read but never substituted");
    // Its default (the latest before it) must fit the question.
    std::string kept_name = name.substr(0, NAME_SIZE - 1);
    Default *given = nullptr;
    // The loop keeps the last match, so of several defaults for one name, the latest one before
    // this question applies.
    for (Default &d : s.defaults)
        if (has_name && d.name == kept_name) given = &d;
    if (given) {
        given->used = true;
        // Negative room is reported as 0 in the message.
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
    // Unsigned, so that isupper, tolower and the byte number see 128 to 255 correctly.
    unsigned char first = static_cast<unsigned char>(text[0]);
    size_t skip = strspn(text, " \t");
    // A whole '#' line was already handled as a possible default by check_script.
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
        // A first byte that cannot be printed is shown as its number instead.
        std::string shown = first >= 0x20 && first < 0x7F ? std::string(1, char(first)) : "byte " + std::to_string(first);
        report(s, CHECK_WARNING, line,
               "'" + shown + "' is not a command, so " + quoted_line(text) +
                   " is ignored (the commands are " + COMMANDS + "; start a comment with '#')");
    }
}

// The cells a blanking of columns x..x+w, rows y..y+h reaches on the screen.
void record_fill(CheckState &s, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Rows y to y + h and columns x to x + w are inclusive and clamped to the screen. A start
    // below 1 is raised to 1, and a rectangle entirely above or left of the screen marks nothing.
    int64_t last_row = std::min<int64_t>(int64_t(y) + h, SCREEN_ROWS);
    int64_t last_col = std::min<int64_t>(int64_t(x) + w, SCREEN_COLS);
    for (int64_t row = std::max<int64_t>(y, 1); row <= last_row; row++) {
        for (int64_t col = std::max<int64_t>(x, 1); col <= last_col; col++) {
            // The attribute is the one g_screen holds after the command has run, as record_fill is
            // called after script_line.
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
    // The bounds start inverted, so the first counted cell sets all four.
    int32_t left = INT32_MAX, right = 0, top = INT32_MAX, bottom = 0;
    int cells = 0;
    for (int32_t row = o.top; row <= o.bottom; row++) {
        for (int32_t col = o.left; col <= o.right; col++) {
            uint16_t shadow = g_screen.shadow[row - 1][col - 1];
            uint8_t ch = uint8_t(shadow & 0xFF), attr = uint8_t(shadow >> 8);
            // A cell counts as a black blank when its character is 0, a space or 0xFF and the high
            // nibble of its attribute (the background) is 0.
            bool black_blank = (ch == 0 || ch == ' ' || ch == 0xFF) && (attr & 0xF0) == 0;
            // Only cells that were blanked in a coloured background count; a black fill shows no
            // change.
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
    // It returns false for a line that is not a #default line at all.
    if (!script_default_line(text, name, sizeof name, &value, &malformed)) return;
    if (malformed) {
        report(s, CHECK_WARNING, line,
               quoted_line(text) + " gives no " + (strlen(text) <= 8 + strspn(text + 8, " \t") ? "name" : "value") +
                   ", so no question gets a default from it: write it as #default @NAME@ VALUE");
        return;
    }
    // The name is cut as the installer cuts it, so that it compares equal to kept_name in
    // check_input.
    s.defaults.push_back(Default{s.entry, line, std::string(name).substr(0, NAME_SIZE - 1), value, false});
}

}  // namespace

void check_script(CheckState &s) {
    // Questions are checked above, never run: the interpreter gets no answers.
    static AnswerTable no_answers;
    // next_line fills g_line with the next cut line and fails at the entry's end; lines count from
    // 1.
    for (int line = 1; next_line(LINE_SCRIPT); line++) {
        const char *text = g_line;
        char command = text[0];
        const char *args = text + 1;
        if (command == '#') check_default(s, line, text);
        // The '\0' test comes first because strchr also finds the string's terminator.
        if (command == '\0' || !strchr(COMMANDS, command)) {
            check_unknown_command(s, line, text);
            continue;
        }
        // Inputs return before script_line, so the interpreter never waits for an answer.
        if (command == '<' || command == '$' || command == '@') {
            if (g_overlay.active) check_banner_restore(s, line);
            check_input(s, line, command, args);
            continue;
        }
        // This runs before the interpreter moves the cursor, so the check sees where the text will
        // start.
        if (command == '|' || command == '>') check_text_command(s, line, command, args);
        // The line is cut again by the interpreter's own copy: g_line is the
        // line buffer that the commands may use.
        std::string copy = text;
        script_line(no_answers, copy.c_str());
        // Set after the command has run, so the cursor is known again from the line after the 'x'.
        if (command == 'x') s.cursor_known = true;
        if (command == 'l' || (command == 'b' && g_args.arg_fore != 0))
            record_fill(s, g_args.arg_x, g_args.arg_y, g_args.arg_width, g_args.arg_height);
        // check_box reads g_args as script_line just left it, together with this line's text after
        // the command.
        if (command == 'b') check_box(s, line, copy.c_str() + 1);
        if (command == 'i') check_progress(s, line);
    }
}
