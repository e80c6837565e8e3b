// Standard output or error sent to a temporary file for a while (a preview's
// run, a test's run), and what it took.
#pragma once

#include <cstdio>
#include <string>

struct StreamCapture {
    int fd, saved;
    FILE *file;
    // Sends fd (1 or 2) to a new temporary file; nothing changes when none
    // can be made (finish then gives "").
    explicit StreamCapture(int target);
    // Gives fd back and returns what was written to it meanwhile.
    std::string finish();
};

// Appends the rest of file to *data.  False on a read error.
bool read_stream(FILE *file, std::string *data);
