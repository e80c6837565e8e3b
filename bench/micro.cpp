// Micro-benchmarks of the installer's inner loops (Google Benchmark):
// substitution of a text line, the line cutter, the screen writer and the
// terminal mirror's present.  Built with -DTARVIK_BENCH=ON; run by hand:
//   build/tarvik-micro
// The present is measured on a pseudo-terminal that this program makes its
// controlling terminal; a child process drains what is drawn on it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/console.h"
#include "console/hash.h"
#include "console/terminal.h"
#include "core/block.h"
#include "core/target.h"
#include "core/text.h"
#include "screen/screen.h"
#include "script/variables.h"

namespace {

// The four variables of the benchmark's text set.
void define_variables() {
    variables_reset();
    const char *vars[][2] = {{"@TRKDIR@", "/opt/tarvik/chat"}, {"@USER@", "joe"}, {"@HOST@", "chat.example.org"},
                             {"@PORT@", "6667"}};
    for (auto &v : vars) {
        Variable &r = g_vars.records[g_vars.count++];
        snprintf(r.name, sizeof r.name, "%s", v[0]);
        snprintf(r.value, sizeof r.value, "%s", v[1]);
    }
}

void substitute_line(benchmark::State &state, const char *text) {
    define_variables();
    size_t len = strlen(text);
    for (auto _ : state) {
        memcpy(g_line, text, len + 1);
        benchmark::DoNotOptimize(substitute_all(g_line, sizeof g_line));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * len));
}

void BM_SubstituteAll_NoName(benchmark::State &state) {
    substitute_line(state, "option_00012 = value value value value value value value\n");
}
BENCHMARK(BM_SubstituteAll_NoName);

void BM_SubstituteAll_OneName(benchmark::State &state) {
    substitute_line(state, "setting_00015 = @TRKDIR@/data/file15.dat\n");
}
BENCHMARK(BM_SubstituteAll_OneName);

void BM_SubstituteAll_LongLine(benchmark::State &state) {
    static std::string line = std::string(4990, 'x') + "\n";
    substitute_line(state, line.c_str());
}
BENCHMARK(BM_SubstituteAll_LongLine);

