// Answers by name, piped answers and --save-answers.
#include "script/answers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/host_files.h"
#include "console/host_io.h"
#include "console/keys.h"
#include "console/printable.h"
#include "screen/screen.h"
#include "screen/widgets.h"

namespace {

constexpr char NOTE_TEXT[] = "An install directory is needed";

// A question's name as it shows in a message.
const char *shown_name(const char *name, char *buf, size_t size) {
    if (name[0] == '\0') return "(a question without a name)";
    printable_cp437(name, strlen(name), buf, size);
    return buf;
}

bool add_given(AnswerTable &answers, const char *name, size_t name_len, const char *value, size_t value_len) {
    if (answers.given_count == ANSWERS_MAX) return false;
    answers.given[answers.given_count++] = GivenAnswer{name, name_len, value, value_len, false};
    return true;
}

void load_file(AnswerTable &answers, const char *given_path) {
    // The file's name in messages: every control byte as its glyph.
    char path[1024];
    printable_host(given_path, path, sizeof path);
    long len = host_read_file(given_path, answers.file_text, sizeof answers.file_text);
    if (len == -2) console_fail("answers file %s is larger than %zu bytes", path, ANSWERS_FILE_SIZE - 1);
    if (len < 0) console_fail("cannot read answers file %s: %s", path, strerror(errno));
    char *p = answers.file_text;
    char *end = p + len;
    if (len >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;  // a byte order mark
    for (int line = 1; p < end; line++) {
        char *lf = static_cast<char *>(memchr(p, '\n', size_t(end - p)));
        char *stop = lf ? lf : end;
        char *next = lf ? lf + 1 : end;
        if (stop > p && stop[-1] == '\r') stop--;
        *stop = '\0';
        char *first = p;
        while (first < stop && (*first == ' ' || *first == '\t')) first++;
        if (first == stop || *first == '#') {
            p = next;
            continue;
        }
        char *eq = static_cast<char *>(memchr(p, '=', size_t(stop - p)));
        if (!eq) console_fail("%s:%d: expected NAME=VALUE", path, line);
        if (eq == p) console_fail("%s:%d: no name before '='", path, line);
        for (char *c = p; c < eq; c++)
            if (*c == ' ' || *c == '\t') console_fail("%s:%d: the name before '=' holds a blank", path, line);
        if (!add_given(answers, p, size_t(eq - p), eq + 1, size_t(stop - eq - 1)))
            console_fail("%s:%d: more than %d answers", path, line, ANSWERS_MAX);
        p = next;
    }
}

// The answer by name for a question, or null; every answer of that name is
// marked as used.  --target answers the install directory; later answers win.
const GivenAnswer *find_given(AnswerTable &answers, char command, const char *name, GivenAnswer *target) {
    if (command == '@' && answers.target) {
        answers.target_used = true;
        *target = GivenAnswer{"", 0, answers.target, strlen(answers.target), true};
        return target;
    }
    size_t len = strlen(name);
    if (len == 0) return nullptr;
    const GivenAnswer *found = nullptr;
    for (int i = 0; i < answers.given_count; i++) {
        GivenAnswer &a = answers.given[i];
        if (a.name_len != len || memcmp(a.name, name, len) != 0) continue;
        a.used = true;
        found = &a;
    }
    return found;
}

// Echoes a value at the cursor as typed keys would show it.
void echo_value(const char *value) {
    for (const char *p = value; *p; p++) {
        char one[2] = {*p, '\0'};
        screen_write(one);
    }
}

// Converts a given or piped answer into the value; ends the run when it does
// not fit the question.
void take_text(const char *name, const char *text, size_t len, int32_t max, char *value) {
    uint32_t bad = 0;
    long n = answer_to_cp437(text, len, value, max, &bad);
    char shown[128];
    if (n == -1)
        console_fail("the answer for %s holds U+%04X, a character code page 437 lacks", shown_name(name, shown, sizeof shown),
                     unsigned(bad));
    if (n == -2)
        console_fail("the answer for %s is longer than the %d characters the question takes",
                     shown_name(name, shown, sizeof shown), max < 0 ? 0 : max);
    echo_value(value);
}

// The UTF-8 code point at text[0..len), or -1 when the bytes there are not a
// valid UTF-8 character; *used receives its length.
long utf8_char(const unsigned char *text, size_t len, size_t *used) {
    uint32_t cp;
    int n = utf8_decode_one(text, len, &cp);
    if (n <= 0) return -1;
    *used = size_t(n);
    return long(cp);
}

}  // namespace

long answer_to_cp437(const char *text, size_t len, char *out, int32_t max, uint32_t *bad) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
    long n = 0;
    bool too_long = false;
    for (size_t i = 0; i < len;) {
        unsigned char c = in[i];
        int byte;
        if (c < 0x80) {
            i++;
            if (c == '\b') {
                if (n > 0) n--;
                continue;
            }
            if (c < 0x20) continue;
            byte = c;
        } else {
            size_t used = 0;
            long cp = utf8_char(in + i, len - i, &used);
            if (cp < 0) {
                byte = c;  // not UTF-8: the byte as it is
                i++;
            } else {
                i += used;
                byte = cp437_from_codepoint(uint32_t(cp));
                if (byte < 0x20) {
                    *bad = uint32_t(cp);
                    return -1;
                }
            }
        }
        if (n >= max) too_long = true;
        else out[n++] = char(byte);
    }
    out[n < 0 ? 0 : n] = '\0';
    return too_long ? -2 : n;
}

