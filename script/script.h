// Install script interpreter: the one-letter command language that paints the
// installer's screens and asks the user for values.
#pragma once

#include <cstdint>
#include <cstdio>

#include "script/answers.h"
#include "script/lines.h"
#include "screen/widgets.h"

constexpr size_t TITLE_SIZE = 52;  // box title: at most 51 characters
constexpr size_t PATH_SIZE = 100;  // BaseDir and TargetPath: at most 99 characters

// ScriptArgs: the numbers and the title word that commands scan their
// arguments into.  Shared between commands and kept across script entries, so
// a command with missing arguments acts on what an earlier one left.  All zero
// and an empty title at start.
struct ScriptArgs {
    int32_t arg_x;
    int32_t arg_y;
    int32_t arg_width;
    int32_t arg_height;
    int32_t arg_fore;
    int32_t arg_back;
    char arg_title[TITLE_SIZE];
};
extern ScriptArgs g_args;

// BaseDir: the directory prefix of every entry's target, set by the '@'
// command to the install directory followed by one backslash; empty until then.
extern char g_base_dir[PATH_SIZE];

void script_reset();
// Runs the script entry the block holds (the driver has read it whole), a
// line at a time; its questions take their answers through answers.
void run_script(AnswerTable &answers);
// Runs one script line (command letter and argument text).
void script_line(AnswerTable &answers, const char *line);
// Scans a line's arguments into a and p as its command does, without acting;
// an input command's name goes to name (left as it is when not scanned).
void script_scan(const char *line, ScriptArgs &a, ProgressArea &p, char *name, size_t name_size);
// The most characters an input command accepts for the maximum it scanned.
int32_t script_input_max(char command, int32_t arg_x);
// Default answers: a comment line "#default NAME VALUE" (an installer that
// knows no defaults skips it as any comment) gives the questions named NAME
// after it the value VALUE, the rest of the line (CP437, as '|' text).
constexpr int DEFAULTS_MAX = 32;
// Reads a "#default NAME VALUE" line: NAME (kept as an input's name is, at
// most NAME_SIZE - 1 characters) into name and *value at the value's first
// byte.  False for any other line; *malformed is set for a "#default" line
// without a name or a value.
bool script_default_line(const char *line, char *name, size_t name_size, const char **value, bool *malformed);
// A "#default" line: its value kept for the questions of that name (any
// other line does nothing).
void script_keep_default(const char *line);
// The default of the questions named name (null: none).
const char *script_default(const char *name);
// Attempts to create every level of path, ignoring failures.
void make_path(const char *path);
// The argument scanners of the commands: "%i" into *out and "%s" into a field
// of size bytes.  Each advances *text past what it read; false when nothing
// could be read (the field keeps its value).
bool scan_int(const char **text, int32_t *out);
bool scan_word(const char **text, char *out, size_t size);
