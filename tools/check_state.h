// What tarvik-pack check knows while it reads an archive in order, shared by
// the archive's checks (tools/check.cpp) and the script's (tools/check_script.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "screen/screen.h"
#include "tools/check.h"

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

inline void report(CheckState &s, CheckLevel level, int line, const std::string &message, int col = 1) {
    s.findings->push_back(Finding{level, s.entry, s.kind, s.name, line, line > 0 ? col : 0, message});
}

// Runs the script entry in the block line by line through the installer's
// own interpreter against the in-memory screen, reporting what it finds.
void check_script(CheckState &s);
