// tarvik-install: command line of the installer.
//
//   tarvik-install [--headless] ARCHIVE
//
// Exit status: 0 after a complete install, 1 on any error, 130 after Ctrl+C
// (143 after SIGTERM, 129 after SIGHUP).
#include <cstdio>
#include <cstring>

#include "core/archive.h"

static const char USAGE[] =
    "Usage: tarvik-install [--headless] ARCHIVE\n"
    "\n"
    "Installs Tarvik Chat from an install archive (.trv).  The installer draws\n"
    "its 80x25 screen on the controlling terminal and reads keys from it; with\n"
    "answers piped on standard input (one line per question, an empty line for\n"
    "each key prompt) it runs unattended.  Without a terminal it runs headless.\n"
    "At the end it writes continue.cmd in the current directory.\n"
    "\n"
    "Options:\n"
    "  --headless   do not draw on the terminal, even when there is one\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "  --           end of options (for an archive whose name starts with '-')\n"
    "\n"
    "Exit status:\n"
    "  0    the install completed\n"
    "  1    an error: bad archive, a file that could not be written, no more\n"
    "       input for a question (the code shown on screen is in the README)\n"
    "  130  interrupted by Ctrl+C (143 SIGTERM, 129 SIGHUP)\n";

int main(int argc, char **argv) {
    ConsoleMode mode = CONSOLE_AUTO;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
        if (strcmp(argv[i], "--") == 0) {
            i++;
            break;
        }
        if (strcmp(argv[i], "--help") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("%s\n", TITLE_TEXT);
            return 0;
        }
        if (strcmp(argv[i], "--headless") == 0) {
            mode = CONSOLE_HEADLESS;
            continue;
        }
        fprintf(stderr, "tarvik-install: unknown option %s (see --help)\n", argv[i]);
        return 1;
    }
    return installer_run(i < argc ? argv[i] : nullptr, mode);
}
