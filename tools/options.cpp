// Command line of tarvik-install: parsing argv into an options value.
#include "tools/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "console/host_files.h"
#include "console/printable.h"
#include "core/archive.h"
#include "core/sfx.h"

// The whole --help text. print_help in a self-extracting installer prints it only from the
// "\nOptions:" line on, so that heading must keep this spelling, or the plain usage lines are
// printed too.
const char OPTIONS_USAGE[] =
    "Usage: tarvik-install [OPTION]... ARCHIVE\n"
    "       tarvik-install --uninstall LOG [--json]\n"
    "       tarvik-install --recover DIR\n"
    "       tarvik-install --verify LOG [--json]\n"
    "       tarvik-install --list|--check [--json] ARCHIVE\n"
    "       tarvik-install --plan [--json] [OPTION]... ARCHIVE\n"
    "\n"
    "Installs Tarvik Chat from an install archive (.trv).  The installer draws\n"
    "its 80x25 screen on the controlling terminal and reads keys from it; with\n"
    "answers by name, or piped on standard input (one line per question, one\n"
    "line for each key prompt), it runs unattended.  Without a terminal it runs\n"
    "headless.\n"
    "At the end it writes continue.cmd in the current directory (see\n"
    "--continue-cmd and --no-continue-cmd).  An archive\n"
    "with a digest is checked before anything is written (as it is read, when\n"
    "it comes from a pipe).  On a terminal smaller than 80x25 it waits for a\n"
    "resize or Enter (Enter goes on with the screen clipped).  The screen goes\n"
    "out in the locale's character set, UTF-8 by default.  With a trusted key\n"
    "(--trust, or the trusted keys directory) the archive must carry a valid\n"
    "signature by one of them (ARCHIVE.minisig beside it), checked before\n"
    "anything is written; a piped archive needs --signature FILE, is checked as\n"
    "it is read and installed atomically (nothing is put in place unless its\n"
    "bytes match).  A compressed archive (.trv.zst) is decoded as it is read.\n"
    "\n"
    "Options:\n"
    "  --headless            do not draw on the terminal, even when there is one\n"
    "  --plain               no screen and no escape sequences: each question is\n"
    "                        one line, progress a line per tenth (the default\n"
    "                        when TERM is dumb)\n"
    "  -q, --quiet           headless, and nothing on standard output but -v's\n"
    "                        files; errors still go to standard error\n"
    "  --target DIR          answer the install-directory question with DIR\n"
    "  --set NAME=VALUE      answer the question that sets variable NAME\n"
    "                        (repeatable; wins over --answers)\n"
    "  --answers FILE        answers from FILE: NAME=VALUE lines, '#' comments\n"
    "  --save-answers FILE   after a complete install, write every answer of this\n"
    "                        run to FILE in the --answers format (mode 0600)\n"
    "  --list                list the archive's entries (offset, kind, size, name)\n"
    "                        and the questions of its scripts; write nothing\n"
    "  --plan                install nothing: answer the questions (by name or\n"
    "                        piped), then print what the install would do with\n"
    "                        each path: mkdir, create, replace, unchanged,\n"
    "                        keep-edited, remove (an upgrade: --log names the\n"
    "                        earlier install's log) or blocked (with why)\n"
    "  --log FILE            record each directory this install creates and each\n"
    "                        file it writes (size, XXH3-128 digest) in FILE\n"
    "  --uninstall LOG       remove the files LOG records that are unchanged and\n"
    "                        the directories it created once empty; keep the rest\n"
    "  --atomic              write each file under a temporary name and rename\n"
    "                        them all into place once the whole archive is read\n"
    "                        and verified; any failure leaves the directory as\n"
    "                        it was (implied when --log names an earlier log)\n"
    "  --recover DIR         finish or undo an atomic install killed in DIR\n"
    "  --verify LOG          check each file LOG records (size, digest) and each\n"
    "                        directory; list what is missing or changed\n"
    "  --json                one JSON document on standard output, with --verify,\n"
    "                        --uninstall, --list, --check, --plan, or an install\n"
    "                        (which then runs headless and quiet: the document\n"
    "                        is its summary)\n"
    "  --status-fd N         write one line per event to descriptor N as the\n"
    "                        install runs: start/done BYTES PATH, percent N,\n"
    "                        question NAME, error CODE PATH, end STATUS\n"
    "  --check               verify the archive's digest and install nothing\n"
    "  --no-verify           install without checking the archive's digest\n"
    "  --trust KEY           install only an archive signed by KEY: a minisign\n"
    "                        public key file, or the key's base64 line\n"
    "                        (repeatable; also every *.pub in the trusted keys\n"
    "                        directory, /etc/tarvik/trusted-keys)\n"
    "  --trust-dir DIR       the trusted keys directory to use instead; it, its\n"
    "                        key files and the directories above it must belong\n"
    "                        to root or to you and be writable by no one else\n"
    "  --signature FILE      the archive's minisign signature (default:\n"
    "                        ARCHIVE.minisig, or the one an installer carries)\n"
    "  --write-archive FILE  write the archive (decompressed) to FILE and install\n"
    "                        nothing: the one a self-extracting installer carries\n"
    "  -v, --verbose         without a terminal, print each file as it is written\n"
    "  --continue-cmd FILE   write continue.cmd as FILE instead\n"
    "  --no-continue-cmd     do not write continue.cmd\n"
    "  -h, --help            show this help and exit\n"
    "  --version             show the version and exit\n"
    "  --                    end of options (for an archive whose name starts with '-')\n"
    "\n"
    "Exit status:\n"
    "  0    the install completed\n"
    "  1    an error: bad archive, a file that could not be written, no answer\n"
    "       for a question (each error is also one line on standard error);\n"
    "       --list: the archive is damaged; --uninstall: something was kept\n"
    "       --plan: the install would stop at a path marked blocked\n"
    "  2    --check: the archive carries no digest\n"
    "  130  interrupted by Ctrl+C (143 SIGTERM, 129 SIGHUP)\n"
    "\n"
    "A self-extracting installer (made by tarvik-pack --sfx) run without ARCHIVE\n"
    "installs the archive it carries.\n"
    "\n"
    "Examples:\n"
    "  tarvik-install --save-answers chat.answers chat.trv   answer by hand once\n"
    "  tarvik-install --answers chat.answers chat.trv </dev/null    replay them\n"
    "  tarvik-install --target /srv/chat --set USER=ops --log chat.log chat.trv\n"
    "  tarvik-install --uninstall chat.log                   undo that install\n"
    "  tarvik-install --list chat.trv                        see what it would do\n";

