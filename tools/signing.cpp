// tarvik-pack's signing keys and signatures.
#include "tools/signing.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "console/host_io.h"
#include "tools/check.h"
#include "tools/temp_files.h"

namespace {

// Printed to stdout for --help or -h, with exit status 0.
const char KEYGEN_USAGE[] =
    "Usage: tarvik-pack keygen [--no-password | --password-fd N] [--force] SECRET PUBLIC\n"
    "\n"
    "Makes a new Ed25519 signing key pair in minisign's formats: the secret key\n"
    "in SECRET (mode 0600) and the public key in PUBLIC, which users give to\n"
    "tarvik-install --trust (and which minisign -V -p reads).  The secret key is\n"
    "protected by a password, asked twice on the terminal with echo off, as\n"
    "minisign protects its keys (scrypt; deriving the key takes about 1 GiB of\n"
    "memory and a few seconds).\n"
    "\n"
    "Options:\n"
    "  --no-password     store the secret key unprotected (for a build machine\n"
    "                    whose own storage keeps it safe)\n"
    "  --password-fd N   read the password from file descriptor N (up to its\n"
    "                    first newline), e.g. --password-fd 3 3<secret-file\n"
    "  --force           replace existing key files (the old key is lost)\n"
    "\n"
    "Exit status: 0 when both files were written, 1 otherwise.\n";

// The terminal while a password is typed: echo off, given back on every way
// out, a fatal signal included.
struct PasswordTerminal {
    // The terminal's descriptor while echo is off, and -1 otherwise, so tty_restore knows whether
    // there is anything to give back.
    int fd;
    // The settings from before echo was turned off, restored on every way out.
    struct termios saved;
    // The previous handlers of the four TTY_SIGNALS, in the same order, put back after the
    // password is read.
    struct sigaction old[4];
};
// Global so that the signal handler can reach the saved settings.
PasswordTerminal g_tty = {-1, {}, {}};
constexpr int TTY_SIGNALS[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void tty_restore() {
    if (g_tty.fd >= 0) tcsetattr(g_tty.fd, TCSANOW, &g_tty.saved);
}

// Restores the terminal, then sets the signal back to its default action and raises it again, so
// the process still ends by that signal.
void on_tty_signal(int sig) {
    tty_restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Reads one line from fd into out (without its line end).  False when it
// is longer than out holds or cannot be read.
bool read_line(int fd, char (&out)[PASSWORD_MAX + 1], size_t *len, std::string &error) {
    // One byte is read at a time, so nothing after the newline is taken from fd.
    size_t n = 0;
    for (;;) {
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("cannot read the password: ") + strerror(errno);
            return false;
        }
        if (got == 0 || c == '\n') break;
        // A further byte once PASSWORD_MAX are stored is an overflow: PASSWORD_MAX bytes fit, with
        // out's last byte left for the NUL, and the partial password is wiped.
        if (n == PASSWORD_MAX) {
            error = "the password is longer than " + std::to_string(PASSWORD_MAX) + " bytes";
            sig_wipe(out, sizeof out);
            return false;
        }
        out[n++] = c;
    }
    // A single trailing carriage return is dropped: "secret\r\n" yields the 6 bytes "secret".
    if (n > 0 && out[n - 1] == '\r') n--;
    out[n] = '\0';
    *len = n;
    return true;
}

// Asks on the controlling terminal with echo off.
bool ask_terminal(const char *prompt, char (&out)[PASSWORD_MAX + 1], size_t *len, std::string &error) {
    // /dev/tty reaches the user even when stdin and stdout are redirected; O_NOCTTY keeps it from
    // becoming the controlling terminal.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "no terminal to ask for the password: give --password-fd N (or, for keygen, --no-password)";
        return false;
    }
    struct termios quiet;
    // tcgetattr fails when the device is not really a terminal, which counts as having no
    // terminal.
    if (tcgetattr(fd, &g_tty.saved) != 0) {
        close(fd);
        error = "no terminal to ask for the password: give --password-fd N (or, for keygen, --no-password)";
        return false;
    }
    // The saved settings and fd are in place before the handlers are installed and before echo
    // goes off, so a signal at any later point restores the right state.
    g_tty.fd = fd;
    struct sigaction action = {};
    action.sa_handler = on_tty_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 4; i++) sigaction(TTY_SIGNALS[i], &action, &g_tty.old[i]);
    quiet = g_tty.saved;
    // Echo is off, but ECHONL still echoes the newline so the cursor moves on after Enter, and
    // ICANON keeps line editing.
    quiet.c_lflag &= tcflag_t(~ECHO);
    quiet.c_lflag |= ECHONL | ICANON;
    // TCSAFLUSH discards input typed before the prompt.
    tcsetattr(fd, TCSAFLUSH, &quiet);
    ssize_t ignored = write(fd, prompt, strlen(prompt));
    (void)ignored;
    bool ok = read_line(fd, out, len, error);
    // Terminal first, then the old handlers, then fd back to -1, in reverse of the setup order.
    tty_restore();
    for (int i = 0; i < 4; i++) sigaction(TTY_SIGNALS[i], &g_tty.old[i], nullptr);
    g_tty.fd = -1;
    close(fd);
    return ok;
}

