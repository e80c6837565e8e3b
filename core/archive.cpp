// Install archive and driver.
#include "core/archive.h"

#include <cerrno>
#include <cstring>

#include "console/printable.h"
#include "core/atomic.h"
#include "core/block.h"
#include "core/digest.h"
#include "core/install_log.h"
#include "core/dirs.h"
#include "core/error_text.h"
#include "core/errors.h"
#include "core/reader.h"
#include "core/target.h"
#include "core/text.h"
#include "core/upgrade.h"
#include "core/verify.h"
#include "screen/overlay.h"
#include "screen/screen.h"
#include "screen/widgets.h"
#include "script/answers.h"
#include "script/script.h"
#include "script/variables.h"

DriverState g_driver;

ArchiveStream *open_archive(const char *path) {
    ArchiveHeader header;
    HeaderVerdict verdict;
    ArchiveStream *archive = archive_open(path, &header, &verdict);
    char shown[1024];
    printable_host(path, shown, sizeof shown);
    if (!archive) {
        int err = errno;
        // An open that waited (a FIFO nobody writes, a hung mount) and was
        // cut short by Ctrl+C or SIGTERM ends as that signal does.
        console_tick();
        console_print("error opening %s\n", shown);
        console_fail("cannot open %s: %s", shown, strerror(err));
    }
    g_driver.archive = archive;
    console_protect_file(archive->fd);
    memcpy(g_driver.archive_header, header.bytes, ARCHIVE_HEADER_SIZE);
    if (verdict != HEADER_OK && reader_damage(archive)) {
        console_print("error - the archive is %s!\n", reader_damage(archive));
        console_fail("%s: %s: the archive is %s", ERR_COMPRESSED, shown, reader_damage(archive));
    }
    if (verdict != HEADER_OK) {
        console_print("error - wrong file or version!\n");
        console_fail("%s is not a Tarvik install archive (wrong file or version)", shown);
    }
    return archive;
}

bool write_text(const char *text) {
    return target_put_text(text, strlen(text), ENDS_CRLF);
}

// Opens an entry's target below the install directory.  On failure reports
// the kind's error: a link among the name's directories, the archive itself
// at the target, or any other reason it cannot be created.
static void open_target(const char *path, int kind, uint64_t size, uint8_t marks) {
    static const char *const LINK[2] = {ERR_LINK_BINARY, ERR_LINK_TEXT};
    static const char *const SELF[2] = {ERR_SELF_BINARY, ERR_SELF_TEXT};
    static const char *const OPEN[2] = {ERR_OPEN_BINARY, ERR_OPEN_TEXT};
    console_set_install_dir(g_base_dir);
    atomic_before_target(g_base_dir);
    // A file the user changed since the earlier install stays; the new
    // version goes beside it.
    char newer[sizeof g_driver.target_path + sizeof UPGRADE_NEW_SUFFIX];
    if (upgrade_edited(path)) {
        snprintf(newer, sizeof newer, "%s%s", path, UPGRADE_NEW_SUFFIX);
        path = newer;
    }
    if (target_open(path, size, entry_file_mode(marks))) return;
    report_error(errno == ELOOP ? LINK[kind] : errno == ETXTBSY ? SELF[kind] : OPEN[kind]);
}

// The error for an archive that ends inside an entry's data: the entry kind's
// code, or the compressed archive's when its decoding failed there.
static const char *cut_code(const ArchiveStream *archive, const char *code) {
    return reader_damage(archive) ? ERR_COMPRESSED : code;
}

void update_progress(ArchiveStream *archive) {
    // An archive read from a pipe has a length only when its digest states
    // one: without it, it shows no percentage rather than a meaningless one.
    double percent;
    if (reader_progress(archive, &percent)) draw_progress(percent);
    console_tick();
}

// The bytes of one step of a binary copy: a step moves at most this much
// before the progress bar is drawn again.
constexpr size_t BINARY_STEP = 8 * 1024 * 1024;

void extract_binary(ArchiveStream *archive, const EntryHeader &header, const char *target) {
    status_line("writing  ", target, strlen(target));
    open_target(target, ENTRY_BINARY, header.size, header.marks);
    uint32_t copied = 0;
    while (copied < header.size) {
        size_t n = header.size - copied < BINARY_STEP ? header.size - copied : BINARY_STEP;
        size_t moved;
        ReaderCopy result = target_copy(archive, n, &moved);
        if (result == COPY_END) break;
        if (result == COPY_WRITE_FAILED) report_error(ERR_WRITE_BINARY);
        copied += uint32_t(moved);
        // The last step's figure is drawn once the file is closed.
        if (copied < header.size) update_progress(archive);
    }
    if (target_close() != TARGET_CLOSED) report_error(ERR_CLOSE_BINARY);
    // The target is complete and closed here.
    update_progress(archive);
    if (copied < header.size) report_error(cut_code(archive, ERR_CUT_BINARY));
}

