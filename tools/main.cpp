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
#include "core/atomic.h"
#include "core/install_verify.h"
#include "core/listing.h"
#include "core/sfx.h"
#include "core/trust.h"
#include "core/uninstall.h"
#include "core/verify.h"
#include "tools/options.h"

int main(int argc, char **argv) {
    InstallOptions options;
    int status = options_parse(argc, argv, &options);
    if (status >= 0) return status;
    if (options.verify) return install_verify(options.verify, options.json);
    if (options.recover) return atomic_recover(options.recover);
    if (options.uninstall) return uninstall_run(options.uninstall, options.mode, options.json);
    SfxRecord sfx{};
    const char *archive = options.archive ? options.archive : sfx_find_self(sfx);
    if (!archive && sfx.damage[0]) {
        fprintf(stdout, "error - this installer is damaged!\n");
        fprintf(stderr, "tarvik-install: this installer is damaged: %s\n", sfx.damage);
        return 1;
    }
    static TrustKeys trust;
    char error[1024];
    if (!options_trust(options, &trust, error, sizeof error)) {
        fprintf(stderr, "tarvik-install: %s\n", error);
        return 1;
    }
    if (options.write_archive) {
        if (archive) return write_archive_copy(archive, options.write_archive, "tarvik-install");
        fprintf(stderr, "tarvik-install: --write-archive needs an archive (see --help)\n");
        return 1;
    }
    if (options.list) {
        if (archive) return list_archive(archive, "tarvik-install", &trust, options.json);
        fprintf(stderr, "tarvik-install: --list needs an archive (see --help)\n");
        return 1;
    }
    if (options.check) {
        if (archive) return verify_check(archive, &trust, options.json);
        fprintf(stderr, "tarvik-install: --check needs an archive (see --help)\n");
        return 1;
    }
    RunSettings settings = options_run_settings(options);
    settings.archive = archive;
    settings.trust = &trust;
    status = options_check_clashes(settings);
    if (status >= 0) return status;
    return installer_run(settings);
}
