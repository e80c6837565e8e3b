// tarvik-pack preview: the installer run in this process, headless, on the
// author's archive and keystrokes.  A hook in the console's key read records
// the in-memory screen each time the installer waits for a key; the screen at
// the end is recorded too.  Consecutive identical screens are one screen
// (the second byte of an extended key is read without a change).
#include "tools/preview.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "console/host_io.h"
#include "console/keys.h"
#include "core/archive.h"
#include "tools/capture.h"
#include "tools/check.h"

namespace {

// --help prints this to standard output, and the command then ends with status 0.
const char USAGE[] =
    "Usage: tarvik-pack preview ARCHIVE [--keys KEYS | --keys @FILE] [ANSWERS] --out DIR\n"
    "\n"
    "Runs the installer on ARCHIVE with the keystrokes KEYS, without a terminal,\n"
    "and writes every screen it shows while it waits for a key, while it\n"
    "installs (the status line and the bar, each time the bar reaches a further\n"
    "tenth), and the screen at the end, to DIR:\n"
    "  DIR/preview.html      all screens side by side (80x25 cells, 16 colours)\n"
    "  DIR/screen-NN.txt     each screen as 25 lines of text\n"
    "  DIR/run.txt           the run's exit status, the screens' list, its\n"
    "                        standard output and error\n"
    "  DIR/root/             every file the install writes (continue.cmd too);\n"
    "                        nothing is written outside it, whatever the keys\n"
    "                        or the archive say.  It is emptied first.\n"
    "DIR is made, or is an empty directory of yours, or one an earlier preview\n"
    "wrote (that preview's files are replaced); each file is written new and\n"
    "renamed into place, so a link at its name is replaced, never followed.\n"
    "\n"
    "KEYS is text typed as it stands, with escapes: \\n or \\r Enter, \\b Backspace,\n"
    "\\t Tab, \\e Esc, \\\\ a backslash, \\xHH any byte, and \\[Up] \\[Down] \\[Left]\n"
    "\\[Right] \\[Home] \\[End] \\[PgUp] \\[PgDn] \\[Ins] \\[Del] \\[F1]..\\[F10].\n"
    "@FILE reads KEYS from FILE, where a line end is Enter too.  When the keys\n"
    "run out the run ends as with no more input; its last screen is kept.\n"
    "\n"
    "ANSWERS answer questions by name, as the installer takes them (key\n"
    "prompts then do not wait, and KEYS may be left out):\n"
    "  --set NAME=VALUE      the question named NAME (repeatable)\n"
    "  --answers FILE        NAME=VALUE lines\n"
    "  --target DIR          the install-directory question (below DIR/root)\n"
    "\n"
    "Exit status: the run's own (0 when the install completed), once the pages\n"
    "are written; 1 when they cannot be or the command line is wrong.\n";

// PreviewScreen: one recorded screen, the keys the user pressed at it, and
// its caption.
struct PreviewScreen {
    // Each cell is stored as the console holds it: the low byte is the glyph, put through
    // cp437_utf8, and the high byte is the attribute, whose low four bits pick the foreground and
    // high four bits the background from PALETTE.
    uint16_t cells[CONSOLE_CELLS];
    int cursor_row, cursor_col;
    // These are indices into the parsed key string; first_key == key_end means no key belongs to
    // the screen, as with a progress frame.
    size_t first_key;  // index of the first key read while it was shown
    size_t key_end;    // one past the last
    double percent;    // a frame while installing: the bar's percentage; -1 otherwise
    std::string caption;
};

// PreviewRun: the run being recorded.
struct PreviewRun {
    std::vector<PreviewScreen> screens;
    // Counts key waits, one per on_key_wait call, so it is also the index of the next key to be
    // read.
    size_t keys_read;
    // Starting at -1 means the first bar drawn, even at 0%, gives a frame.
    int progress_tenth = -1;  // the last tenth a frame was recorded for
};
// The hooks take no context argument, so they share this global; preview_main resets it before the
// run.
PreviewRun g_run;

// key is the index of the key about to be read. A screen identical to the last one recorded, cells
// and cursor, only extends that screen's key range to take this key; this also merges a wait into
// a progress frame that it matches. Otherwise a new screen starts whose range is just this key.
void record_screen(size_t key) {
    if (!g_run.screens.empty()) {
        PreviewScreen &last = g_run.screens.back();
        if (memcmp(last.cells, g_console.cells, sizeof last.cells) == 0 && last.cursor_row == g_console.cursor_row &&
            last.cursor_col == g_console.cursor_col) {
            last.key_end = key + 1;
            return;
        }
    }
    PreviewScreen screen;
    memcpy(screen.cells, g_console.cells, sizeof screen.cells);
    screen.cursor_row = g_console.cursor_row;
    screen.cursor_col = g_console.cursor_col;
    screen.first_key = key;
    screen.key_end = key + 1;
    screen.percent = -1;
    g_run.screens.push_back(screen);
}

void on_key_wait() {
    // The post-increment records the wait against the key it is about to read, then moves the
    // count on.
    record_screen(g_run.keys_read++);
}

// The bar was drawn: a frame each time it reaches a further tenth (the first
// one drawn included), showing the status line of the entry just written.
void on_progress(double percent) {
    // For example, 37.5 gives 3, 100 or more gives 10, and a negative value gives 0. Bars drawn at
    // 5, 12, 19 and 31 percent give frames at 5 (tenth 0), 12 (tenth 1) and 31 (tenth 3); 19 is
    // still in tenth 1 and is skipped.
    int tenth = percent >= 100 ? 10 : percent >= 0 ? int(percent / 10) : 0;
    if (tenth <= g_run.progress_tenth) return;
    g_run.progress_tenth = tenth;
    PreviewScreen screen;
    memcpy(screen.cells, g_console.cells, sizeof screen.cells);
    screen.cursor_row = g_console.cursor_row;
    screen.cursor_col = g_console.cursor_col;
    // A progress frame owns no keys.
    screen.first_key = screen.key_end = g_run.keys_read;
    screen.percent = percent;
    g_run.screens.push_back(screen);
}

// A named key is the two bytes that preview_parse_keys emits for \[NAME], prefix then code;
// describe_keys reads the same pairs back to the name.
struct NamedKey {
    const char *name;
    char prefix, code;
};
const NamedKey NAMED_KEYS[] = {
    {"Up", '\xE0', 0x48},   {"Down", '\xE0', 0x50}, {"Left", '\xE0', 0x4B}, {"Right", '\xE0', 0x4D},
    {"Home", '\xE0', 0x47}, {"End", '\xE0', 0x4F},  {"PgUp", '\xE0', 0x49}, {"PgDn", '\xE0', 0x51},
    {"Ins", '\xE0', 0x52},  {"Del", '\xE0', 0x53},  {"F1", 0, 0x3B},        {"F2", 0, 0x3C},
    {"F3", 0, 0x3D},        {"F4", 0, 0x3E},        {"F5", 0, 0x3F},        {"F6", 0, 0x40},
    {"F7", 0, 0x41},        {"F8", 0, 0x42},        {"F9", 0, 0x43},        {"F10", 0, 0x44},
};

// The keys of [from, to) as a caption reads them: "Enter", "/opt", "Up".
std::string describe_keys(const std::string &keys, size_t from, size_t to) {
    std::string text;
    auto add = [&](const std::string &word) {
        if (!text.empty()) text += ' ';
        text += word;
    };
    // A pair whose first byte matches a prefix but whose two bytes match no entry falls through
    // and is shown byte by byte.
    for (size_t i = from; i < to && i < keys.size(); i++) {
        unsigned char c = static_cast<unsigned char>(keys[i]);
        if ((c == 0xE0 || c == 0) && i + 1 < keys.size()) {
            const char *name = nullptr;
            for (const NamedKey &k : NAMED_KEYS)
                if (char(c) == k.prefix && keys[i + 1] == k.code) name = k.name;
            if (name) {
                add(name);
                i++;
                continue;
            }
        }
        if (c == '\r') add("Enter");
        else if (c == '\b') add("Backspace");
        else if (c == '\t') add("Tab");
        else if (c == 0x1B) add("Esc");
        else if (c == ' ') add("Space");
        else if (c > 0x20 && c < 0x7F) {
            // Typed characters run together into one word.
            bool joined = i > from && keys[i - 1] > 0x20 && keys[i - 1] < 0x7F;
            // For example, the keys "/opt\r" read as "/opt Enter", while "a b" reads as "a Space
            // b", because the space breaks the run.
            if (joined) text += char(c);
            else add(std::string(1, char(c)));
        } else {
            // Any other byte is shown in hexadecimal, so a \x0A key reads as "0x0A".
            char hex[8];
            snprintf(hex, sizeof hex, "0x%02X", c);
            add(hex);
        }
    }
    return text;
}

// The screen as 25 lines of glyphs, trailing blanks dropped.
std::string screen_text(const PreviewScreen &screen) {
    std::string text;
    for (int row = 0; row < CONSOLE_ROWS; row++) {
        std::string line;
        for (int col = 0; col < CONSOLE_COLS; col++) line += cp437_utf8(uint8_t(screen.cells[row * CONSOLE_COLS + col]));
        // Only ' ' bytes are dropped; a row of blanks becomes an empty line, so every screen still
        // has 25 lines.
        size_t end = line.find_last_not_of(' ');
        line.resize(end == std::string::npos ? 0 : end + 1);
        text += line + "\n";
    }
    return text;
}

// Escapes the characters that matter in element text and in double-quoted attribute values, which
// is where the page puts the archive name, captions, glyphs and run text.
std::string html_escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// The 16 colours of the PC text screen.
const char *const PALETTE[16] = {"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
                                 "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
                                 "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

// One page: every screen a grid of 80x25 cells of 8x16 pixels (640 wide, so
// two screens stand side by side in a window 1400 pixels wide, and the rows
// wrap to the window's width), each cell an element whose class names its
// attribute (a1f: white on blue).  A screen's address (#s3) shows that screen
// alone.
std::string html_page(const char *archive, const std::string &run_text) {
    // Marks every attribute that occurs on any screen so that a CSS rule is written only for
    // those; for example, attribute 0x4e gives ".a4e{color:#ffff55;background:#aa0000}".
    bool used[256] = {};
    for (const PreviewScreen &screen : g_run.screens)
        for (uint16_t cell : screen.cells) used[cell >> 8] = true;
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>Preview of " + html_escape(archive) +
        "</title>\n<style>\n"
        "body{margin:0;background:#202020;color:#e0e0e0;font:13px sans-serif}\n"
        "main{display:flex;flex-wrap:wrap;gap:16px;padding:16px;align-items:flex-start}\n"
        "main:has(figure:target) figure:not(:target){display:none}\n"
        "figure{margin:0}\n"
        "figcaption{height:20px;line-height:20px;width:640px;white-space:nowrap;overflow:hidden;"
        "text-overflow:ellipsis}\n"
        "figcaption a{color:#9cf}\n"
        ".s{display:grid;grid-template-columns:repeat(80,8px);grid-template-rows:repeat(25,16px);"
        "font:13px/16px 'DejaVu Sans Mono',monospace}\n"
        ".s i{font-style:normal;white-space:pre;overflow:hidden;text-align:center}\n"
        ".s i.c{text-decoration:underline}\n"
        "pre.run{margin:0 16px 16px;white-space:pre-wrap;overflow-wrap:anywhere}\n";
    for (int attr = 0; attr < 256; attr++) {
        if (!used[attr]) continue;
        char rule[64];
        snprintf(rule, sizeof rule, ".a%02x{color:%s;background:%s}\n", attr, PALETTE[attr & 15], PALETTE[attr >> 4]);
        page += rule;
    }
    page += "</style></head><body>\n<main>\n";
    // Screens are numbered from 1 here, as in the screen-NN.txt files, so #s3 and screen-03.txt
    // are the same screen.
    for (size_t n = 0; n < g_run.screens.size(); n++) {
        const PreviewScreen &screen = g_run.screens[n];
        std::string id = "s" + std::to_string(n + 1);
        page += "<figure id=\"" + id + "\"><figcaption><a href=\"#" + id + "\">" + std::to_string(n + 1) + "</a> " +
                html_escape(screen.caption) + "</figcaption>\n<div class=\"s\">";
        for (int cell = 0; cell < CONSOLE_CELLS; cell++) {
            // The newline before each row only breaks the page source into lines; the grid places
            // cells by their order.
            if (cell % CONSOLE_COLS == 0) page += "\n";
            uint16_t value = screen.cells[cell];
            char open[32];
            // The cursor cell gets the extra class c, which the style underlines.
            bool cursor = cell == screen.cursor_row * CONSOLE_COLS + screen.cursor_col;
            snprintf(open, sizeof open, "<i class=\"a%02x%s\">", value >> 8, cursor ? " c" : "");
            page += open;
            page += html_escape(cp437_utf8(uint8_t(value)));
            page += "</i>";
        }
        page += "\n</div></figure>\n";
    }
    page += "</main>\n<pre class=\"run\">" + html_escape(run_text) + "</pre>\n</body></html>\n";
    return page;
}

// Writes a file of DIR (its descriptor) whole: a new temporary beside the
// name (exclusive, never through a link), flushed and renamed into place, so
// a link or any other file planted at the name is replaced, never written
// through.
bool write_whole(int dir, const char *shown_dir, const char *name, const std::string &data) {
    // umask can only be read by setting it, so it is set to 0 and restored at once; the file then
    // gets 0666 less the mask, as a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    static HostReplace file;
    int err = host_replace_open(&file, dir, name, 0666 & ~mask);
    if (err == 0 && !host_write_all(file.fd, data.data(), data.size())) {
        // errno is taken before host_replace_abandon runs, so the reason reported is the write's.
        err = errno;
        host_replace_abandon(&file);
    } else if (err == 0) {
        err = host_replace_commit(&file);
    }
    // The error is reported under the resolved DIR path that preview_main passes as shown_dir.
    if (err != 0) fprintf(stderr, "tarvik-pack: preview: cannot write %s/%s: %s\n", shown_dir, name, strerror(err));
    return err == 0;
}

// What a preview writes in DIR: a DIR holding only these is an earlier preview's.
bool preview_output(const char *name) {
    // Every listing holds "." and "..", so they must not make DIR look foreign; "root" is accepted
    // whatever kind of entry it is.
    if (!strcmp(name, ".") || !strcmp(name, "..") || !strcmp(name, "run.txt") || !strcmp(name, "preview.html") ||
        !strcmp(name, "root"))
        return true;
    unsigned n = 0;
    int end = 0;
    // %n records where the match ended, so "screen-07.txt" gives 7 with end 13, and name[13] is
    // the terminator; any trailing text fails that test. The digit test at name[7] refuses what %u
    // would still accept, a sign or blanks before the number, as in "screen-+7.txt".
    return sscanf(name, "screen-%u.txt%n", &n, &end) == 1 && name[end] == '\0' && name[7] >= '0' && name[7] <= '9';
}

// Opens DIR for the preview's files: made new, or one that is there already,
// a directory (not a link) of the caller's that no one else may write in,
// empty or holding only an earlier preview's files.  Its descriptor, or -1
// with the reason on standard error.
int open_out_dir(const char *out) {
    // An existing DIR is accepted here; the checks below decide whether it may be used.
    if (mkdir(out, 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "tarvik-pack: preview: cannot create %s: %s\n", out, strerror(errno));
        return -1;
    }
    // O_NOFOLLOW makes a symbolic link at DIR fail with ELOOP, and O_DIRECTORY makes a plain file
    // fail with ENOTDIR; both get the message below.
    int fd = open(out, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    const char *why = nullptr;
    if (fd < 0) why = errno == ELOOP || errno == ENOTDIR ? "it is not a directory (a symbolic link or a file)" : strerror(errno);
    else if (fstat(fd, &st) != 0) why = strerror(errno);
    else if (st.st_uid != geteuid()) why = "it belongs to another user";
    else if (st.st_mode & S_IWOTH) why = "others may write in it";
    // The listing gets a duplicate because closedir closes the descriptor that fdopendir was
    // given, and fd must stay open for the caller. The duplicate shares fd's read offset, which
    // preview_main later rewinds.
    DIR *list = why ? nullptr : fdopendir(dup(fd));
    if (!why && !list) why = strerror(errno);
    while (list) {
        dirent *e = readdir(list);
        if (!e) break;
        if (!preview_output(e->d_name)) {
            // The buffer is static because why still points at it after this block ends.
            static char reason[512];
            snprintf(reason, sizeof reason, "it holds %s, which no preview wrote: give a new or empty directory",
                     printable_text(e->d_name).c_str());
            why = reason;
            break;
        }
    }
    if (list) closedir(list);
    if (!why) return fd;
    fprintf(stderr, "tarvik-pack: preview: cannot use %s: %s\n", printable_text(out).c_str(), why);
    if (fd >= 0) close(fd);
    return -1;
}

bool read_whole(const char *path, std::string *data) {
    FILE *file = fopen(path, "rb");
    if (!file) return false;
    bool ok = read_stream(file, data);
    fclose(file);
    return ok;
}

// Empties dir (whatever a previous preview wrote there), never following a
// symbolic link out of it.
void empty_directory(const char *dir) {
    // FTW_DEPTH visits a directory's contents before the directory itself, so each directory is
    // empty when remove reaches it; FTW_PHYS reports a symbolic link as itself, so remove deletes
    // the link, not its target.
    nftw(
        dir,
        [](const char *path, const struct stat *, int, struct FTW *ftw) {
            // Level 0 is dir itself, which stays. Failures of remove are ignored and the walk
            // always goes on; preview_main checks afterwards that root is still a directory.
            if (ftw->level > 0) remove(path);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

// Returns 1 so a caller can report and exit in one return statement.
int usage_error(const std::string &message) {
    fprintf(stderr, "tarvik-pack: preview: %s (see tarvik-pack preview --help)\n", message.c_str());
    return 1;
}

}  // namespace

bool preview_parse_keys(const std::string &text, std::string *keys, std::string *error) {
    keys->clear();
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // A bare LF, a bare CR and a CRLF pair each become one Enter, '\r'; this is how the line
        // ends of a KEYS file turn into Enter.
        if (c == '\n' || c == '\r') {
            keys->push_back('\r');
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
            continue;
        }
        if (c != '\\') {
            keys->push_back(c);
            continue;
        }
        // i now indexes the character after the backslash.
        if (++i == text.size()) {
            *error = "KEYS ends with a lone '\\' (write \\\\ for a backslash)";
            return false;
        }
        switch (text[i]) {
        case 'n':
        case 'r': keys->push_back('\r'); break;
        case 'b': keys->push_back('\b'); break;
        case 't': keys->push_back('\t'); break;
        case 'e': keys->push_back('\x1B'); break;
        case '\\': keys->push_back('\\'); break;
        case 'x': {
            // Both digits must lie before the end: for "\x4" at the end of the text, i + 2 equals
            // the size and the escape is refused. "\x41" pushes 0x41 and moves i onto the last
            // digit.
            if (i + 2 >= text.size() || !isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                *error = "\\x needs two hexadecimal digits";
                return false;
            }
            keys->push_back(char(strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
            break;
        }
        case '[': {
            // Without a closing ']', the name is empty and matches no key, so the error below is
            // given; strcasecmp lets "\[pgdn]" match PgDn.
            size_t close = text.find(']', i);
            std::string name = close == std::string::npos ? "" : text.substr(i + 1, close - i - 1);
            const NamedKey *found = nullptr;
            for (const NamedKey &k : NAMED_KEYS)
                if (strcasecmp(name.c_str(), k.name) == 0) found = &k;
            if (!found) {
                *error = "unknown key \\[" + name + "] (the names are Up, Down, Left, Right, Home, End, PgUp, PgDn, "
                         "Ins, Del and F1 to F10)";
                return false;
            }
            keys->push_back(found->prefix);
            keys->push_back(found->code);
            // i lands on ']', and the loop's increment steps past it.
            i = close;
            break;
        }
        default:
            *error = std::string("unknown escape \\") + text[i];
            return false;
        }
    }
    return true;
}

int preview_main(int argc, char **argv) {
    const char *archive = nullptr, *keys_arg = nullptr, *out = nullptr;
    const char *answers = nullptr, *target = nullptr;
    std::vector<const char *> sets;
    // Options and ARCHIVE may come in any order; a lone "-" is taken as ARCHIVE, not as an option.
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--set" || arg == "--answers" || arg == "--target") {
            if (i + 1 >= argc) return usage_error(arg + " needs a value");
            const char *value = argv[++i];
            // --set must carry '='; each value is passed on unchanged in sets.
            if (arg == "--set" && !strchr(value, '=')) return usage_error("--set takes NAME=VALUE");
            if (arg == "--set") sets.push_back(value);
            else (arg == "--answers" ? answers : target) = value;
        } else if (arg == "--keys" || arg == "--out") {
            if (i + 1 >= argc) return usage_error(arg + " needs a value");
            (arg == "--keys" ? keys_arg : out) = argv[++i];
        } else if (arg.compare(0, 7, "--keys=") == 0) {
            keys_arg = argv[i] + 7;
        } else if (arg.compare(0, 6, "--out=") == 0) {
            out = argv[i] + 6;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else if (archive) {
            return usage_error("one ARCHIVE only");
        } else {
            archive = argv[i];
        }
    }
    if (!archive) return usage_error("no ARCHIVE given");
    // Any answer given by name lets KEYS be left out, and KEYS then defaults to no keys.
    bool by_name = answers || target || !sets.empty();
    if (!keys_arg && !by_name) return usage_error("no --keys given (--keys '' for none)");
    if (!keys_arg) keys_arg = "";
    if (!out) return usage_error("no --out DIR given");

    std::string key_text = keys_arg;
    // Only a leading '@' names a file; the file's text goes through the same escape parsing as
    // --keys text.
    if (!key_text.empty() && key_text[0] == '@') {
        key_text.clear();
        if (!read_whole(keys_arg + 1, &key_text)) {
            // errno here is whatever the failed open or read left.
            fprintf(stderr, "tarvik-pack: preview: cannot read %s: %s\n", keys_arg + 1, strerror(errno));
            return 1;
        }
    }
    std::string keys, error;
    if (!preview_parse_keys(key_text, &keys, &error)) return usage_error(error);

    // DIR is checked and opened before anything is made or emptied inside it.
    int out_fd = open_out_dir(out);
    if (out_fd < 0) return 1;
    char dir[PATH_MAX];
    // The resolved path is the one shown in write errors and used to build root.
    if (!realpath(out, dir)) {
        fprintf(stderr, "tarvik-pack: preview: cannot use %s: %s\n", out, strerror(errno));
        close(out_fd);
        return 1;
    }
    std::string root = std::string(dir) + "/root";
    if (root.size() > 200) return usage_error(std::string("the path of ") + out + " is too long for the scratch root");
    char archive_real[PATH_MAX];
    // This is checked before root is emptied, because emptying would delete the archive; when
    // realpath fails, nothing is compared. Comparing with root plus '/' keeps a sibling such as
    // "root2" from matching.
    if (realpath(archive, archive_real) && strncmp(archive_real, (root + "/").c_str(), root.size() + 1) == 0)
        return usage_error("ARCHIVE lies inside DIR/root, which the preview empties");
    // mkdir fails without harm when an earlier preview left root in place; the lstat below catches
    // every other failure, including a root that is not a directory.
    mkdir(root.c_str(), 0777);
    empty_directory(root.c_str());
    struct stat st;
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "tarvik-pack: preview: cannot create %s\n", root.c_str());
        return 1;
    }

    // The run: the plain install, headless, keys fed, every path below root.
    g_run = PreviewRun{};
    // The root, keys and both hooks are set before installer_run and cleared after it.
    console_set_root(root.c_str());
    console_feed_keys(keys.data(), keys.size());
    console_set_key_hook(on_key_wait);
    console_set_progress_hook(on_progress);
    // Captures the run's standard output and standard error; finish returns the text collected.
    StreamCapture run_out(1), run_err(2);
    RunSettings settings;
    settings.archive = archive;
    settings.mode = CONSOLE_HEADLESS;
    settings.answers_file = answers;
    settings.target = target;
    settings.sets = sets.data();
    settings.set_count = int(sets.size());
    int status = installer_run(settings);
    std::string out_text = run_out.finish(), err_text = run_err.finish();
    console_set_key_hook(nullptr);
    console_set_progress_hook(nullptr);
    console_feed_keys(nullptr, 0);
    console_set_root("");
    // Records the end screen, or merges it into the last one if nothing changed since.
    // record_screen gives a screen one key more than it got, for the key it expects to be read
    // next; no key follows the end, so key_end is pulled back to keys_read.
    record_screen(g_run.keys_read);
    g_run.screens.back().key_end = g_run.keys_read;

    for (size_t n = 0; n < g_run.screens.size(); n++) {
        PreviewScreen &screen = g_run.screens[n];
        bool last = n + 1 == g_run.screens.size();
        std::string pressed = describe_keys(keys, screen.first_key, screen.key_end);
        if (last) {
            screen.caption = "end of the run, status " + std::to_string(status);
            // The end caption names keys only when some were read while that screen was showing.
            if (screen.first_key < g_run.keys_read) screen.caption += " (after: " + pressed + ")";
        } else if (screen.percent >= 0) {
            char at[32];
            // %.0f rounds to a whole number, so 42.4 gives "42%".
            snprintf(at, sizeof at, "%.0f%%", screen.percent);
            screen.caption = std::string("installing, the bar at ") + at;
        } else if (screen.first_key >= keys.size()) {
            screen.caption = "waits for a key; no keys left";
        } else {
            screen.caption = "waits for a key; pressed: " + pressed;
        }
    }
    std::string run_text = "status " + std::to_string(status) + "\n--- screens ---\n";
    for (size_t n = 0; n < g_run.screens.size(); n++) {
        char name[40];
        // Two spaces separate the file name from the caption; a hundredth screen gets three
        // digits, which preview_output still accepts.
        snprintf(name, sizeof name, "screen-%02zu.txt  ", n + 1);
        run_text += name + g_run.screens[n].caption + "\n";
    }
    run_text += "--- standard output ---\n" + out_text + "--- standard error ---\n" + err_text;
    // Screens of an earlier preview in DIR go first.
    if (DIR *list = fdopendir(dup(out_fd))) {
        rewinddir(list);  // the descriptor's offset is shared with the listing made before
        // Only names that preview_output accepts are deleted, and the new screens are written
        // afterwards, so an earlier preview with more screens leaves none of its extra screen
        // files behind.
        while (dirent *e = readdir(list))
            if (strncmp(e->d_name, "screen-", 7) == 0 && preview_output(e->d_name)) unlinkat(out_fd, e->d_name, 0);
        closedir(list);
    }
    // Writing stops at the first file that cannot be written, and the command then ends with
    // status 1.
    bool ok = write_whole(out_fd, dir, "preview.html", html_page(archive, run_text)) &&
              write_whole(out_fd, dir, "run.txt", run_text);
    for (size_t n = 0; ok && n < g_run.screens.size(); n++) {
        char name[40];
        snprintf(name, sizeof name, "screen-%02zu.txt", n + 1);
        ok = write_whole(out_fd, dir, name, screen_text(g_run.screens[n]));
    }
    close(out_fd);
    if (!ok) return 1;
    size_t n = g_run.screens.size();
    printf("%s/preview.html: %zu screen%s (screen-01.txt to screen-%02zu.txt); the run ended with status %d\n", out, n,
           n == 1 ? "" : "s", n, status);
    // The run's own status is passed back once every file is written.
    return status;
}