void extract_text(ArchiveStream *archive, uint32_t size, const char *target, uint8_t marks) {
    status_line("creating ", target, strlen(target));
    open_target(target, ENTRY_TEXT, TARGET_SIZE_UNKNOWN, marks);
    size_t got = read_block(archive, size);
    TextResult text = text_put_block(marks & MARK_UNIX_TEXT ? ENDS_LF : ENDS_CRLF);
    if (text == TEXT_NO_ROOM) report_error(ERR_SUBSTITUTE);
    if (text == TEXT_WRITE_FAILED) report_error(ERR_WRITE_TEXT);
    // Text still in the buffer that cannot be written is the file's last
    // lines failing to reach the disk, as a failing close is.
    if (target_close() != TARGET_CLOSED) report_error(ERR_CLOSE_TEXT);
    // The target is complete and closed here.
    update_progress(archive);
    if (got < size) report_error(cut_code(archive, ERR_CUT_TEXT));
}

void write_continue_file(const char *path, const char *dir_text) {
    // @echo off, the drive when the text names one, cd to the text; CR LF ends.
    char text[32 + LINE_ROOM];
    int n = 0;
    if (dir_text[0] != '\0' && dir_text[1] == ':')
        n = snprintf(text, sizeof text, "@echo off\r\n%c:\r\ncd ", dir_text[0]);
    else
        n = snprintf(text, sizeof text, "@echo off\r\ncd ");
    for (const char *p = dir_text; *p && size_t(n) + 3 < sizeof text; p++) {
        if (*p == '\n') text[n++] = '\r';
        text[n++] = *p;
    }
    text[n++] = '\r';
    text[n++] = '\n';
    bool same = console_file_holds(path, text, size_t(n));
    if (same) g_tally.unchanged++;
    else g_tally.written++;
    if (!same && !console_write_file(path, text, size_t(n))) {
        int reason = errno;
        status_line("writing  ", path, strlen(path));
        errno = reason;
        report_error(ERR_CONTINUE);
    }
    target_whole_file(path, text, size_t(n));
}

// Status line prefix of each entry kind, and the error codes for its name.
struct KindInfo {
    const char *status;
    const char *bad_name;
    const char *long_path;
};
static const KindInfo KIND_INFO[3] = {
    {"writing  ", ERR_NAME_BINARY, ERR_PATH_BINARY},
    {"creating ", ERR_NAME_TEXT, ERR_PATH_TEXT},
    {"script   ", ERR_NAME_SCRIPT, ERR_PATH_SCRIPT},
};

// Checks the entry's name and forms TargetPath = BaseDir + name.  A refused
// name, or a path over 99 characters, is shown whole, every byte as its glyph,
// on the kind's status line before the error; nothing of the entry has been
// created then.
static void form_target(const EntryHeader &header) {
    const KindInfo &info = KIND_INFO[header.kind];
    size_t name_len = strnlen(header.name, ENTRY_NAME_SIZE);
    size_t base = strlen(g_base_dir);
    char path[PATH_SIZE + ENTRY_NAME_SIZE];
    memcpy(path, g_base_dir, base);
    memcpy(path + base, header.name, name_len);
    size_t len = base + name_len;
    const char *code = !entry_name_safe(header.name) ? info.bad_name
                       : len >= sizeof g_driver.target_path ? info.long_path
                                                            : nullptr;
    if (code) {
        status_line(info.status, path, len);
        report_error(code);
    }
    memcpy(g_driver.target_path, path, len);
    g_driver.target_path[len] = '\0';
}

// Creates BaseDir + the name's first component when the name has more than
// one: the TargetPath up to the name's first separator.
static void create_first_level(const EntryHeader &header) {
    size_t first = strcspn(header.name, "\\/");
    if (header.name[first] == '\0') return;
    size_t len = strlen(g_base_dir) + first;
    char dir[sizeof g_driver.target_path];
    memcpy(dir, g_driver.target_path, len);
    dir[len] = '\0';
    made_dirs_create(dir, len);
}

static void entry_loop(ArchiveStream *archive) {
    EntryHeader &header = g_driver.header;
    while (!reader_at_end(archive) && entry_read(archive, &header) == ENTRY_HEADER_SIZE) {
        if (header.kind > ENTRY_SCRIPT) report_error(ERR_KIND);
        if (entry_name_is_path(header.kind, header.name, strnlen(header.name, ENTRY_NAME_SIZE))) {
            form_target(header);
            create_first_level(header);
        }
        switch (header.kind) {
        case ENTRY_BINARY:
            extract_binary(archive, header, g_driver.target_path);
            break;
        case ENTRY_TEXT:
            extract_text(archive, header.size, g_driver.target_path, header.marks);
            break;
        default:
            if (!run_script(archive, header.size)) report_error(cut_code(archive, ERR_CUT_SCRIPT));
            break;
        }
    }
    // A compressed archive whose decoding failed ends there, whole entries or not.
    if (reader_damage(archive)) report_error(ERR_COMPRESSED);
}

static const char *tally_text();

