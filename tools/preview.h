// tarvik-pack preview: runs the installer's own code on an archive with
// given keystrokes, against the in-memory screen, every file it writes kept
// below a scratch root, and writes every screen the user would see: one HTML
// page with all of them side by side, and a text file for each.
#pragma once

#include <string>

// Turns a KEYS text into keystroke bytes: "\n" (or "\r") Enter, "\b"
// Backspace, "\t" Tab, "\e" Esc, "\\" a backslash, "\xHH" any byte,
// "\[Up]" and the other named keys; a line end in the text is Enter too.
// False with *error set for an escape it does not know.
bool preview_parse_keys(const std::string &text, std::string *keys, std::string *error);
// tarvik-pack preview ARCHIVE --keys KEYS --out DIR (argv[0] is "preview").
int preview_main(int argc, char **argv);
