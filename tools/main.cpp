// tarvik-install: command line of the installer.
//
//   tarvik-install [OPTION]... [ARCHIVE]
//
// Without an ARCHIVE, a self-extracting installer installs the archive its
// executable carries.  Exit status: 0 after a complete install, 1 on any
// error, 130 after Ctrl+C (143 after SIGTERM, 129 after SIGHUP); --check
// returns 2 for an archive without a digest.  --help lists the options.
#include <cstdio>

#include "core/archive.h"
#include "core/listing.h"
#include "core/sfx.h"
#include "core/uninstall.h"
#include "core/verify.h"
#include "tools/options.h"

int main(int argc, char **argv) {
    int status = options_parse(argc, argv);
    if (status >= 0) return status;
    if (g_options.uninstall) return uninstall_run(g_options.uninstall, g_options.mode);
    const char *archive = g_options.archive ? g_options.archive : sfx_find_self();
    if (g_options.list) {
        if (archive) return list_archive(archive, "tarvik-install");
        fprintf(stderr, "tarvik-install: --list needs an archive (see --help)\n");
        return 1;
    }
    if (g_options.check) {
        if (archive) return verify_check(archive);
        fprintf(stderr, "tarvik-install: --check needs an archive (see --help)\n");
        return 1;
    }
    return installer_run(archive, g_options.mode);
}