void answers_reset(AnswerTable &answers) {
    answers.given_count = 0;
    answers.target = nullptr;
    answers.target_used = false;
    answers.unanswered = false;
    answers.saved_count = 0;
    answers.loaded = false;
    answers.on_question = nullptr;
    answers.on_question_context = nullptr;
    answers.note.shown = false;
}

void answers_load(AnswerTable &answers, const char *file, const char *const *sets, int set_count, const char *target) {
    if (file) load_file(answers, file);
    for (int i = 0; i < set_count; i++) {
        const char *set = sets[i];
        const char *eq = strchr(set, '=');
        char shown[1024];
        if (eq == set) console_fail("--set %s: no name before '='", printable_host(set, shown, sizeof shown));
        if (!add_given(answers, set, size_t(eq - set), eq + 1, strlen(eq + 1))) console_fail("more than %d answers", ANSWERS_MAX);
    }
    answers.target = target;
    answers.loaded = true;
}

bool answers_by_name(const AnswerTable &answers) {
    return answers.target || answers.given_count > 0;
}

void answers_on_question(AnswerTable &answers, void (*fn)(void *context, const char *name), void *context) {
    answers.on_question = fn;
    answers.on_question_context = context;
}

bool answer_question(AnswerTable &answers, char command, const char *name, int32_t max, char *value,
                     const char *initial) {
    if (answers.on_question) answers.on_question(answers.on_question_context, name);
    GivenAnswer target;
    const GivenAnswer *given = find_given(answers, command, name, &target);
    if (given) {
        take_text(name, given->value, given->value_len, max, value);
    } else if (console_keys_typed()) {
        read_input(max, value, initial ? initial : "");
        return true;
    } else {
        console_ask(max, initial);
        // A line of UTF-8 holds at most four bytes for each of the 99 characters.
        char line[4 * VALUE_SIZE + 8];
        long n = console_read_line(line, sizeof line);
        char shown[128];
        if (n <= 0 && initial) {
            // The default, cut to what the question takes (its bytes are CP437).
            snprintf(value, size_t(max < 0 ? 0 : max) + 1, "%s", initial);
            echo_value(value);
            if (n < 0) console_say("");  // the line the plain prompt waits for
            return console_person_answers();
        }
        if (n < 0) {
            answers.unanswered = true;
            console_fail("no answer for %s", shown_name(name, shown, sizeof shown));
        }
        if (size_t(n) >= sizeof line)
            console_fail("the answer for %s is longer than the %d characters the question takes",
                         shown_name(name, shown, sizeof shown), max < 0 ? 0 : max);
        take_text(name, line, size_t(n), max, value);
        return console_person_answers();
    }
    return false;
}

void answer_record(AnswerTable &answers, const char *name, const char *value) {
    if (name[0] == '\0' || answers.saved_count == ANSWERS_MAX) return;
    for (int i = 0; i < answers.saved_count; i++)
        if (strcmp(answers.saved[i].name, name) == 0) return;
    Variable &v = answers.saved[answers.saved_count++];
    snprintf(v.name, sizeof v.name, "%s", name);
    snprintf(v.value, sizeof v.value, "%s", value);
}