// Closing steps: the install directory text, the completion line and continue.cmd.
// continue.cmd goes to continue_path (an installer path); null: none.
static void finish(ArchiveStream *archive, const char *continue_path) {
    reader_close(archive);
    g_driver.archive = nullptr;
    atomic_commit();
    memcpy(g_driver.target_path, "continue.cmd", 13);
    // The install directory as the script's variables give it.
    char dir_text[LINE_ROOM];
    memcpy(dir_text, "@TRKDIR@", 9);
    if (!substitute_all(dir_text, sizeof dir_text)) report_error(ERR_SUBSTITUTE);
    if (continue_path) write_continue_file(continue_path, dir_text);
    upgrade_finish(g_install_log.fresh);
    // Every file new: the completion line as ever; otherwise the counts.
    // Either over the whole status line, so that no tail of a longer one remains.
    const char *line = g_tally.unchanged == 0 && g_tally.kept == 0 ? "Installation completed successfully!" : tally_text();
    char done[STATUS_MAX_WIDTH + 1];
    snprintf(done, sizeof done, "%-*.*s", status_width(), status_width(), line);
    screen_goto(g_progress.x, g_progress.y);
    screen_write(done);
    screen_goto(1, 24);
    console_say(line);
    install_log_end();
    if (!console_has_terminal()) console_print("%s\n", tally_text());
}

// The run's counts: "Installed: 3 written, 40 unchanged, 0 kept".
static const char *tally_text() {
    static char text[96];
    snprintf(text, sizeof text, "Installed: %u written, %u unchanged, %u kept", g_tally.written, g_tally.unchanged,
             g_tally.kept);
    return text;
}

// Every directory the run makes: in the journal and the log.
static void dir_created(const char *host) {
    atomic_dir_created(host);
    install_log_dir(host);
}

// Every way out: the files still open are closed (as far as they got) and the
// terminal is given back.
static void close_all() {
    target_abandon();
    atomic_abort();       // an atomic install leaves nothing behind
    upgrade_reset();
    install_log_reset();  // a partial log stays as far as it got
    if (g_driver.archive) reader_close(g_driver.archive);
    g_driver.archive = nullptr;
    console_close();
}

void installer_reset() {
    memset(&g_driver, 0, sizeof g_driver);
    g_tally = TargetTally{};
    atomic_reset();
    upgrade_reset();
    made_dirs_reset();
    screen_reset();
    overlay_reset();
    progress_reset();
    digest_reset();
    variables_reset();
    script_reset();
    answers_reset();
    install_log_reset();
    target_set_watch(TargetWatch{});
    g_block.data[0] = '\0';
    g_block.read_pos = 0;
    g_line[0] = '\0';
}

int installer_run(const RunSettings &settings) {
    installer_reset();
    const char *archive_path = settings.archive;

    setvbuf(stdout, nullptr, _IONBF, 0);
    int status = 0;
    static char continue_file[1024];
    const char *continue_path = CONTINUE_FILE;
    try {
        // Without an archive there is nothing to draw: the terminal is left
        // alone.  Opening may wait (a terminal too small) and be interrupted.
        console_open(archive_path ? settings.mode : CONSOLE_HEADLESS);
        console_set_quiet(settings.quiet);
        console_print("\n  %-38s%38s\n\n", TITLE_TEXT, CREDIT_TEXT);
        if (!archive_path) {
            console_print("  Please use TRKINST.CMD to install Tarvik Chat!\n\n");
            console_fail_line("Usage: tarvik-install [OPTION]... ARCHIVE  (--help lists the options)");
        }
        // An upgrade (a log of an earlier install at the log's path) is atomic.
        bool upgrade = settings.log && upgrade_begin(settings.log);
        if (settings.atomic || upgrade) atomic_begin();
        console_on_created_dir(dir_created);
        install_log_start(settings.log, settings.verbose, archive_path);
        target_set_watch(install_log_watch());
        answers_load(settings.answers_file, settings.sets, settings.set_count, settings.target);
        // Where continue.cmd goes: the operator's FILE (UTF-8 as typed, held
        // as the installer holds paths), the current directory, or nowhere.
        if (settings.continue_cmd) {
            uint32_t bad = 0;
            long n = answer_to_cp437(settings.continue_cmd, strlen(settings.continue_cmd), continue_file,
                                     int32_t(sizeof continue_file - 1), &bad);
            if (n <= 0) console_fail("--continue-cmd %s: not a file name this installer can write", settings.continue_cmd);
            continue_path = continue_file;
        }
        if (settings.no_continue_cmd) continue_path = nullptr;
        show_banner();
        verify_signature_start(settings.trust);
        ArchiveStream *archive = open_archive(archive_path);
        verify_signature(archive, archive_path, settings.trust);
        verify_before_install(archive, g_driver.archive_header, archive_path, settings.no_verify);
        // Every tap is known now: whether binary copies may bypass this process.
        reader_plan_copies(archive, target_tap().take != nullptr);
        entry_loop(archive);
        if (!verify_after_install()) report_error(ERR_DIGEST);
        verify_signature_end(settings.trust);
        finish(archive, continue_path);
    } catch (const ConsoleExit &exit) {
        status = exit.status;
        // Interrupted: the shell's prompt goes below the screen's text, where a
        // normal end leaves the cursor too.
        if (status > 1) screen_goto(1, 24);
    }
    if (archive_path && status <= 1 && !answers_finish(status == 0, settings.save_answers)) status = 1;
    close_all();
    return status;
}