bool read_password(int password_fd, const char *prompt, bool confirm, char (&out)[PASSWORD_MAX + 1], size_t *len,
                   std::string &error) {
    // A password from a descriptor is read once, with no prompt and no confirmation.
    if (password_fd >= 0) {
        if (!read_line(password_fd, out, len, error)) return false;
    } else {
        if (!ask_terminal(prompt, out, len, error)) return false;
        if (confirm) {
            char again[PASSWORD_MAX + 1];
            size_t again_len = 0;
            // The second answer must match in length and bytes; if the second ask fails, its own
            // error is kept.
            bool same = ask_terminal("Password (again): ", again, &again_len, error) && again_len == *len &&
                        memcmp(again, out, *len) == 0;
            sig_wipe(again, sizeof again);
            if (!same) {
                // error is empty here only when both answers were read but differ.
                if (error.empty()) error = "the two passwords differ";
                sig_wipe(out, sizeof out);
                return false;
            }
        }
    }
    // An empty password is refused only when confirm is set, which is for a new key; opening an
    // existing key accepts one.
    if (*len == 0 && confirm) {
        error = "the password is empty: give one, or use --no-password for an unprotected key";
        return false;
    }
    return true;
}

// error must be empty on entry, since a non-empty error is taken as a read failure below.
bool read_small_file(const std::string &path, std::string &text, std::string &error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    // One byte more than SIG_FILE_MAX: a file of exactly SIG_FILE_MAX bytes fits, and filling the
    // whole buffer means the file is larger.
    char buf[SIG_FILE_MAX + 1];
    size_t n = 0;
    for (;;) {
        ssize_t got = read(fd, buf + n, sizeof buf - n);
        if (got < 0 && errno == EINTR) continue;
        // The loop ends at end of file, on a read error, or once the buffer is full.
        if (got <= 0 || (n += size_t(got)) == sizeof buf) {
            if (got < 0) error = "cannot read " + path + ": " + strerror(errno);
            break;
        }
    }
    close(fd);
    if (!error.empty()) return false;
    if (n == sizeof buf) {
        error = path + " is too large for a key or signature file";
        return false;
    }
    text.assign(buf, n);
    // Wiped because the text may be a secret key.
    sig_wipe(buf, sizeof buf);
    return true;
}

int keygen_usage_error(const std::string &message) {
    fprintf(stderr, "tarvik-pack: keygen: %s (see tarvik-pack keygen --help)\n", printable_text(message).c_str());
    return 1;
}

// lstat counts a dangling symbolic link as existing too.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Only 1 to 6 decimal digits are accepted, so atoi cannot overflow: "3" gives 3, while "", "-1"
// and "3x" give -1.
int password_fd_arg(const std::string &text) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return atoi(text.c_str());
}

