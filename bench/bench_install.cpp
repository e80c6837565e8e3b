// Benchmark: runs the installer headless on generated archives and prints
// throughput figures.  Not part of the tests; run by hand:
//   build/tarvik-bench [MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "console/console.h"
#include "core/archive.h"

namespace {

std::string header(int kind, const std::string &name, size_t size) {
    std::string h(55, '\0');
    h[0] = char(kind);
    h.replace(1, name.size(), name);
    // Each 55-byte header is the kind byte, the name from offset 1 (zero-padded), and the size as
    // four little-endian bytes at 51..54; for example, size 1024 gives bytes 00 04 00 00.
    for (int i = 0; i < 4; i++) h[51 + i] = char(size >> (8 * i));
    return h;
}

const char SCRIPT[] = "c 15 1\nl 1 1 79 24\nb 0 10 4 60 8 Setup\nx 13 8\n@60 @TRKDIR@\ni 13 10 54\n";

void bench(const char *label, const std::string &root, const std::string &archive, double mib) {
    std::string path = root + "/bench.trv";
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(archive.data(), 1, archive.size(), f);
    fclose(f);
    static const char keys[] = "\rOUT\r";
    console_set_root(root.c_str());
    // sizeof keys - 1 leaves out the array's terminating NUL.
    console_feed_keys(keys, sizeof keys - 1);
    FILE *saved = stdout;
    // Output is sent to /dev/null for the run, so printing costs no terminal time; the real stdout
    // is put back afterwards.
    stdout = fopen("/dev/null", "w");
    auto start = std::chrono::steady_clock::now();
    int status = installer_run(path.c_str(), CONSOLE_HEADLESS);
    // Only installer_run is timed; writing the archive file is not.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fclose(stdout);
    stdout = saved;
    printf("%-34s status %d  %8.3f s  %9.1f MiB/s\n", label, status, seconds, mib / seconds);
}

}  // namespace

int main(int argc, char **argv) {
    size_t mib = argc > 1 ? size_t(atol(argv[1])) : 256;
    char tmpl[] = "/tmp/tarvik-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    // Every archive starts the same way: the "TRV200" tag, 40 zero bytes and the script as a
    // kind-2 entry.
    std::string base = std::string("TRV200") + std::string(40, '\0') + header(2, "", sizeof SCRIPT - 1) + SCRIPT;

    // mib << 20 turns MiB into bytes; the default 256 gives 268435456.
    std::string big = base + header(0, "BIG.BIN", mib << 20) + std::string(mib << 20, 'x');
    bench("one large binary entry", root, big, double(mib));
    // The large archive's memory is released before the next archive is built.
    big.clear();
    big.shrink_to_fit();

    std::string many = base;
    const int files = 20000;
    for (int i = 0; i < files; i++)
        many += header(0, "F" + std::to_string(i % 1000) + ".BIN", 1024) + std::string(1024, char(i));
    // 20000 KiB of payload is 19.53 MiB.
    bench("20000 binary entries of 1 KiB", root, many, files / 1024.0);

    std::string line = "path=@TRKDIR@\\data\\file.dat and some more text to fill the line\r\n";
    std::string text;
    while (text.size() + line.size() <= 50000) text += line;
    std::string texts = base;
    for (int i = 0; i < 200; i++) texts += header(1, "T" + std::to_string(i) + ".TXT", text.size()) + text;
    bench("200 text entries of 50000 bytes", root, texts, 200 * text.size() / 1048576.0);

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("peak resident memory of the bench process: %ld KiB (includes the archives it built)\n", usage.ru_maxrss);
    std::string cmd = "rm -rf '" + root + "'";
    // The exit status is the one rm returns.
    return system(cmd.c_str());
}
