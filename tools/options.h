// Command line of tarvik-install: parsed once, in main, into an options
// value; main hands each concern the settings it needs.  Nothing below tools/
// sees this record.
#pragma once

#include "console/console.h"
#include "core/run.h"

// Most --set options one run takes.
constexpr int OPTIONS_SET_MAX = 64;
// Most --trust options one run takes.
constexpr int OPTIONS_TRUST_MAX = 16;

// InstallOptions: what the command line asked of this run.  Every field is
// zero or null when its option is not given (status_fd: -1), so a run
// without options is the plain install.  Strings point into argv.
struct InstallOptions {
    const char *archive;            // the archive path; null when none was given
    ConsoleMode mode;               // CONSOLE_HEADLESS with --headless or -q, CONSOLE_PLAIN with
                                    // --plain (or TERM=dumb), else CONSOLE_AUTO
    bool quiet;                     // -q, --quiet: no title line, only errors (and -v's files)
    // Answers.
    const char *target;             // --target DIR: the answer to the install-directory question
    const char *answers_file;       // --answers FILE: NAME=VALUE lines
    const char *sets[OPTIONS_SET_MAX];  // --set NAME=VALUE, in the order given
    int set_count;
    const char *save_answers;       // --save-answers FILE
    // What the run does besides installing.
    bool list;                      // --list: read the archive, write nothing, list its entries
    const char *log;                // --log FILE: install log of what was written
    const char *uninstall;          // --uninstall FILE: undo the install a log recorded
    bool verbose;                   // -v, --verbose: a line per file written when headless
    bool atomic;                    // --atomic: files renamed into place once all are written
    const char *verify;             // --verify LOG: check an install against its log
    bool json;                      // --json: one JSON document on standard output
    bool plan;                      // --plan: write nothing, say what the install would do with each path
    int status_fd;                  // --status-fd N: a line per run event on descriptor N (-1: none)
    const char *recover;            // --recover DIR: finish or undo what a killed install left
    bool no_continue_cmd;           // --no-continue-cmd: no continue.cmd at the end
    const char *continue_cmd;       // --continue-cmd FILE: continue.cmd written as FILE
    // Archive digest.
    bool check;                     // --check: verify the archive's digest, install nothing
    bool no_verify;                 // --no-verify: skip the digest check
    // Signatures.
    const char *trust[OPTIONS_TRUST_MAX];  // --trust KEY: a public key file or its base64 key
    int trust_count;
    const char *trust_dir;          // --trust-dir DIR: the trusted keys directory (null: the default)
    const char *signature;          // --signature FILE: the archive's signature file
    // Self-extracting installers.
    const char *write_archive;      // --write-archive FILE: write the archive carried, decoded
};

// Parses argv into *options (which starts as the plain run).  Returns -1 when
// the run goes on, or the exit status when the command line was handled
// already (--help, --version) or is wrong (the message is on standard error
// then).
int options_parse(int argc, char **argv, InstallOptions *options);
// The installer's settings for the run the options ask for.
RunSettings options_run_settings(const InstallOptions &options);
// The files a run writes for its operator (the log, the saved answers,
// continue.cmd) and the archive it reads must all be different files, or one
// would replace another.  Returns -1 when they are, else the exit status after
// the message naming both on standard error; checked before anything is
// written.
int options_check_clashes(const RunSettings &settings);
// The trusted keys the options name (--trust, and the trusted keys
// directory).  False with the reason in error.
bool options_trust(const InstallOptions &options, TrustKeys *keys, char *error, size_t size);
// The --help text.
extern const char OPTIONS_USAGE[];
