// tarvik-pack's ENTRY arguments and @LIST files: what each names (kind,
// marks, target name, source file) and where it was given, checked as it is
// read so that a mistake is reported at the list line that made it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// PackEntry: one ENTRY as given: its kind, the name as stored (backslashes)
// and as the author typed it, the file to read, and where it came from
// ("LIST:LINE" for a list file's line, "" for the command line).
struct PackEntry {
    int kind;
    uint8_t marks;      // MARK_UNIX_TEXT, MARK_EXECUTABLE as the list says
    bool exec_given;    // +exec or +noexec: FILE's execute bits do not decide
    std::string name;
    std::string typed_name;
    std::string file;
    std::string origin;
};

// Prints "tarvik-pack: ORIGIN: MESSAGE" (printable) to standard error; false.
bool fail(const std::string &origin, const std::string &message);
// True for "-x" and "--x" (not "-" alone).
bool looks_like_option(const std::string &arg);
// Appends the entry arg describes (KIND[+MARK...]:NAME=FILE or KIND:FILE);
// FILE is taken relative to dir when dir is not empty.  False with the
// mistake reported at origin.
bool parse_entry(const std::string &arg, const std::string &origin, const std::string &dir,
                 std::vector<PackEntry> &entries);
// Appends the entries of the list file at path, one a line ('#' starts a
// comment line, blank lines are skipped).  False at the first mistake.
bool parse_list(const std::string &path, std::vector<PackEntry> &entries);

}  // namespace pack