namespace {

// Prints "tarvik-install: WHAT ARG (see --help)" on standard error. It returns 1, which
// options_parse hands back as the exit status of a wrong command line.
int usage_error(const char *what, const char *arg) {
    fprintf(stderr, "tarvik-install: %s %s (see --help)\n", what, arg);
    return 1;
}

// Options that take a value, as "--name VALUE" or "--name=VALUE".
struct ValueOption {
    // The option with its two dashes. An argument matches when it starts with this name followed
    // by nothing or by '='.
    const char *name;
    // Where the value is stored: a field of the InstallOptions being filled, or, for --set,
    // --trust and --status-fd, a local of options_parse. options_parse recognises those by this
    // address, then checks and stores the value.
    const char **field;
};

// --help: the options; a self-extracting installer first says that it is one,
// under the name it was run by, and what it carries.
void print_help(const char *program) {
    // The help depends on sfx_find_self: when the executable carries no archive, the plain usage
    // text is printed whole.
    SfxRecord sfx{};
    if (!sfx_find_self(sfx)) {
        fputs(OPTIONS_USAGE, stdout);
        return;
    }
    char shown[1024];
    // argv[0] is passed through printable_host before it is printed, and the result is used for
    // all four mentions of the name.
    printable_host(program, shown, sizeof shown);
    printf("Usage: %s [OPTION]...\n"
           "       %s --write-archive FILE\n"
           "       %s [OPTION]... ARCHIVE\n\n",
           shown, shown, shown);
    printf("%s is a self-extracting installer: it carries an install archive\n"
           "(%llu bytes) and installs it when run without an ARCHIVE; given\n"
           "one, it installs that instead.  --check and --list look at the archive it\n"
           "carries, --write-archive FILE writes it out (decompressed).\n",
           shown, static_cast<unsigned long long>(sfx.length));
    // Static, like the comment buffer below, so these large records stay off the stack.
    static SignatureCheck check;
    if (sfx_signature(&check)) {
        // Room for four output bytes for each of the SIG_TRUSTED_MAX bytes of a trusted comment,
        // plus the terminator.
        static char comment[4 * SIG_TRUSTED_MAX + 1];
        printable_host(check.sig.trusted, comment, sizeof comment);
        printf("It carries a signature by key %s (--trust KEY checks it): %s\n", check.key_id, comment);
    } else {
        printf("It carries no signature.\n");
    }
    // The usage lines were replaced by the ones above, so the text goes on from the options list.
    // If the heading is not found, the whole text is printed.
    const char *options_part = strstr(OPTIONS_USAGE, "\nOptions:");
    fputs(options_part ? options_part : OPTIONS_USAGE, stdout);
}

}  // namespace

