// tarvik-install: command line of the installer.
//
//   tarvik-install [OPTION]... ARCHIVE
//
// Exit status: 0 after a complete install, 1 on any error, 130 after Ctrl+C
// (143 after SIGTERM, 129 after SIGHUP).  --help lists the options.
#include "core/archive.h"
#include "tools/options.h"

int main(int argc, char **argv) {
    int status = options_parse(argc, argv);
    if (status >= 0) return status;
    return installer_run(g_options.archive, g_options.mode);
}