bool write_file_atomic(const std::string &path, const std::string &data, mode_t mode, bool replace,
                       std::string &error) {
    // A temporary the signal handlers know of: Ctrl+C leaves none behind.
    static HostReplace file;
    int err = temp_open(&file, path.c_str(), mode);
    if (err != 0) {
        error = "cannot write beside " + path + ": " + strerror(err);
        return false;
    }
    // A write error takes precedence over a close error; the file is closed in either case.
    if (!host_write_all(file.fd, data.data(), data.size())) err = errno;
    int closed = host_replace_close(&file);
    if (err == 0) err = closed;
    if (err != 0) {
        error = "cannot write " + path + ": " + strerror(err);
    } else if (replace ? (err = temp_commit(&file)) != 0
                       : link(file.temp, path.c_str()) != 0 && (err = errno) != 0) {
        // Without replace, link() puts the file in place only where nothing is.
        error = err == EEXIST ? path + " exists already (--force replaces it)"
                              : "cannot write " + path + ": " + strerror(err);
    }
    temp_abandon(&file);
    return err == 0;
}

// The file's text is wiped as soon as it is parsed, and the password and parsed file once the key
// is opened; on success the key is left in *key.
bool secret_key_load(const std::string &path, int password_fd, SigSecretKey *key, std::string &error) {
    std::string text;
    if (!read_small_file(path, text, error)) return false;
    SigSecretFile file;
    const char *why = nullptr;
    bool ok = sig_secret_parse(text.data(), text.size(), &file, &why);
    sig_wipe(&text[0], text.size());
    if (!ok) {
        error = path + " is not a secret key: " + why;
        return false;
    }
    char password[PASSWORD_MAX + 1];
    size_t len = 0;
    if (file.protected_) {
        std::string prompt = "Password for " + path + ": ";
        // confirm is false: one prompt naming the file, and an empty password is allowed.
        if (!read_password(password_fd, prompt.c_str(), false, password, &len, error)) return false;
    }
    // An unprotected key is opened with a null password and length 0.
    ok = sig_secret_open(file, file.protected_ ? password : nullptr, len, key, &why);
    sig_wipe(password, sizeof password);
    sig_wipe(&file, sizeof file);
    if (!ok) error = "cannot open the secret key " + path + ": " + why;
    return ok;
}

// For "out/app.tar" this gives "timestamp:<seconds since the epoch>\tfile:app.tar\thashed"; a path
// without a slash is used whole.
std::string default_trusted_comment(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return "timestamp:" + std::to_string(long(time(nullptr))) + "\tfile:" + name + "\thashed";
}

bool sign_file(const SigSecretKey &key, const std::string &path, const std::string &comment, std::string &text,
               std::string &error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    SigHasher hasher;
    sig_hash_start(&hasher);
    static unsigned char buf[256 * 1024];
    ssize_t got;
    // The whole file is hashed in 256 KiB reads, so its size is not limited; a read of 0 ends the
    // loop, and an interrupted read is retried.
    while ((got = read(fd, buf, sizeof buf)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read " + path + ": " + strerror(errno);
            close(fd);
            return false;
        }
        sig_hash_add(&hasher, buf, size_t(got));
    }
    close(fd);
    uint8_t hash[SIG_HASH_SIZE];
    sig_hash_finish(&hasher, hash);
    static SigSignature sig;
    // Any failure of sig_sign is reported as an invalid trusted comment.
    if (!sig_sign(key, hash, comment.data(), comment.size(), &sig)) {
        error = "the trusted comment must be one line of at most " + std::to_string(SIG_TRUSTED_MAX) + " bytes";
        return false;
    }
    static char out[SIG_FILE_MAX];
    size_t n = sig_signature_format(sig, out, sizeof out);
    text.assign(out, n);
    // The comma expression sets the error and yields false when the formatted signature is empty.
    return n > 0 || (error = "the signature does not fit its file", false);
}