void install_dir_refused(AnswerTable &answers, bool typed, int32_t field_col, int32_t field_row, size_t typed_len,
                         const char *reason) {
    if (!typed) {
        if (!reason) console_fail("the install directory is empty");
        char shown[512];
        printable_cp437(reason, strlen(reason), shown, sizeof shown);
        console_fail("install directory: %s", shown);
    }
    // The text that was refused is taken off the field.
    if (typed_len > 0) {
        screen_goto(field_col, field_row);
        screen_write_repeat(" ", int64_t(typed_len));
        screen_goto(field_col, field_row);
    }
    const char *text = reason ? reason : NOTE_TEXT;
    console_say(text);
    // A new reason replaces the note shown; the cells beneath stay saved.
    InstallDirNote &note = answers.note;
    if (note.shown && strncmp(note.text, text, sizeof note.text - 1) == 0) return;
    install_dir_accepted(answers);
    // At the status position when it is on the screen (any 32-bit value may
    // stand there), else at the start of the last row.
    int64_t at_row = int64_t(g_progress.y) - 1, at_col = int64_t(g_progress.x) - 1;
    bool on_screen = at_row >= 0 && at_row < CONSOLE_ROWS && at_col >= 0 && at_col < CONSOLE_COLS;
    int row = on_screen ? int(at_row) : CONSOLE_ROWS - 1, col = on_screen ? int(at_col) : 0;
    int len = int(strlen(text));
    if (len > CONSOLE_COLS - col) len = CONSOLE_COLS - col;
    note = InstallDirNote{true, row, col, len, {}, {}};
    snprintf(note.text, sizeof note.text, "%s", text);
    console_save_cells(row, col, len, note.saved);
    VioWrtCharStrAtt(text, len, row, col, &g_screen.attr);
    console_flush();
}

void install_dir_accepted(AnswerTable &answers) {
    InstallDirNote &note = answers.note;
    if (!note.shown) return;
    console_restore_cells(note.row, note.col, note.len, note.saved);
    note.shown = false;
}

namespace {

// Names the answers no question took (each name once).
void warn_unused(const AnswerTable &answers) {
    for (int i = 0; i < answers.given_count; i++) {
        const GivenAnswer &a = answers.given[i];
        if (a.used) continue;
        bool again = false;  // an answer of the same name was listed already
        for (int j = 0; j < i; j++)
            again |= answers.given[j].name_len == a.name_len && memcmp(answers.given[j].name, a.name, a.name_len) == 0;
        if (again) continue;
        // The name as given on the command line or in the file: host text,
        // every control byte shown as its glyph.
        char name[ANSWER_NAME_SHOWN];
        snprintf(name, sizeof name, "%.*s", int(a.name_len), a.name);
        char shown[4 * ANSWER_NAME_SHOWN];
        char line[sizeof shown + 64];
        snprintf(line, sizeof line, "tarvik-install: warning: no question asked for %s",
                 printable_host(name, shown, sizeof shown));
        console_print_error(line);
    }
    if (answers.target && !answers.target_used)
        console_print_error("tarvik-install: warning: no question asked for the install directory (--target)");
}

}  // namespace

bool answers_finish(AnswerTable &answers, bool complete, const char *save_path) {
    if (!answers.loaded) return true;
    // Which answers no question took is known only once every script was
    // read, or at the question that found none (a misspelt name shows there).
    if (complete || answers.unanswered) warn_unused(answers);
    if (!complete || !save_path) return true;

    // NAME=VALUE lines, the values' CP437 bytes as UTF-8, as --answers reads them.
    static char text[ANSWERS_MAX * (NAME_SIZE + 4 * VALUE_SIZE + 2)];
    size_t len = 0;
    for (int i = 0; i < answers.saved_count; i++) {
        const Variable &v = answers.saved[i];
        len += size_t(snprintf(text + len, sizeof text - len, "%s=", v.name));
        for (const char *p = v.value; *p; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            const char *glyph = c < 0x7F ? nullptr : cp437_utf8(c);
            if (glyph) len += size_t(snprintf(text + len, sizeof text - len, "%s", glyph));
            else text[len++] = char(c);
        }
        text[len++] = '\n';
    }
    if (host_write_private(save_path, text, len)) return true;
    int err = errno;
    char shown[1024];
    char line[sizeof shown + 128];
    snprintf(line, sizeof line, "tarvik-install: cannot write answers file %s: %s",
             printable_host(save_path, shown, sizeof shown), strerror(err));
    console_print_error(line);
    return false;
}
