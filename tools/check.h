// tarvik-pack check: reads an install archive without installing it and
// reports what would go wrong (errors) or probably is not what its author
// meant (warnings), each with the entry and the line of its script or text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum CheckLevel {
    CHECK_ERROR,    // the install fails, or the archive is damaged
    CHECK_WARNING,  // the install runs, but likely not as meant
};

// Finding: one thing check reports.  entry is the entry's index from 0 (-1
// for the archive as a whole), kind its kind byte, name its name as stored,
// line the 1-based line of a script or text entry (0: none) and col the
// 1-based byte column in that line that the finding is about.
struct Finding {
    CheckLevel level;
    int entry;
    int kind;
    std::string name;
    int line;
    int col;
    std::string message;
};

// Appends what the archive at path holds of errors and warnings, errors of
// damage first as they are met, the rest in archive order.
void check_archive(const char *path, std::vector<Finding> &findings);
// "script entry 1, line 5: message"; typed_name, when given, replaces the
// stored name (the author's own spelling).
std::string finding_text(const Finding &finding, const char *typed_name);
// Text for a terminal: names and lines from an archive or a list file keep
// their printable characters, and every control byte shows as its glyph.
std::string printable_text(const std::string &text);
// tarvik-pack check [--strict] ARCHIVE (argv[0] is "check").
int check_main(int argc, char **argv);