// Copies the options the install uses field by field. main then overwrites archive with the one it
// settled on, which may be the archive a self-extracting installer carries.
RunSettings options_run_settings(const InstallOptions &options) {
    RunSettings settings;
    settings.archive = options.archive;
    settings.mode = options.mode;
    settings.target = options.target;
    settings.answers_file = options.answers_file;
    settings.sets = options.sets;
    settings.set_count = options.set_count;
    settings.save_answers = options.save_answers;
    settings.log = options.log;
    settings.verbose = options.verbose;
    settings.no_verify = options.no_verify;
    settings.atomic = options.atomic;
    settings.quiet = options.quiet;
    settings.continue_cmd = options.continue_cmd;
    settings.no_continue_cmd = options.no_continue_cmd;
    settings.status_fd = options.status_fd;
    // A plan's lines (or document) are all that goes to standard output.
    settings.plan = options.plan;
    // A plan overrides -v, --plain and the terminal screen. For example, "--plan -v --plain" runs
    // headless, quiet and not verbose.
    if (options.plan) {
        settings.quiet = true;
        settings.mode = CONSOLE_HEADLESS;
        settings.verbose = false;
    }
    // The document is all that goes to standard output.
    settings.json = options.json;
    // Applied after the plan block with the same overrides, so --json together with --plan gives
    // the same console settings as either alone.
    if (options.json) {
        settings.quiet = true;
        settings.mode = CONSOLE_HEADLESS;
        settings.verbose = false;
    }
    return settings;
}

// Compares four files pairwise: the log, the saved answers, continue.cmd and the archive. A null
// path takes part in no comparison. Only the first clashing pair is reported, and whether two
// paths are the same file is what host_same_file decides.
int options_check_clashes(const RunSettings &settings) {
    // Each file as the message names it: the option (or what it is) and the
    // path as given.
    struct Named {
        const char *what;
        const char *path;
    };
    // Null with --no-continue-cmd, else the FILE given, else CONTINUE_FILE. So the default
    // continue.cmd is checked against the others even when no option names it.
    const char *continue_path = settings.no_continue_cmd ? nullptr
                                : settings.continue_cmd  ? settings.continue_cmd
                                                         : CONTINUE_FILE;
    // The archive must stay last, at index ARCHIVE, because the message chosen for a clash depends
    // on j being that index.
    const Named files[] = {
        {"--log", settings.log},
        {"--save-answers", settings.save_answers},
        {settings.continue_cmd ? "--continue-cmd" : "continue.cmd written at the end as", continue_path},
        {"the archive", settings.archive},
    };
    constexpr int ARCHIVE = 3;
    // i runs over the three written files and j over every later entry, archive included, which
    // gives six pairs. For example, "--log chat.trv" with archive chat.trv clashes at i=0, j=3 and
    // says it is the archive. "--log a --save-answers a" clashes at i=0, j=1 and says one would
    // replace the other.
    for (int i = 0; i < ARCHIVE; i++) {
        for (int j = i + 1; j <= ARCHIVE; j++) {
            if (!files[i].path || !files[j].path || !host_same_file(files[i].path, files[j].path)) continue;
            char a[1024], b[1024];
            fprintf(stderr, "tarvik-install: %s %s and %s %s name the same file: %s (see --help)\n", files[i].what,
                    printable_host(files[i].path, a, sizeof a), files[j].what,
                    printable_host(files[j].path, b, sizeof b),
                    j == ARCHIVE ? "it is the archive being installed; name another file"
                                 : "one would replace the other; name two files");
            return 1;
        }
    }
    return -1;
}

// Starts from no keys and records the --signature path. Each --trust is added in the order given,
// then the trusted keys directory: --trust-dir's, else TRUST_DIR_DEFAULT. The directory is read
// even when --trust is given. The first failure stops with its message in error.
bool options_trust(const InstallOptions &options, TrustKeys *keys, char *error, size_t size) {
    keys->count = 0;
    keys->signature = options.signature;
    for (int i = 0; i < options.trust_count; i++)
        if (!trust_add(keys, options.trust[i], error, size)) return false;
    return trust_add_dir(keys, options.trust_dir ? options.trust_dir : TRUST_DIR_DEFAULT, error, size);
}

