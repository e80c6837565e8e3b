// Install archive and driver.
#include "core/archive.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "console/printable.h"
#include "core/ahead.h"
#include "core/atomic.h"
#include "core/block.h"
#include "core/digest.h"
#include "core/install_log.h"
#include "core/plan.h"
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

void run_error(const Run &run, const char *code) {
    const EntryHeader &header = run.header;
    event_give(run.events, RunEvent{EVENT_ERROR, run.target_path, 0, 0, code});
    install_log_error(run.log, code);
    report_error(code, ErrorSubject{run.target_path, g_base_dir, header.name, strnlen(header.name, ENTRY_NAME_SIZE),
                                    header.kind});
}

ArchiveStream *open_archive(Run &run, const char *path) {
    ArchiveHeader header;
    HeaderVerdict verdict;
    ArchiveStream *archive = archive_open(run.reader, path, &header, &verdict);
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
    run.archive = archive;
    console_protect_file(archive->fd);
    memcpy(run.archive_header, header.bytes, ARCHIVE_HEADER_SIZE);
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

// Ends the run before a target is written when it is one of the operator's
// files (the log, the saved answers, continue.cmd).
static void refuse_own_file(const Run &run, const char *path) {
    char host[PATH_MAX];
    const OwnFile *own = console_host_path(path, host, sizeof host) ? own_files_at(run.own, host) : nullptr;
    if (!own) return;
    char given[1024], target[PATH_MAX * 4];
    printable_host(own->given, given, sizeof given);
    printable_host(host, target, sizeof target);
    console_fail("%s %s and the install's file %s name the same file: one would replace the other; name another file",
                 own->what, given, target);
}

// Opens an entry's target below the install directory.  On failure reports
// the kind's error: a link among the name's directories, the archive itself
// at the target, or any other reason it cannot be created.
static void open_target(Run &run, int kind, uint64_t size, uint8_t marks) {
    static const char *const LINK[2] = {ERR_LINK_BINARY, ERR_LINK_TEXT};
    static const char *const SELF[2] = {ERR_SELF_BINARY, ERR_SELF_TEXT};
    static const char *const OPEN[2] = {ERR_OPEN_BINARY, ERR_OPEN_TEXT};
    console_set_install_dir(g_base_dir);
    if (!run.target.plan) atomic_before_target(run.atomic, g_base_dir);
    // A file the user changed since the earlier install stays; the new
    // version goes beside it, logged with the original.
    const char *path = run.target_path;
    char newer[sizeof run.target_path + sizeof UPGRADE_NEW_SUFFIX];
    if (upgrade_edited(run.upgrade, path)) {
        if (run.target.plan) plan_kept(run.plan, path);
        run.target.tally.kept++;
        install_log_also(run.log, path);
        snprintf(newer, sizeof newer, "%s%s", path, UPGRADE_NEW_SUFFIX);
        path = newer;
    }
    refuse_own_file(run, path);
    if (target_open(run.target, path, size, entry_file_mode(marks))) return;
    run_error(run, errno == ELOOP ? LINK[kind] : errno == ETXTBSY ? SELF[kind] : OPEN[kind]);
}

// Counts (and names, while they fit) the file just closed when it was written.
static void note_written(Run &run, unsigned written_before) {
    if (run.target.tally.written == written_before) return;
    WrittenFiles &w = run.written;
    w.count++;
    char host[512], shown[1024];
    if (!console_host_path(run.target_path, host, sizeof host)) return;
    printable_host(host, shown, sizeof shown);
    size_t n = strlen(shown);
    if (w.len + n + 3 > sizeof w.names) return;
    if (w.len > 0) {
        memcpy(w.names + w.len, ", ", 2);
        w.len += 2;
    }
    memcpy(w.names + w.len, shown, n + 1);
    w.len += n;
    w.listed++;
}

// The archive's bytes as installed did not match its digest: the error names
// the files written from them, which stay (none when the install is atomic:
// nothing was put in place), on the status line and standard error.
[[noreturn]] static void report_mismatch(Run &run, const char *reason) {
    event_give(run.events, RunEvent{EVENT_ERROR, nullptr, 0, 0, ERR_DIGEST});
    const WrittenFiles &w = run.written;
    bool atomic = run.target.atomic != nullptr;
    char count[64];
    if (atomic) snprintf(count, sizeof count, "nothing put in place");
    else snprintf(count, sizeof count, "%u file%s written stay%s", w.count, w.count == 1 ? "" : "s", w.count == 1 ? "s" : "");
    status_line("damaged: ", count, strlen(count));
    char line[1200];
    ErrorSubject none{"", g_base_dir, "", 0, 0};
    error_describe(ERR_DIGEST, 0, none, line, sizeof line);
    size_t n = strlen(line);
    if (reason[0]) n += size_t(snprintf(line + n, sizeof line - n, " (%s)", reason));
    if (n < sizeof line && atomic)
        snprintf(line + n, sizeof line - n, "; nothing was put in place");
    else if (n < sizeof line && w.count == 0)
        snprintf(line + n, sizeof line - n, "; no file was written from it");
    else if (n < sizeof line) {
        n += size_t(snprintf(line + n, sizeof line - n, "; the %u file%s written from it stay: %s", w.count,
                             w.count == 1 ? "" : "s", w.names));
        if (w.listed < w.count && n < sizeof line)
            snprintf(line + n, sizeof line - n, " and %u more", w.count - w.listed);
    }
    show_error(ERR_DIGEST, line);
}

// The error for an archive that ends inside an entry's data: the entry kind's
// code, or the compressed archive's when its decoding failed there.
static const char *cut_code(const ArchiveStream *archive, const char *code) {
    return reader_damage(archive) ? ERR_COMPRESSED : code;
}

void update_progress(Run &run) {
    // An archive read from a pipe has a length only when its digest states
    // one: without it, it shows no percentage rather than a meaningless one.
    double percent;
    bool known = reader_progress(run.archive, &percent);
    if (known) draw_progress(percent);
    console_tick();
    if (known) event_give(run.events, RunEvent{EVENT_PERCENT, nullptr, 0, int(percent), nullptr});
}

// The bytes of one step of a binary copy: a step moves at most this much
// before the progress bar is drawn again.
constexpr size_t BINARY_STEP = 8 * 1024 * 1024;

// BaseDir + an entry's name at path (NUL-terminated); its length, which is
// too long for a TargetPath at sizeof Run::target_path or more.
static size_t join_target(const char (&name)[ENTRY_NAME_SIZE], char (&path)[PATH_SIZE + ENTRY_NAME_SIZE]) {
    size_t base = strlen(g_base_dir);
    size_t name_len = strnlen(name, ENTRY_NAME_SIZE);
    memcpy(path, g_base_dir, base);
    memcpy(path + base, name, name_len);
    path[base + name_len] = '\0';
    return base + name_len;
}

// A repeat install (the last target's name was taken) queues this entry's
// target and those of the small binary entries whose headers follow in the
// reader's buffer, to be looked at ahead.  The queue ends at the first entry
// of another kind, a larger one, or one whose name would be refused: the
// install directory cannot change before it.
static void look_ahead(Run &run) {
    LookAhead &ahead = run.ahead;
    if (!ahead_room(ahead) || !run.target.last_there || ahead.queued - ahead.taken > AHEAD_SLOTS / 2) return;
    console_set_install_dir(g_base_dir);  // as open_target does: the targets' directory
    uint64_t at = ahead.scan;
    if (!ahead_pending(ahead)) {
        if (run.header.size > AHEAD_BYTES || !ahead_add(ahead, run.target_path, run.header.size)) return;
        at = run.archive->position + run.header.size;
    }
    EntryHeader next;
    while (at != 0 && ahead_room(ahead) && entry_peek(run.archive, at, &next)) {
        NameVerdict verdict;
        char path[PATH_SIZE + ENTRY_NAME_SIZE];
        if (next.kind != ENTRY_BINARY || next.size > AHEAD_BYTES || entry_fault(next, &verdict) != ENTRY_SOUND ||
            join_target(next.name, path) >= sizeof run.target_path)
            break;
        if (!ahead_add(ahead, path, next.size)) break;
        at += ENTRY_HEADER_SIZE + next.size;
    }
    ahead.scan = at;
    ahead_publish(ahead);
}

void extract_binary(Run &run) {
    ArchiveStream *archive = run.archive;
    const EntryHeader &header = run.header;
    const char *target = run.target_path;
    if (run.ahead.on) look_ahead(run);
    status_line("writing  ", target, strlen(target));
    event_give(run.events, RunEvent{EVENT_START, target, header.size, 0, nullptr});
    open_target(run, ENTRY_BINARY, header.size, header.marks);
    unsigned written_before = run.target.tally.written;
    uint32_t copied = 0;
    while (copied < header.size) {
        size_t n = header.size - copied < BINARY_STEP ? header.size - copied : BINARY_STEP;
        size_t moved;
        ReaderCopy result = target_copy(run.target, archive, n, &moved);
        if (result == COPY_END) break;
        if (result == COPY_WRITE_FAILED) run_error(run, ERR_WRITE_BINARY);
        copied += uint32_t(moved);
        // The last step's figure is drawn once the file is closed.
        if (copied < header.size) update_progress(run);
    }
    if (target_close(run.target) != TARGET_CLOSED) run_error(run, ERR_CLOSE_BINARY);
    note_written(run, written_before);
    // The target is complete and closed here.
    update_progress(run);
    if (copied < header.size) run_error(run, cut_code(archive, ERR_CUT_BINARY));
    event_give(run.events, RunEvent{EVENT_DONE, target, copied, 0, nullptr});
}

void extract_text(Run &run) {
    ArchiveStream *archive = run.archive;
    uint32_t size = run.header.size;
    const char *target = run.target_path;
    status_line("creating ", target, strlen(target));
    event_give(run.events, RunEvent{EVENT_START, target, size, 0, nullptr});
    open_target(run, ENTRY_TEXT, TARGET_SIZE_UNKNOWN, run.header.marks);
    unsigned written_before = run.target.tally.written;
    size_t got = read_block(archive, size);
    TextResult text = text_put_block(run.target, run.header.marks & MARK_UNIX_TEXT ? ENDS_LF : ENDS_CRLF);
    if (text == TEXT_NO_ROOM) run_error(run, ERR_SUBSTITUTE);
    if (text == TEXT_WRITE_FAILED) run_error(run, ERR_WRITE_TEXT);
    // Text still in the buffer that cannot be written is the file's last
    // lines failing to reach the disk, as a failing close is.
    if (target_close(run.target) != TARGET_CLOSED) run_error(run, ERR_CLOSE_TEXT);
    note_written(run, written_before);
    // The target is complete and closed here.
    update_progress(run);
    if (got < size) run_error(run, cut_code(archive, ERR_CUT_TEXT));
    event_give(run.events, RunEvent{EVENT_DONE, target, got, 0, nullptr});
}

void write_continue_file(Run &run, const char *path, const char *dir_text) {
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
    if (run.target.plan) {
        plan_whole_file(run.plan, path, text, size_t(n));
        return;
    }
    bool same = console_file_holds(path, text, size_t(n));
    if (same) run.target.tally.unchanged++;
    else run.target.tally.written++;
    if (!same && !console_write_file(path, text, size_t(n))) {
        int reason = errno;
        status_line("writing  ", path, strlen(path));
        errno = reason;
        run_error(run, ERR_CONTINUE);
    }
    target_whole_file(run.target, path, text, size_t(n));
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
// created then.  False when a plan notes the path too long and goes on past
// the entry.
static bool form_target(Run &run) {
    const EntryHeader &header = run.header;
    const KindInfo &info = KIND_INFO[header.kind];
    char path[PATH_SIZE + ENTRY_NAME_SIZE];
    size_t len = join_target(header.name, path);
    const char *code = !entry_name_safe(header.name) ? info.bad_name
                       : len >= sizeof run.target_path ? info.long_path
                                                            : nullptr;
    if (code) {
        status_line(info.status, path, len);
        if (run.target.plan && code == info.long_path) {
            plan_name_refused(run.plan, path, len, "its path is longer than 99 characters");
            return false;
        }
        run_error(run, code);
    }
    memcpy(run.target_path, path, len);
    run.target_path[len] = '\0';
    return true;
}

// Creates BaseDir + the name's first component when the name has more than
// one: the TargetPath up to the name's first separator.
static void create_first_level(Run &run) {
    const EntryHeader &header = run.header;
    size_t first = strcspn(header.name, "\\/");
    if (header.name[first] == '\0') return;
    size_t len = strlen(g_base_dir) + first;
    char dir[sizeof run.target_path];
    memcpy(dir, run.target_path, len);
    dir[len] = '\0';
    if (run.target.atomic) {
        // An atomic install makes a directory that is not there under a
        // temporary name, renamed into place at the end.
        console_set_install_dir(g_base_dir);
        atomic_before_target(run.atomic, g_base_dir);
        char host[PATH_MAX], staged[PATH_MAX + sizeof ATOMIC_TEMP_SUFFIX];
        AtomicStaged how = atomic_stage_dir(run.atomic, dir, host, sizeof host);
        if (how == STAGE_MADE) {
            snprintf(staged, sizeof staged, "%s%s", host, ATOMIC_TEMP_SUFFIX);
            install_log_dir_staged(run.log, host, staged);
        }
        if (how != STAGE_NONE) return;
    }
    made_dirs_create(run.made_dirs, dir, len);
}

static void entry_loop(Run &run) {
    ArchiveStream *archive = run.archive;
    EntryHeader &header = run.header;
    while (!reader_at_end(archive) && entry_read(archive, &header) == ENTRY_HEADER_SIZE) {
        if (header.kind > ENTRY_SCRIPT) run_error(run, ERR_KIND);
        if (entry_name_is_path(header.kind, header.name, strnlen(header.name, ENTRY_NAME_SIZE))) {
            if (!form_target(run)) {
                // Planned past: the entry is read over as the install would read it.
                if (entry_read_data(archive, header.size, g_block.data, BLOCK_SIZE) < header.size)
                    run_error(run, cut_code(archive, header.kind == ENTRY_BINARY ? ERR_CUT_BINARY
                                                      : header.kind == ENTRY_TEXT ? ERR_CUT_TEXT
                                                                                  : ERR_CUT_SCRIPT));
                continue;
            }
            create_first_level(run);
        }
        switch (header.kind) {
        case ENTRY_BINARY:
            extract_binary(run);
            break;
        case ENTRY_TEXT:
            extract_text(run);
            break;
        default:
            // A script cut short is not run at all.
            if (read_block(archive, header.size) < header.size) run_error(run, cut_code(archive, ERR_CUT_SCRIPT));
            atomic_unstage(run.atomic);  // it may make directories below one
            install_log_flush(run.log);  // a script may wait for answers
            run_script(run.answers);
            break;
        }
    }
    // A compressed archive whose decoding failed ends there, whole entries or not.
    if (reader_damage(archive)) run_error(run, ERR_COMPRESSED);
}

static const char *tally_text(const TargetTally &tally);

// Closing steps: the install directory text, the completion line and continue.cmd.
// continue.cmd goes to continue_path (an installer path); null: none.
static void finish(Run &run, const char *continue_path) {
    reader_close(run.archive);
    run.archive = nullptr;
    atomic_commit(run.atomic);
    memcpy(run.target_path, "continue.cmd", 13);
    // The install directory as the script's variables give it.
    char dir_text[LINE_ROOM];
    memcpy(dir_text, "@TRKDIR@", 9);
    if (!substitute_all(dir_text, sizeof dir_text)) run_error(run, ERR_SUBSTITUTE);
    if (continue_path) write_continue_file(run, continue_path, dir_text);
    const TargetTally &tally = run.target.tally;
    if (run.target.plan) {
        plan_dropped(run.plan, run.upgrade);
        return;
    }
    install_log_flush(run.log);  // the upgrade reads the new log back
    run.target.tally.kept += upgrade_finish(run.upgrade, run.log.fresh);
    // Every file new: the completion line as ever; otherwise the counts.
    // Either over the whole status line, so that no tail of a longer one remains.
    const char *line =
        tally.unchanged == 0 && tally.kept == 0 ? "Installation completed successfully!" : tally_text(tally);
    char done[STATUS_MAX_WIDTH + 1];
    snprintf(done, sizeof done, "%-*.*s", status_width(), status_width(), line);
    screen_goto(g_progress.x, g_progress.y);
    screen_write(done);
    screen_goto(1, 24);
    console_say(line);
    install_log_end(run.log);
    if (!console_has_terminal()) console_print("%s\n", tally_text(tally));
}

// The run's counts: "Installed: 3 written, 40 unchanged, 0 kept".
static const char *tally_text(const TargetTally &tally) {
    static char text[96];
    snprintf(text, sizeof text, "Installed: %u written, %u unchanged, %u kept", tally.written, tally.unchanged,
             tally.kept);
    return text;
}

// Every directory the run makes: in the journal and the log.
static void dir_created(void *context, const char *host) {
    Run &run = *static_cast<Run *>(context);
    atomic_dir_created(run.atomic, host);
    install_log_dir(run.log, host);
}

// Every question asked: its variable's name to the run's listener.
static void question_asked(void *context, const char *name) {
    const Run &run = *static_cast<const Run *>(context);
    event_give(run.events, RunEvent{EVENT_QUESTION, nullptr, 0, 0, name});
}

// Every way out: the files still open are closed (as far as they got) and the
// terminal is given back.
static void close_all(Run &run) {
    target_abandon(run.target);
    atomic_abort(run.atomic);       // an atomic install leaves nothing behind
    plan_reset(run.plan);
    upgrade_reset(run.upgrade);
    install_log_reset(run.log);     // a partial log stays as far as it got
    console_on_created_dir(nullptr, nullptr);
    if (run.archive) reader_close(run.archive);
    run.archive = nullptr;
    console_close();
}

// The run's own record back to its start.  Only the small fields: the
// target's buffers are never read before they are written, so their pages
// are not touched.
static void run_start(Run &run) {
    run.archive = nullptr;
    run.header = EntryHeader{};
    run.target_path[0] = '\0';
    memset(run.archive_header, 0, sizeof run.archive_header);
    target_reset(run.target);
    made_dirs_reset(run.made_dirs);
    digest_reset(run.digest);
    install_log_reset(run.log);
    atomic_reset(run.atomic);
    upgrade_reset(run.upgrade);
    plan_reset(run.plan);
    own_files_reset(run.own);
    run.signature.key = nullptr;
    run.written.len = run.written.count = run.written.listed = 0;
    run.written.names[0] = '\0';
    answers_reset(run.answers);
}

void installer_reset() {
    screen_reset();
    overlay_reset();
    progress_reset();
    variables_reset();
    script_reset();
    g_block.data[0] = '\0';
    g_block.read_pos = 0;
    g_line[0] = '\0';
}

int installer_run(const RunSettings &settings) {
    // One run at a time: the record is static (its buffers would not fit a
    // thread's stack comfortably) and started afresh here.
    static Run run;
    run_start(run);
    installer_reset();
    const char *archive_path = settings.archive;
    run.events = status_fd_tap(run.status, settings.status_fd);
    if (settings.json) run.events = summary_tap(run.summary, run.events);
    if (run.events.take) answers_on_question(run.answers, question_asked, &run);

    setvbuf(stdout, nullptr, _IONBF, 0);
    int status = 0;
    static char continue_file[1024];
    const char *continue_path = CONTINUE_FILE;
    // A plan makes nothing: each target is settled by it instead.
    if (settings.plan) {
        plan_begin(run.plan, settings.json, archive_path);
        run.target.plan = &run.plan;
    }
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
        bool upgrade = settings.log && upgrade_begin(run.upgrade, settings.log);
        bool atomic = (settings.atomic || upgrade) && !settings.plan;
        if (atomic) {
            atomic_begin(run.atomic);
            run.target.atomic = &run.atomic;
        }
        console_on_created_dir(dir_created, &run);
        answers_load(run.answers, settings.answers_file, settings.sets, settings.set_count, settings.target);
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
        own_files_reset(run.own);
        own_files_add(run.own, "--log", settings.log);
        own_files_add(run.own, "--save-answers", settings.save_answers);
        char continue_host[PATH_MAX];
        if (continue_path && console_host_path(continue_path, continue_host, sizeof continue_host))
            own_files_add(run.own, settings.continue_cmd ? "--continue-cmd" : "continue.cmd, written at the end as",
                          settings.continue_cmd ? settings.continue_cmd : CONTINUE_FILE, continue_host);
        show_banner();
        verify_signature_start(run.signature, run.reader, settings.trust);
        ArchiveStream *archive = open_archive(run, archive_path);
        // An archive under trusted keys is installed atomically: nothing is
        // put in place before the bytes read are known to match its signature.
        if (verify_signature(run.signature, archive, archive_path, settings.trust) && !settings.plan) {
            atomic_begin(run.atomic);
            run.target.atomic = &run.atomic;
        }
        verify_before_install(run.digest, archive, run.archive_header, archive_path, settings.no_verify,
                              run.target.atomic != nullptr);
        // The log is started once the archive is open and checked, so that a
        // refused archive leaves whatever was at the log's name as it was.
        // A plan writes no log: its --log is only the earlier install's.
        install_log_start(run.log, settings.plan ? nullptr : settings.log, settings.verbose && !settings.plan,
                          archive_path, archive->seekable || archive->rewindable, run.target.atomic != nullptr,
                          &run.digest.field, &run.answers);
        target_set_watch(run.target, install_log_watch(run.log));
        // Every tap is known now: whether binary copies may bypass this process.
        reader_plan_copies(archive, target_tap(run.target).take != nullptr);
        // An install in place looks at the files there ahead once it meets
        // one (a plan and an atomic install compare nothing in place).
        bool ahead = !settings.plan && !run.target.atomic;
        ahead_reset(run.ahead, ahead);
        run.target.ahead = ahead ? &run.ahead : nullptr;
        entry_loop(run);
        char reason[200];
        bool whole = verify_after_install(run.digest, archive, reason, sizeof reason);
        // Looking past the stated length finishes a compressed stream's frame.
        if (reader_damage(archive)) run_error(run, ERR_COMPRESSED);
        if (!whole) report_mismatch(run, reason);
        verify_signature_end(run.signature, run.reader, settings.trust);
        finish(run, continue_path);
    } catch (const ConsoleExit &exit) {
        status = exit.status;
        // Interrupted: the shell's prompt goes below the screen's text, where a
        // normal end leaves the cursor too.
        if (status > 1) screen_goto(1, 24);
    }
    if (status != 0) install_log_failed(run.log, status);
    const char *save_answers = settings.plan ? nullptr : settings.save_answers;
    if (archive_path && status <= 1 && !answers_finish(run.answers, status == 0, save_answers)) status = 1;
    if (settings.plan) status = plan_end(run.plan, archive_path, status, settings.json ? run.summary.code : nullptr);
    event_give(run.events, RunEvent{EVENT_END, nullptr, 0, status, nullptr});
    if (settings.json && !settings.plan) summary_print(run.summary, archive_path, status, run.target.tally);
    close_all(run);
    return status;
}