// A text entry of 50000 bytes in lines of 40 to 90 bytes, cut whole.
void BM_NextLine_TextEntry(benchmark::State &state) {
    std::string data;
    for (int i = 0; data.size() < BLOCK_SIZE - 100; i++)
        data += "option_" + std::to_string(i) + " = " + std::string(20 + i % 50, 'v') + (i % 2 ? "\r\n" : "\n");
    memcpy(g_block.data, data.data(), data.size());
    g_block.data[data.size()] = '\0';
    for (auto _ : state) {
        g_block.read_pos = 0;
        while (next_line(LINE_TEXT)) benchmark::DoNotOptimize(g_line[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(BM_NextLine_TextEntry);

// XXH3-128 updates on each vector unit: 64 KiB pieces of a buffer of
// state.range(0) bytes (64 KiB stays in the cache, 64 MiB comes from memory).
void BM_Hash(benchmark::State &state, HashUnit unit) {
    static std::vector<unsigned char> data(64u << 20, 0x5a);
    size_t size = size_t(state.range(0));
    alignas(64) static XXH3_state_t hs;
    hash_reset(hs);
    if (!hash_update_on(unit, hs, "", 0)) {
        state.SkipWithError("this CPU lacks the unit");
        return;
    }
    for (auto _ : state)
        for (size_t at = 0; at < size; at += 65536) hash_update_on(unit, hs, data.data() + at, 65536);
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}
BENCHMARK_CAPTURE(BM_Hash, sse2, HASH_SSE2)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK_CAPTURE(BM_Hash, avx2, HASH_AVX2)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK_CAPTURE(BM_Hash, avx512, HASH_AVX512)->Arg(64 << 10)->Arg(64 << 20);

// A text entry of 50000 bytes as the benchmark's text set holds it: lines of
// 40 to 90 bytes with LF ends; with names, one line in eight holds one.
std::string text_entry(bool names) {
    const char *vars[] = {"@TRKDIR@", "@USER@", "@HOST@", "@PORT@"};
    std::string data;
    for (int i = 0;; i++) {
        std::string line;
        if (names && i % 8 == 7)
            line = "setting_" + std::to_string(i) + " = " + vars[(i / 8) % 4] + "/data/file" + std::to_string(i) + ".dat";
        else
            line = "option_" + std::to_string(i) + " = " + std::string(30 + i % 50, 'v');
        if (data.size() + line.size() + 1 > BLOCK_SIZE) break;
        data += line + "\n";
    }
    return data;
}

// The whole entry into the target's buffer (which holds it: nothing is
// written).
void text_block(benchmark::State &state, bool names) {
    define_variables();
    std::string data = text_entry(names);
    memcpy(g_block.data, data.data(), data.size() + 1);
    static TargetFile target;
    target_reset(target);
    target.open = true;
    for (auto _ : state) {
        g_block.read_pos = 0;
        target.len = 0;
        benchmark::DoNotOptimize(text_put_block(target, ENDS_CRLF));
    }
    target.open = false;
    target.len = 0;
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

// The same entry a line at a time: cut, substituted and put in the buffer
// line by line (what the entry writer does only for lines a name may change).
void BM_TextBlock_LineByLine(benchmark::State &state) {
    define_variables();
    std::string data = text_entry(false);
    memcpy(g_block.data, data.data(), data.size() + 1);
    static TargetFile target;
    target_reset(target);
    target.open = true;
    for (auto _ : state) {
        g_block.read_pos = 0;
        target.len = 0;
        while (next_line(LINE_TEXT)) {
            benchmark::DoNotOptimize(substitute_all(g_line, sizeof g_line));
            benchmark::DoNotOptimize(target_put_text(target, g_line, strlen(g_line), ENDS_CRLF));
        }
    }
    target.open = false;
    target.len = 0;
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(BM_TextBlock_LineByLine);

void BM_TextBlock_NoNames(benchmark::State &state) {
    text_block(state, false);
}
BENCHMARK(BM_TextBlock_NoNames);

void BM_TextBlock_NamesInOneLineOfEight(benchmark::State &state) {
    text_block(state, true);
}
BENCHMARK(BM_TextBlock_NamesInOneLineOfEight);

// A status line as the driver writes it for every entry.
void BM_ScreenWrite_StatusLine(benchmark::State &state) {
    screen_reset();
    const char *line = "writing  D07\\F12345.BIN                            ";
    for (auto _ : state) {
        screen_goto(1, 20);
        screen_write(line);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ScreenWrite_StatusLine);

// Every cell changes: a full repaint (colours change along each row).
void BM_TermPresent_FullScreen(benchmark::State &state) {
    if (!term_active()) {
        state.SkipWithError("no terminal");
        return;
    }
    uint16_t flip = 0;
    for (auto _ : state) {
        flip ^= 1;
        for (int i = 0; i < CONSOLE_CELLS; i++)
            g_console.cells[i] = uint16_t(((0x17 + (i / 20) % 3 + flip) << 8) | ('A' + (i + flip) % 26));
        term_present(g_console);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TermPresent_FullScreen);

// What a frame during an install changes: the status line's path and the
// progress bar with its percentage.
void BM_TermPresent_ProgressFrame(benchmark::State &state) {
    if (!term_active()) {
        state.SkipWithError("no terminal");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        n++;
        char status[64];
        snprintf(status, sizeof status, "writing  D%02d\\F%05d.BIN", n % 50, n % 20000);
        for (int c = 0; status[c]; c++) g_console.cells[19 * CONSOLE_COLS + c] = uint16_t(0x1F00 | uint8_t(status[c]));
        for (int c = 0; c < 60; c++)
            g_console.cells[20 * CONSOLE_COLS + c] = uint16_t(0x1F00 | (c < n % 60 ? 0xDB : 0xB0));
        term_present(g_console);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TermPresent_ProgressFrame);

// Makes a new pseudo-terminal this process's controlling terminal, with a
// child that reads and drops everything drawn on it.  False when that cannot
// be done; the present benchmarks are skipped then.
bool take_pty() {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char *name = ptsname(master);
    if (!name) return false;
    pid_t drain = fork();
    if (drain == 0) {
        char buf[65536];
        while (read(master, buf, sizeof buf) > 0) {
        }
        _exit(0);
    }
    // A new session has no controlling terminal; the first terminal it opens
    // becomes it.  A process group leader cannot start a session: a child can.
    if (setsid() < 0) {
        pid_t child = fork();
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
            kill(drain, SIGTERM);
            exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        if (setsid() < 0) return false;
    }
    int slave = open(name, O_RDWR);
    if (slave < 0) return false;
    struct winsize ws = {25, 80, 0, 0};
    ioctl(slave, TIOCSWINSZ, &ws);
    close(master);
    return term_open();
}

}  // namespace

int main(int argc, char **argv) {
    bool terminal = take_pty();
    if (!terminal) fprintf(stderr, "tarvik-micro: no pseudo-terminal; the present benchmarks are skipped\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (terminal) term_close();
    return 0;
}