// Resets *options to the plain run (mode CONSOLE_AUTO, status_fd -1) and reads argv once from left
// to right. Returns 0 after --help or --version, 1 after a usage error, and -1 when the run goes
// on.
int options_parse(int argc, char **argv, InstallOptions *options) {
    InstallOptions &o = *options;
    o = InstallOptions{};
    o.mode = CONSOLE_AUTO;
    o.status_fd = -1;
    // These hold the latest value of a repeatable option. Each occurrence overwrites them, so the
    // value is copied into its array as soon as it is parsed.
    const char *set_value = nullptr, *trust_value = nullptr, *status_fd_value = nullptr;
    const ValueOption value_options[] = {
        {"--target", &o.target},
        {"--answers", &o.answers_file},
        {"--save-answers", &o.save_answers},
        {"--log", &o.log},
        {"--uninstall", &o.uninstall},
        {"--recover", &o.recover},
        {"--verify", &o.verify},
        {"--continue-cmd", &o.continue_cmd},
        {"--set", &set_value},
        {"--trust", &trust_value},
        {"--trust-dir", &o.trust_dir},
        {"--signature", &o.signature},
        {"--write-archive", &o.write_archive},
        {"--status-fd", &status_fd_value},
    };
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // Anything not starting with '-', a lone "-", and everything after "--" are positional.
        // Only the first is kept as the archive; for "a.trv b.trv" the archive is a.trv.
        if (options_done || arg[0] != '-' || arg[1] == '\0') {
            // The first other argument is the archive; further ones are ignored.
            if (!o.archive) o.archive = arg;
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            options_done = true;
            continue;
        }
        // Returns at once, so later arguments are never looked at. Earlier ones were already
        // checked: "--bogus --help" exits 1 on the unknown option.
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            print_help(argv[0]);
            return 0;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("%s\n", TITLE_TEXT);
            return 0;
        }
        // For flags that set the mode, the last one given wins, except that -q forces headless
        // after the loop.
        if (strcmp(arg, "--headless") == 0) o.mode = CONSOLE_HEADLESS;
        else if (strcmp(arg, "--plain") == 0) o.mode = CONSOLE_PLAIN;
        else if (strcmp(arg, "-q") == 0 || strcmp(arg, "--quiet") == 0) o.quiet = true;
        else if (strcmp(arg, "--no-continue-cmd") == 0) o.no_continue_cmd = true;
        else if (strcmp(arg, "--list") == 0) o.list = true;
        else if (strcmp(arg, "--check") == 0) o.check = true;
        else if (strcmp(arg, "--atomic") == 0) o.atomic = true;
        else if (strcmp(arg, "--json") == 0) o.json = true;
        else if (strcmp(arg, "--plan") == 0) o.plan = true;
        else if (strcmp(arg, "--no-verify") == 0) o.no_verify = true;
        else if (strcmp(arg, "-v") == 0 || strcmp(arg, "--verbose") == 0) o.verbose = true;
        else {
            // The table's order does not matter. "--trust-dir=x" fails the "--trust" entry because
            // the character after that name is '-', then matches "--trust-dir". "--targets"
            // matches nothing, so it is an unknown option.
            const ValueOption *found = nullptr;
            const char *value = nullptr;
            for (const ValueOption &option : value_options) {
                size_t n = strlen(option.name);
                if (strncmp(arg, option.name, n) != 0) continue;
                if (arg[n] == '=') value = arg + n + 1;
                else if (arg[n] != '\0') continue;
                found = &option;
                break;
            }
            if (!found) return usage_error("unknown option", arg);
            // Without '=' the next argument is the value, whatever it looks like: "--log --json"
            // logs to a file named --json. "--log=" gives an empty value.
            if (!value) {
                if (i + 1 >= argc) return usage_error("missing value for", arg);
                value = argv[++i];
            }
            *found->field = value;
            // Each --set needs an '=' and is appended in the order given. The 65th is refused,
            // since OPTIONS_SET_MAX is 64.
            if (found->field == &set_value) {
                if (!strchr(value, '=')) return usage_error("--set needs NAME=VALUE, not", value);
                if (o.set_count == OPTIONS_SET_MAX) return usage_error("too many --set options at", value);
                o.sets[o.set_count++] = value;
            }
            if (found->field == &status_fd_value) {
                char *end;
                long fd = strtol(value, &end, 10);
                // The first character must be a digit, which rules out a sign or a space, and
                // strtol must use the whole string. "3" passes; "+3", "3x" and "2000" (over 1024)
                // fail, and a number too long to fit a long comes back as LONG_MAX and fails too.
                if (value[0] < '0' || value[0] > '9' || *end || fd > 1024)
                    return usage_error("--status-fd needs a descriptor number, not", value);
                // The descriptor must be open in this process when the command line is parsed.
                if (fcntl(int(fd), F_GETFD) < 0) return usage_error("--status-fd: no open descriptor", value);
                o.status_fd = int(fd);
            }
            if (found->field == &trust_value) {
                // At most OPTIONS_TRUST_MAX keys, kept in the order given for options_trust.
                if (o.trust_count == OPTIONS_TRUST_MAX) return usage_error("too many --trust options at", value);
                o.trust[o.trust_count++] = value;
            }
        }
    }
    // -q means headless, whatever --plain or --headless said and in whatever order they came.
    if (o.quiet) o.mode = CONSOLE_HEADLESS;
    return -1;
}
