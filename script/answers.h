// Answers by name: the values given on the command line for the script's
// questions (--set NAME=VALUE, --answers FILE, --target DIR), how each input
// question gets its value (an answer by name, a piped line, or typed), and the
// answers of the run written back out for --save-answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/cells.h"
#include "script/variables.h"

constexpr int ANSWERS_MAX = 256;              // answers by name, and answers saved
constexpr size_t ANSWERS_FILE_SIZE = 65536;   // largest --answers file
constexpr size_t ANSWER_NAME_SHOWN = 128;     // bytes of a name a warning shows

// GivenAnswer: one NAME=VALUE, pointing into argv or the answers file's text.
// The value is UTF-8 as people write it; it becomes CP437 when a question
// takes it.
struct GivenAnswer {
    const char *name;
    size_t name_len;
    const char *value;
    size_t value_len;
    bool used;       // a question took it
};

// InstallDirNote: the note that an install directory is needed, and the
// console cells it covers, put back once an answer is accepted.
struct InstallDirNote {
    bool shown;
    int row, col, len;
    uint16_t saved[CONSOLE_COLS];
    char text[CONSOLE_COLS + 1];
};

// AnswerTable: the answers by name of this run (the file's first, then the
// --set options, so later ones win), the --target answer, the text of the
// answers file, and every answer a question got, in order, for --save-answers;
// who hears of each question asked, and the install-directory note.  The
// install run's record holds it and hands it to the interpreter.
struct AnswerTable {
    GivenAnswer given[ANSWERS_MAX];
    int given_count;
    const char *target;
    bool target_used;
    char file_text[ANSWERS_FILE_SIZE];
    Variable saved[ANSWERS_MAX];
    int saved_count;
    bool loaded;     // every answer was read and checked
    bool unanswered; // the run ended at a question without an answer
    void (*on_question)(void *context, const char *name);  // null: nobody
    void *on_question_context;
    InstallDirNote note;
};

void answers_reset(AnswerTable &answers);
// Takes the answers by name: the NAME=VALUE lines of file (may be null; it is
// read here), then the set_count NAME=VALUE strings of sets, then target, the
// install-directory answer (may be null).  A file that cannot be read or a
// malformed line ends the run with status 1.
void answers_load(AnswerTable &answers, const char *file, const char *const *sets, int set_count, const char *target);
// True when any answer by name was given: key prompts then do not wait.
bool answers_by_name(const AnswerTable &answers);
// Gives an input question of the command ('<', '$' or '@') named name its
// value (at most max characters, CP437): its answer by name, else the next
// piped line, else what the user types.  initial (may be null) is the
// question's default: typed keys start from it on the input line, and an
// empty piped line or the end of the piped lines takes it.  The given answer
// is echoed at the cursor as typed keys would be.  Ends the run when the
// answer is missing, too long, or holds a character CP437 lacks.  Returns
// true when the value was typed.
bool answer_question(AnswerTable &answers, char command, const char *name, int32_t max, char *value, const char *initial);
// Calls fn with the variable's name of every question answer_question is
// asked, before it is answered; null stops it.
void answers_on_question(AnswerTable &answers, void (*fn)(void *context, const char *name), void *context);
// Keeps an accepted answer (the first of each name) for --save-answers.
void answer_record(AnswerTable &answers, const char *name, const char *value);
// The install directory's answer was refused: empty (reason null), or a
// directory the install cannot use (reason says why, CP437).  When a person
// gave it, the text (typed_len characters from the field's column and row) is
// taken off and a note at the status position says why: the caller asks
// again.  Otherwise the run ends with status 1.
void install_dir_refused(AnswerTable &answers, bool typed, int32_t field_col, int32_t field_row, size_t typed_len, const char *reason);
// Takes away the note that an install directory is needed, if shown.
void install_dir_accepted(AnswerTable &answers);
// End of the run: warns of answers no question took, and writes the
// file save_path (may be null) after a complete install.  Returns false when
// that file could not be written (the message is on standard error).
bool answers_finish(AnswerTable &answers, bool complete, const char *save_path);
// Converts UTF-8 text to CP437 into out (room for max characters): a byte
// outside valid UTF-8 stays as it is, BS removes the character before it,
// other control characters are dropped.  Returns the length, -1 with *bad set
// to the code point CP437 lacks, or -2 when the result is longer than max.
long answer_to_cp437(const char *text, size_t len, char *out, int32_t max, uint32_t *bad);