int keygen_main(int argc, char **argv) {
    bool no_password = false, force = false;
    int password_fd = -1;
    const char *paths[2] = {nullptr, nullptr};
    int path_count = 0;
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // A lone "-" is a path, not an option, and after "--" every argument is a path.
        if (!options_done && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") options_done = true;
            else if (arg == "--help" || arg == "-h") {
                fputs(KEYGEN_USAGE, stdout);
                return 0;
            } else if (arg == "--no-password") no_password = true;
            else if (arg == "--force") force = true;
            else if (arg == "--password-fd" || arg.compare(0, 14, "--password-fd=") == 0) {
                // "--password-fd=3" takes "3" after the 14-character prefix; "--password-fd" is 13
                // characters, so it takes the next argument, or "" when none is left, and "" fails
                // as no descriptor number.
                std::string value = arg.size() > 13 ? arg.substr(14) : i + 1 < argc ? argv[++i] : "";
                password_fd = password_fd_arg(value);
                if (password_fd < 0) return keygen_usage_error("--password-fd needs a descriptor number");
            } else {
                return keygen_usage_error("unknown option " + arg);
            }
            continue;
        }
        if (path_count == 2) return keygen_usage_error("one SECRET and one PUBLIC key file, not more");
        paths[path_count++] = argv[i];
    }
    if (path_count < 2) return keygen_usage_error("give the SECRET and the PUBLIC key file");
    if (no_password && password_fd >= 0) return keygen_usage_error("--no-password and --password-fd exclude each other");
    std::string secret_path = paths[0], public_path = paths[1];
    if (secret_path == public_path) return keygen_usage_error("SECRET and PUBLIC must be two files");
    // Checked before any password is asked, so a clash fails without a prompt; write_file_atomic
    // refuses an existing file again when it writes.
    for (const std::string &path : {secret_path, public_path})
        if (!force && exists(path)) return keygen_usage_error(path + " exists already (--force replaces it)");

    char password[PASSWORD_MAX + 1];
    size_t password_len = 0;
    std::string error;
    if (!no_password && !read_password(password_fd, "Password for the new key: ", true, password, &password_len, error)) {
        fprintf(stderr, "tarvik-pack: keygen: %s\n", error.c_str());
        return 1;
    }
    SigPublicKey pub;
    SigSecretKey secret;
    // The key pair is made only after the password was read.
    sig_keypair(&pub, &secret);
    static char secret_text[SIG_FILE_MAX], public_text[SIG_FILE_MAX];
    // A null password stores the key unprotected; a return of 0 means formatting failed.
    size_t secret_n = sig_secret_format(secret, no_password ? nullptr : password, password_len, secret_text,
                                        sizeof secret_text);
    sig_wipe(password, sizeof password);
    sig_wipe(&secret, sizeof secret);
    size_t public_n = sig_public_format(pub, public_text, sizeof public_text);
    if (secret_n == 0 || public_n == 0) {
        sig_wipe(secret_text, sizeof secret_text);
        fprintf(stderr, "tarvik-pack: keygen: deriving the key from the password failed (out of memory?)\n");
        return 1;
    }
    std::string secret_data(secret_text, secret_n);
    sig_wipe(secret_text, sizeof secret_text);
    // The secret key gets 0600 whatever the umask; the public key gets 0644 less the umask, read
    // here without changing it.
    mode_t mask = umask(0);
    umask(mask);
    bool ok = write_file_atomic(secret_path, secret_data, 0600, force, error);
    sig_wipe(&secret_data[0], secret_data.size());
    if (ok && !write_file_atomic(public_path, std::string(public_text, public_n), 0644 & ~mask, force, error)) {
        ok = false;
        // With --force the new secret key stays in place even though the public key could not be
        // written.
        if (!force) unlink(secret_path.c_str());  // no new secret key without its public key
    }
    if (!ok) {
        fprintf(stderr, "tarvik-pack: keygen: %s\n", printable_text(error).c_str());
        return 1;
    }
    char hex[2 * SIG_KEY_ID_SIZE + 1];
    // Printed in hex as the key's identity, next to both paths and whether the key is protected.
    sig_key_id_hex(pub.id, hex);
    printf("key id %s: secret key in %s (%s), public key in %s\n", hex, printable_text(secret_path).c_str(),
           no_password ? "unprotected" : "protected by the password", printable_text(public_path).c_str());
    return 0;
}
