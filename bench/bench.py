#!/usr/bin/env python3
"""Benchmark of tarvik-install against GNU tar, cat and sed, side by side.

Makes its own payloads in a scratch directory, builds the install archives
with tarvik-pack and tars of the same files, then runs every contender in
turn, repetition after repetition (A B C A B C ...), headless and in a real
terminal (an 80x25 tmux pane), and prints one table: median seconds and
spread, ratios to tar and to cat, MiB/s, system calls per entry and per MiB
(strace -c), peak resident memory (/usr/bin/time), bytes sent to the
terminal, and the installer's start-up time against `true`.

    python3 bench/bench.py [--build build] [--reps 5] [--sets big,many,text]
    python3 bench/bench.py --scale [--scale-files 2000,20000] [--scale-mib 16,256]

Sets:
  big   4 binary entries of 64 MiB (also with --no-verify: the digest check's cost)
  many  20,000 binary entries of 1 KiB in 50 directories
  text  200 text entries of 50,000 bytes with four variables (also the same
        bytes, substituted and with CR LF ends, as binary entries)
big and many are also made into self-extracting installers compressed with
--sfx --zstd (level 3 unless --zstd-level): their size against the
uncompressed installer and `tar --zstd`, their install time against
`tar --zstd -xf`, and their peak memory (--sfx-only: that alone).
Where the installer offers them (its --help says so), big and many are also
run with --log FILE and --atomic, and many is installed a second time over
itself (a repeat install with nothing changed).  The text micro-benchmark
(BUILD/tarvik-micro, built with -DTARVIK_BENCH=ON) is run when it is there.

--scale instead installs 2,000 to 1,000,000 small files and 16 MiB to 4 GiB
of binaries (each size made, measured and removed in turn; a size the disk
cannot hold is skipped and said so) and prints time per entry, time per MiB
and peak memory beside GNU tar, plain, with --log and with --atomic, and the
memory of --list and --uninstall of each size.  With --scratch on a tmpfs
(/dev/shm) the figures are the programs' own, without the disk's; removing a
million files from a disk mounted with discard alone takes most of an hour.

Every figure that has a target is printed with it and whether it is met;
a summary of the targets closes the run.  (--small divides every size by 16
for a quick look.)  Run by hand; it takes a few minutes (--scale up to an
hour).  scripts/deps.sh --bench installs what it needs.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
VARIABLES = [("@TRKDIR@", None), ("@USER@", "joe"), ("@HOST@", "chat.example.org"), ("@PORT@", "6667")]


TARGETS = []  # (figure, value shown, target shown, met or None when not measurable)


def target(figure, value, limit, met, indent="      "):
    """Prints one figure with its target and records it for the summary."""
    verdict = "not available" if met is None else ("met" if met else "NOT MET")
    print("%starget: %s %s (target %s): %s" % (indent, figure, value, limit, verdict))
    TARGETS.append((figure, value, limit, verdict))


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


# ---- payloads --------------------------------------------------------------

class Set:
    """One payload: its files, the archive, the tar and what a run installs."""

    def __init__(self, name, entries, mib, kind):
        self.name, self.entries, self.mib, self.kind = name, entries, mib, kind


def make_sets(scratch, pack, wanted, small):
    scale = 16 if small else 1
    sets = []
    src = os.path.join(scratch, "src")
    block = os.urandom(MIB)
    for name in wanted:
        root = os.path.join(src, name)
        os.makedirs(root)
        files = []  # (archive name, path relative to root)
        if name == "big":
            size = 64 * MIB // scale
            for i in range(4):
                rel = "BIG%d.BIN" % i
                with open(os.path.join(root, rel), "wb") as f:
                    for _ in range(size // MIB):
                        f.write(block)
                files.append((rel, rel))
            kind = "binary"
        elif name == "many":
            count = 20000 // scale
            for d in range(50):
                os.makedirs(os.path.join(root, "D%02d" % d))
            for i in range(count):
                rel = "D%02d/F%05d.BIN" % (i % 50, i)
                with open(os.path.join(root, rel), "wb") as f:
                    f.write(block[i % 1000 * 1024:][:1024])
                files.append((rel.replace("/", "\\"), rel))
            kind = "binary"
        else:
            count = 200 // scale
            body = text_body()
            for i in range(count):
                rel = "T%03d.TXT" % i
                with open(os.path.join(root, rel), "w", newline="") as f:
                    f.write(body)
                files.append((rel, rel))
            kind = "text"
            # The bytes the install writes, as binary entries: what the text
            # work costs over writing the same bytes.
            done = body
            for var, val in VARIABLES:
                done = done.replace(var, val if val is not None else os.path.join(scratch, "out"))
            done = done.replace("\n", "\r\n")
            binroot = os.path.join(scratch, "src", "textbin")
            os.makedirs(binroot)
            with open(os.path.join(binroot, "T.TXT"), "w", newline="") as f:
                f.write(done)
            script = os.path.join(scratch, "textbin.scr")
            with open(script, "w") as f:
                f.write("i 1 20 60\n@60 @TRKDIR@\n")
                for var, _ in VARIABLES[1:]:
                    f.write("<20 %s\n" % var)
            lst = os.path.join(scratch, "textbin.list")
            with open(lst, "w") as f:
                f.write("script:%s\n" % script)
                for arc, _ in files:
                    f.write("binary:%s=%s\n" % (arc, os.path.join(binroot, "T.TXT")))
            textbin = os.path.join(scratch, "textbin.trv")
            sh([pack, textbin, "@" + lst], stdout=subprocess.DEVNULL)
        script = os.path.join(scratch, name + ".scr")
        with open(script, "w") as f:
            f.write("i 1 20 60\n@60 @TRKDIR@\n")
            if name == "text":
                for var, _ in VARIABLES[1:]:
                    f.write("<20 %s\n" % var)
        lst = os.path.join(scratch, name + ".list")
        with open(lst, "w") as f:
            f.write("script:%s\n" % script)
            for arc, rel in files:
                f.write("%s:%s=%s\n" % (kind, arc, os.path.join(root, rel)))
        archive = os.path.join(scratch, name + ".trv")
        sh([pack, archive, "@" + lst], stdout=subprocess.DEVNULL)
        tar = os.path.join(scratch, name + ".tar")
        sh(["tar", "-cf", tar, "-C", root] + [rel for _, rel in files])
        total = sum(os.path.getsize(os.path.join(root, rel)) for _, rel in files)
        s = Set(name, len(files), total / MIB, kind)
        s.root, s.archive, s.tar, s.sources = root, archive, tar, [os.path.join(root, r) for _, r in files]
        s.textbin = textbin if name == "text" else None
        sets.append(s)
    return sets


def text_body():
    """50,000 bytes of configuration-like text: lines of 40 to 90 bytes, LF
    ends, one line in eight holding one of the four variables."""
    lines, n, i = [], 0, 0
    while True:
        if i % 8 == 7:
            var = VARIABLES[(i // 8) % 4][0]
            line = "setting_%05d = %s/data/file%d.dat" % (i, var, i)
        else:
            line = "option_%05d = %s" % (i, "value " * (5 + i % 9))
        if n + len(line) + 1 > 50000:
            break
        lines.append(line)
        n += len(line) + 1
        i += 1
    body = "\n".join(lines) + "\n"
    return body + "#" * (50000 - len(body) - 1) + "\n"


def answers(scratch, out):
    values = [out] + [v for _, v in VARIABLES[1:]]
    path = os.path.join(scratch, "answers")
    with open(path, "w") as f:
        f.write("\n" + "\n".join(values) + "\n")
    return path


# ---- the contenders --------------------------------------------------------

def contenders(s, installer, scratch, out, features, before=None):
    """name -> shell command that does the set's work into out."""
    ans = answers(scratch, out)
    cmds = {
        "tarvik-install": "%s %s < %s" % (installer, s.archive, ans),
        "tar -xf": "tar -xf %s -C %s" % (s.tar, out),
        "cat": "cat %s > %s/cat.out" % (s.archive, out),
    }
    if s.name == "big" and "--no-verify" in features:
        # The archive carries a digest (tarvik-pack writes one), so the row
        # above checks it before installing; this one does not.
        cmds["--no-verify"] = "%s --no-verify %s < %s" % (installer, s.archive, ans)
    if s.name in ("big", "many"):
        # The log goes beside the scratch files, not into the install.
        if "--log" in features:
            LOGS.add(os.path.join(scratch, "install.log"))
            cmds["--log"] = "%s --log %s %s < %s" % (installer, os.path.join(scratch, "install.log"), s.archive, ans)
        if "--atomic" in features:
            cmds["--atomic"] = "%s --atomic %s < %s" % (installer, s.archive, ans)
    if s.textbin:
        cmds["as binary"] = "%s %s < %s" % (installer, s.textbin, ans)
    if before:
        # Another build of the installer, side by side: the plain run, and
        # for big the run without the digest check.
        cmds["before"] = "%s %s < %s" % (before, s.archive, ans)
        if "--no-verify" in cmds:
            cmds["before --no-ver"] = "%s --no-verify %s < %s" % (before, s.archive, ans)
    if s.kind == "text":
        subs = ";".join("s|%s|%s|g" % (var, val if val is not None else out) for var, val in VARIABLES)
        cmds["sed"] = "sed -e '%s;s/$/\\r/' %s > %s/sed.out" % (subs, " ".join(s.sources), out)
    return cmds


# Install logs of the runs with --log: removed with the install before every
# run, so that each is a first install with a log (a log already there makes
# the run an upgrade from it).
LOGS = set()


def fresh(out):
    shutil.rmtree(out, ignore_errors=True)
    for log in LOGS:
        if os.path.exists(log):
            os.unlink(log)
    os.makedirs(out)
    os.sync()


def run_headless(cmd):
    """Seconds of one run with no controlling terminal."""
    start = time.perf_counter()
    p = subprocess.run(["sh", "-c", cmd], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    took = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (p.returncode, cmd, p.stderr.decode()))
    return took


class Pane:
    """A private tmux server with one 80x25 pane running bash."""

    def __init__(self, scratch):
        self.dir = scratch
        self.sock = os.path.join(scratch, "tmux.sock")
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "b",
                  "env PS1='$ ' LC_ALL=C.UTF-8 bash --norc --noprofile")
        self.n = 0

    def tmux(self, *args, capture=False):
        return subprocess.run(["tmux", "-S", self.sock, "-f", "/dev/null"] + list(args), check=True,
                              capture_output=capture, text=capture)

    def run(self, cmd):
        """Runs cmd in the pane: (seconds, bytes sent to the terminal, final screen)."""
        self.n += 1
        result = os.path.join(self.dir, "result.%d" % self.n)
        bytes_file = os.path.join(self.dir, "bytes.%d" % self.n)
        # The shell reads the timed line from a file: what it echoes of the
        # typed command stays a few bytes, whatever the command's length.
        script = os.path.join(self.dir, "cmd.%d" % self.n)
        with open(script, "w") as f:
            f.write("__s=$EPOCHREALTIME; %s; __c=$?; __e=$EPOCHREALTIME; echo \"$__c $__s $__e\" > %s\n" % (cmd, result))
        self.tmux("send-keys", "-t", "b", "-l", " . cmd.%d" % self.n)
        self.tmux("pipe-pane", "-t", "b", "cat > " + bytes_file)
        self.tmux("send-keys", "-t", "b", "Enter")
        while not (os.path.exists(result) and os.path.getsize(result) > 0):
            time.sleep(0.01)
        time.sleep(0.05)
        screen = self.tmux("capture-pane", "-p", "-t", "b", capture=True).stdout
        self.tmux("pipe-pane", "-t", "b")
        self.tmux("send-keys", "-t", "b", "clear", "Enter")
        code, s, e = open(result).read().split()
        if code != "0":
            sys.exit("failed in the terminal (%s): %s\n%s" % (code, cmd, screen))
        time.sleep(0.05)
        return float(e) - float(s), os.path.getsize(bytes_file), screen

    def close(self):
        subprocess.run(["tmux", "-S", self.sock, "kill-server"], stderr=subprocess.DEVNULL)


def strace_calls(cmd, scratch):
    """System calls of one run (children included) and the installer's
    most frequent ones."""
    out = os.path.join(scratch, "strace.out")
    subprocess.run(["strace", "-f", "-c", "-o", out, "sh", "-c", "exec " + cmd], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, start_new_session=True)
    total, rows = 0, []
    for line in open(out):
        t = line.split()
        if len(t) >= 5 and t[-1] == "total":
            total = int(t[3])
        elif len(t) >= 5 and re.match(r"^\d", t[0]) and t[-1] != "total":
            rows.append((int(t[3]), t[-1]))
    rows.sort(reverse=True)
    return total, rows


def peak_rss(cmd, scratch):
    out = os.path.join(scratch, "time.out")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out, "sh", "-c", "exec " + cmd], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, start_new_session=True)
    return int(open(out).read().split()[-1])


def installer_features(installer):
    """The options of the lifecycle and checking features the installer offers."""
    text = subprocess.run([installer, "--help"], capture_output=True, text=True).stdout
    return {opt for opt in ("--no-verify", "--log", "--atomic", "--uninstall", "--list") if opt in text}


def repeat_install(s, installer, scratch, out, reps):
    """Medians of a first install of the set into an empty directory and of
    a second one over it, nothing changed; whether the second said that it
    left files unchanged (a repeat install that skips them)."""
    ans = answers(scratch, out)
    cmd = "%s %s < %s" % (installer, s.archive, ans)
    first, again = [], []
    for _ in range(reps):
        fresh(out)
        first.append(run_headless(cmd))
        os.sync()
        again.append(run_headless(cmd))
    p = subprocess.run(["sh", "-c", cmd], capture_output=True, text=True, start_new_session=True)
    skips = "unchanged" in (p.stdout + p.stderr).lower()
    return statistics.median(first), statistics.median(again), skips


def micro_text(build):
    """Bytes per second of the text micro-benchmarks, or None without them."""
    micro = os.path.join(build, "tarvik-micro")
    if not os.path.exists(micro):
        return None
    p = subprocess.run([micro, "--benchmark_filter=BM_TextBlock", "--benchmark_format=json",
                        "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                       capture_output=True, text=True)
    if p.returncode != 0:
        return None
    rates = {}
    for b in json.loads(p.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rates[b["run_name"]] = b["bytes_per_second"]
    return rates


def spread(xs):
    m = statistics.median(xs)
    return (max(xs) - min(xs)) / m * 100 if m > 0 else 0


# ---- start-up and memory -----------------------------------------------------

def startup(installer, reps):
    """Median seconds of `installer --version` and of `true`, interleaved."""
    null = os.open(os.devnull, os.O_WRONLY)
    true = shutil.which("true")
    times = {"tarvik-install": [], "true": []}
    for _ in range(reps):
        for name, argv in (("tarvik-install", [installer, "--version"]), ("true", [true])):
            start = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
            os.waitpid(pid, 0)
            times[name].append(time.perf_counter() - start)
    os.close(null)
    return {k: statistics.median(v) for k, v in times.items()}


def rss_sweep(installer, pack, scratch, small):
    """Median peak RSS installing one binary entry of 1 MiB and of 512 MiB
    (from the file and piped)."""
    results = []
    block = os.urandom(MIB)
    sizes = [1, 512 // (16 if small else 1)]
    out = os.path.join(scratch, "rss-out")
    for mib in sizes:
        data = os.path.join(scratch, "rss-%d.bin" % mib)
        with open(data, "wb") as f:
            for _ in range(mib):
                f.write(block)
        script = os.path.join(scratch, "rss.scr")
        with open(script, "w") as f:
            f.write("i 1 20 60\n@60 @TRKDIR@\n")
        archive = os.path.join(scratch, "rss-%d.trv" % mib)
        sh([pack, archive, "script:" + script, "binary:DATA.BIN=" + data], stdout=subprocess.DEVNULL)
        os.unlink(data)
        ans = answers(scratch, out)
        # Piped: the archive comes through a named pipe, the answers on standard input.
        fifo = os.path.join(scratch, "rss.fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        for how, cmd in (("file", "%s %s < %s" % (installer, archive, ans)),
                         ("piped", "cat %s > %s & %s %s < %s" % (archive, fifo, installer, fifo, ans))):
            fresh(out)
            if how == "piped":
                measure = lambda: peak_rss_shell(cmd, installer, scratch)
            else:
                measure = lambda: peak_rss(cmd, scratch)
            # The dynamic C library's pages vary from run to run: the median of five.
            results.append((mib, how, statistics.median(measure() for _ in range(5))))
        os.unlink(archive)
    shutil.rmtree(out, ignore_errors=True)
    return results


def peak_rss_shell(cmd, installer, scratch):
    """Peak RSS of the installer alone in a shell line with other processes."""
    out = os.path.join(scratch, "time.out")
    line = cmd.replace(installer + " ", "/usr/bin/time -f %%M -o %s %s " % (out, installer), 1)
    subprocess.run(["sh", "-c", line], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    return int(open(out).read().split()[-1])


# ---- targets -----------------------------------------------------------------

def set_targets(s, mode, med, tbytes, features):
    """The targets of one set in one mode, from its medians."""
    def ratio(a, b):
        return med[a] / med[b]
    if s.name == "text" and mode == "headless" and "as binary" in med:
        r = ratio("tarvik-install", "as binary")
        target("text / the same bytes as binary entries", "%.2fx" % r, "<= 1.50x", r <= 1.5)
    if s.name == "many" and mode == "headless":
        r = ratio("tarvik-install", "tar -xf")
        target("many / tar", "%.2fx" % r, "<= 0.85x (keep)", r <= 0.85)
    if s.name == "many" and mode == "terminal":
        r = ratio("tarvik-install", "tar -xf")
        target("many in a tmux pane / tar", "%.2fx" % r, "<= 0.85x", r <= 0.85)
        sent = statistics.median(tbytes["tarvik-install"])
        target("terminal bytes for %d entries" % s.entries, "%d B" % sent, "< 65536 B", sent < 65536)
    if s.name == "big" and mode == "headless" and "--no-verify" in med:
        r = ratio("--no-verify", "cat")
        target("big --no-verify / cat", "%.2fx" % r, "<= 1.10x", r <= 1.1)
    if mode != "headless" or s.name not in ("big", "many"):
        return
    if "--log" in med:
        r = ratio("--log", "tarvik-install")
        target("%s --log / plain" % s.name, "%.2fx" % r, "<= 1.10x", r <= 1.1)
    else:
        target("%s --log / plain" % s.name, "-", "<= 1.10x", None)
    limit, base = (1.0, "tar -xf") if s.name == "many" else (1.3, "cat")
    if "--atomic" in med:
        r = ratio("--atomic", base)
        target("%s --atomic / %s" % (s.name, base.split()[0]), "%.2fx" % r, "<= %.2fx" % limit, r <= limit)
    else:
        target("%s --atomic / %s" % (s.name, base.split()[0]), "-", "<= %.2fx" % limit, None)


def summary():
    print()
    print("targets: %d met, %d not met, %d not available" % (
        sum(t[3] == "met" for t in TARGETS), sum(t[3] == "NOT MET" for t in TARGETS),
        sum(t[3] == "not available" for t in TARGETS)))
    for figure, value, limit, verdict in TARGETS:
        print("  %-14s %-50s %12s  (target %s)" % (verdict, figure, value, limit))


# ---- compressed self-extracting installers -----------------------------------

def compressed_sfx(sets, pack, scratch, out, reps, level):
    """For big and many: a self-extracting installer of the set, compressed
    (--sfx --zstd=LEVEL) and not, beside `tar --zstd` of the same files at
    zstd's own default level: sizes, and install time and peak RSS of the
    compressed installer against `tar --zstd -xf`."""
    rows = []
    for s in sets:
        if s.name not in ("big", "many"):
            continue
        lst = os.path.join(scratch, s.name + ".list")
        zsfx, plain = os.path.join(scratch, s.name + "-setup.zst"), os.path.join(scratch, s.name + "-setup")
        sh([pack, "--sfx", "--zstd=%d" % level, zsfx, "@" + lst], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sh([pack, "--sfx", plain, "@" + lst], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tzst = os.path.join(scratch, s.name + ".tar.zst")
        sh(["tar", "--zstd", "-cf", tzst, "-C", s.root] + [os.path.relpath(p, s.root) for p in s.sources])
        ans = answers(scratch, out)
        cmds = {"setup --zstd": "%s < %s" % (zsfx, ans), "tar --zstd -xf": "tar --zstd -xf %s -C %s" % (tzst, out)}
        m = alternate(cmds, out, reps, scratch)
        size = {k: os.path.getsize(p) for k, p in (("zsfx", zsfx), ("plain", plain), ("tzst", tzst))}
        # The installer program is the same in both: what the archive takes
        # in each, beside tar's.
        program = size["plain"] - os.path.getsize(s.archive) - 32
        carried = size["zsfx"] - program - 32
        print("%-5s compressed installer %d B (%.1f%% of the uncompressed installer's %d B, %.3fx tar --zstd's %d B)" % (
            s.name, size["zsfx"], 100.0 * size["zsfx"] / size["plain"], size["plain"], size["zsfx"] / size["tzst"],
            size["tzst"]))
        print("      without the %d B program: compressed archive %d B, %.3fx tar --zstd" % (
            program, carried, carried / size["tzst"]))
        ratio = m["t"]["setup --zstd"] / m["t"]["tar --zstd -xf"]
        print("      install: %.4f s, tar --zstd -xf %.4f s (%.2fx); peak RSS %d KiB, tar --zstd %d KiB" % (
            m["t"]["setup --zstd"], m["t"]["tar --zstd -xf"], ratio, m["rss"]["setup --zstd"],
            m["rss"]["tar --zstd -xf"]))
        target("%s: compressed installer / tar --zstd -xf" % s.name, "%.2fx" % ratio, "<= 1.00x", ratio <= 1.0)
        for p in (zsfx, plain, tzst):
            os.unlink(p)
        rows.append(s.name)
    return rows


# ---- how cost grows ------------------------------------------------------------

def timed(cmd, scratch):
    """Seconds and peak RSS (KiB) of one headless run of cmd."""
    out = os.path.join(scratch, "scale-time.out")
    took = run_headless("/usr/bin/time -f %%M -o %s %s" % (out, cmd))
    return took, int(open(out).read().split()[-1])


def alternate(cmds, out, reps, scratch):
    """Runs the commands in turn, reps times, each into an empty out: their
    median seconds ("t") and largest peak RSS ("rss")."""
    t = {k: [] for k in cmds}
    rss = {k: [] for k in cmds}
    for _ in range(reps):
        for k, cmd in cmds.items():
            fresh(out)
            took, kib = timed(cmd, scratch)
            t[k].append(took)
            rss[k].append(kib)
    return {"t": {k: statistics.median(v) for k, v in t.items()}, "rss": {k: max(v) for k, v in rss.items()}}


def free_mib(path):
    return shutil.disk_usage(path).free // MIB


def scale_files(n, installer, pack, scratch, reps, features):
    """One size of small files: made, measured, removed.  A row of figures."""
    src = os.path.join(scratch, "scale-src")
    os.makedirs(src)
    block = os.urandom(MIB)
    lst = os.path.join(scratch, "scale.list")
    script = os.path.join(scratch, "scale.scr")
    with open(script, "w") as f:
        f.write("i 1 20 60\n@60 @TRKDIR@\n")
    rels = []
    with open(lst, "w") as listing:
        listing.write("script:%s\n" % script)
        for i in range(n):
            d = "D%04d" % (i // 1000)
            if i % 1000 == 0:
                os.makedirs(os.path.join(src, d))
            rel = "%s/F%07d.BIN" % (d, i)
            with open(os.path.join(src, rel), "wb") as f:
                f.write(block[i % 1000 * 1024:][:1024])
            listing.write("binary:%s=%s\n" % (rel.replace("/", "\\"), os.path.join(src, rel)))
            rels.append(rel)
    archive = os.path.join(scratch, "scale.trv")
    sh([pack, archive, "@" + lst], stdout=subprocess.DEVNULL)
    tar = os.path.join(scratch, "scale.tar")
    names = os.path.join(scratch, "scale.names")
    with open(names, "w") as f:
        f.write("\n".join(rels) + "\n")
    sh(["tar", "-cf", tar, "-C", src, "-T", names])
    shutil.rmtree(src)
    out = os.path.join(scratch, "out")
    ans = answers(scratch, out)
    log = os.path.join(scratch, "scale.log")
    cmds = {"plain": "%s %s < %s" % (installer, archive, ans), "tar": "tar -xf %s -C %s" % (tar, out)}
    if "--atomic" in features:
        cmds["--atomic"] = "%s --atomic %s < %s" % (installer, archive, ans)
    if "--log" in features:
        # Last: its install and log are what --uninstall undoes below.
        LOGS.add(log)
        cmds["--log"] = "%s --log %s %s < %s" % (installer, log, archive, ans)
    row = {"n": n}
    row.update(alternate(cmds, out, reps, scratch))
    if "--list" in features:
        row["list_rss"] = timed("%s --list %s" % (installer, archive), scratch)[1]
    if "--log" in features and "--uninstall" in features:
        # The last run was with --log: its log describes what is in out now.
        took, kib = timed("%s --uninstall %s" % (installer, log), scratch)
        row["uninstall"] = (took, kib)
    shutil.rmtree(out, ignore_errors=True)
    for path in (archive, tar, names, lst, log):
        if os.path.exists(path):
            os.unlink(path)
    return row


def scale_bytes(mib, installer, pack, scratch, reps, features):
    """One size of binaries (files of at most 256 MiB): made, measured, removed."""
    src = os.path.join(scratch, "scale-src")
    os.makedirs(src)
    block = os.urandom(MIB)
    per = min(mib, 256)
    files = []
    for i in range(mib // per):
        rel = "BIG%02d.BIN" % i
        with open(os.path.join(src, rel), "wb") as f:
            for _ in range(per):
                f.write(block)
        files.append(rel)
    script = os.path.join(scratch, "scale.scr")
    with open(script, "w") as f:
        f.write("i 1 20 60\n@60 @TRKDIR@\n")
    archive = os.path.join(scratch, "scale.trv")
    sh([pack, archive, "script:" + script] + ["binary:%s=%s" % (r, os.path.join(src, r)) for r in files],
       stdout=subprocess.DEVNULL)
    tar = os.path.join(scratch, "scale.tar")
    sh(["tar", "-cf", tar, "-C", src] + files)
    shutil.rmtree(src)
    out = os.path.join(scratch, "out")
    ans = answers(scratch, out)
    log = os.path.join(scratch, "scale.log")
    cmds = {"plain": "%s %s < %s" % (installer, archive, ans), "tar": "tar -xf %s -C %s" % (tar, out),
            "cat": "cat %s > %s/cat.out" % (archive, out)}
    if "--no-verify" in features:
        cmds["--no-verify"] = "%s --no-verify %s < %s" % (installer, archive, ans)
    if "--log" in features:
        LOGS.add(log)
        cmds["--log"] = "%s --log %s %s < %s" % (installer, log, archive, ans)
    if "--atomic" in features:
        cmds["--atomic"] = "%s --atomic %s < %s" % (installer, archive, ans)
    row = {"mib": mib}
    row.update(alternate(cmds, out, reps, scratch))
    shutil.rmtree(out, ignore_errors=True)
    for path in (archive, tar, log):
        if os.path.exists(path):
            os.unlink(path)
    return row


def run_scale(args, installer, pack, scratch, features):
    print("how cost grows (headless; medians; peak RSS the largest of the runs)")
    print()
    head = "%-9s %9s %9s %9s %7s %9s %7s %9s %7s %8s %9s %9s %8s %8s %10s %8s" % (
        "files", "seconds", "us/entry", "tar us/e", "x tar", "--log s", "x plain", "--atomic", "x tar", "rss KiB",
        "--log KiB", "atom KiB", "tar KiB", "list KiB", "uninst s", "uni KiB")
    print(head)
    print("-" * len(head))
    rows = []
    for n in [int(x) for x in args.scale_files.split(",") if x]:
        # Source, archive, tar and the install: about 4 KiB of blocks and
        # 1.5 KiB of archives per file, twice the inodes.
        need = n * 10 // 1024 + 512
        if free_mib(scratch) < need:
            print("%-9d skipped: needs about %d MiB of disk, %d MiB free" % (n, need, free_mib(scratch)))
            continue
        reps = max(1, min(args.reps, 3 if n <= 20000 else 1))
        r = scale_files(n, installer, pack, scratch, reps, features)
        rows.append(r)
        t, rss = r["t"], r["rss"]
        uni = r.get("uninstall")
        print("%-9d %9.3f %9.2f %9.2f %7.2f %9s %7s %9s %7s %8d %9s %9s %8d %8s %10s %8s" % (
            n, t["plain"], t["plain"] / n * 1e6, t["tar"] / n * 1e6, t["plain"] / t["tar"],
            "%.3f" % t["--log"] if "--log" in t else "-", "%.2f" % (t["--log"] / t["plain"]) if "--log" in t else "-",
            "%.3f" % t["--atomic"] if "--atomic" in t else "-",
            "%.2f" % (t["--atomic"] / t["tar"]) if "--atomic" in t else "-",
            rss["plain"], rss.get("--log", "-"), rss.get("--atomic", "-"), rss["tar"], r.get("list_rss", "-"),
            "%.3f" % uni[0] if uni else "-", uni[1] if uni else "-"))
        sys.stdout.flush()
    if rows:
        kib = [max(v for k, v in r["rss"].items() if k != "tar") for r in rows] + \
              [r["list_rss"] for r in rows if "list_rss" in r] + [r["uninstall"][1] for r in rows if "uninstall" in r]
        target("peak RSS of install, --log, --atomic, --list, --uninstall at every file count", "%d KiB" % max(kib),
               "<= 2048 KiB", max(kib) <= 2048, indent="")
        if len(rows) > 1:
            a, b = rows[0], rows[-1]
            grow = (b["t"]["plain"] / b["n"]) / (a["t"]["plain"] / a["n"])
            tar_grow = (b["t"]["tar"] / b["n"]) / (a["t"]["tar"] / a["n"])
            print("time per entry from %d to %d files: x%.2f (tar x%.2f)" % (a["n"], b["n"], grow, tar_grow))
            target("growth of time per entry, %d to %d files, against tar's" % (a["n"], b["n"]),
                   "%.2fx" % (grow / tar_grow), "<= 1.25x (linear as tar)", grow / tar_grow <= 1.25, indent="")
        worst = max(r["t"]["plain"] / r["t"]["tar"] for r in rows)
        target("files / tar at every count", "%.2fx" % worst, "<= 1.00x", worst <= 1.0, indent="")
        logs = [r["t"]["--log"] / r["t"]["plain"] for r in rows if "--log" in r["t"]]
        if logs:
            target("files --log / plain at every count", "%.2fx" % max(logs), "<= 1.10x", max(logs) <= 1.1, indent="")
        atoms = [r["t"]["--atomic"] / r["t"]["tar"] for r in rows if "--atomic" in r["t"]]
        if atoms:
            target("files --atomic / tar at every count", "%.2fx" % max(atoms), "<= 1.00x", max(atoms) <= 1.0,
                   indent="")
    print()
    head = "%-9s %9s %9s %9s %9s %7s %7s %9s %7s %8s %9s %7s %8s %9s %9s" % (
        "MiB", "seconds", "ms/MiB", "tar s", "cat s", "x cat", "x tar", "--no-ver", "x cat", "--log s", "--atomic",
        "x cat", "rss KiB", "--log KiB", "atom KiB")
    print(head)
    print("-" * len(head))
    brows = []
    for mib in [int(x) for x in args.scale_mib.split(",") if x]:
        need = mib * 4 + 1024
        if free_mib(scratch) < need:
            print("%-9d skipped: needs about %d MiB of disk, %d MiB free" % (mib, need, free_mib(scratch)))
            continue
        reps = max(1, min(args.reps, 3 if mib <= 1024 else 1))
        r = scale_bytes(mib, installer, pack, scratch, reps, features)
        brows.append(r)
        t, rss = r["t"], r["rss"]
        nv = t.get("--no-verify")
        at = t.get("--atomic")
        print("%-9d %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f %9s %7s %8s %9s %7s %8d %9s %9s" % (
            mib, t["plain"], t["plain"] / mib * 1e3, t["tar"], t["cat"], t["plain"] / t["cat"], t["plain"] / t["tar"],
            "%.3f" % nv if nv else "-", "%.2f" % (nv / t["cat"]) if nv else "-",
            "%.3f" % t["--log"] if "--log" in t else "-", "%.3f" % at if at else "-",
            "%.2f" % (at / t["cat"]) if at else "-", rss["plain"], rss.get("--log", "-"), rss.get("--atomic", "-")))
        sys.stdout.flush()
    if brows:
        kib = [max(v for k, v in r["rss"].items() if k not in ("tar", "cat")) for r in brows]
        target("peak RSS of install, --log and --atomic at every size of binaries", "%d KiB" % max(kib), "<= 2048 KiB",
               max(kib) <= 2048, indent="")
        if len(brows) > 1:
            a, b = brows[0], brows[-1]
            grow = (b["t"]["plain"] / b["mib"]) / (a["t"]["plain"] / a["mib"])
            cat_grow = (b["t"]["cat"] / b["mib"]) / (a["t"]["cat"] / a["mib"])
            print("time per MiB from %d to %d MiB: x%.2f (cat x%.2f)" % (a["mib"], b["mib"], grow, cat_grow))
            target("growth of time per MiB, %d to %d MiB, against cat's" % (a["mib"], b["mib"]),
                   "%.2fx" % (grow / cat_grow), "<= 1.25x (linear as cat)", grow / cat_grow <= 1.25, indent="")
        nvs = [r["t"]["--no-verify"] / r["t"]["cat"] for r in brows if "--no-verify" in r["t"]]
        if nvs:
            target("binaries --no-verify / cat at every size", "%.2fx" % max(nvs), "<= 1.10x", max(nvs) <= 1.1,
                   indent="")
        ats = [r["t"]["--atomic"] / r["t"]["cat"] for r in brows if "--atomic" in r["t"]]
        if ats:
            target("binaries --atomic / cat at every size", "%.2fx" % max(ats), "<= 1.30x", max(ats) <= 1.3, indent="")


# ---- main --------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="build directory holding tarvik-install and tarvik-pack")
    ap.add_argument("--installer", help="installer to measure (default: BUILD/tarvik-install)")
    ap.add_argument("--reps", type=int, default=5, help="repetitions of every run (default 5)")
    ap.add_argument("--sets", default="big,many,text")
    ap.add_argument("--small", action="store_true", help="every payload 16 times smaller")
    ap.add_argument("--no-terminal", action="store_true", help="headless runs only")
    ap.add_argument("--scratch", help="directory for the payloads (default: a new one in BUILD)")
    ap.add_argument("--before", help="another build of tarvik-install to run side by side (rows 'before')")
    ap.add_argument("--scale", action="store_true", help="how cost grows: files and bytes at four sizes each")
    ap.add_argument("--scale-files", default="2000,20000,200000,1000000", help="file counts of --scale")
    ap.add_argument("--scale-mib", default="16,256,1024,4096", help="MiB of binaries of --scale")
    ap.add_argument("--zstd-level", type=int, default=3,
                    help="level of the compressed self-extracting installers (default 3, as tar --zstd)")
    ap.add_argument("--sfx-only", action="store_true",
                    help="only the compressed self-extracting installers of big and many")
    args = ap.parse_args()

    args.build = os.path.abspath(args.build)
    installer = os.path.abspath(args.installer or os.path.join(args.build, "tarvik-install"))
    pack = os.path.abspath(os.path.join(args.build, "tarvik-pack"))
    for tool in ("tar", "sed", "cat", "tmux", "strace"):
        if not shutil.which(tool):
            print("note: %s is missing (scripts/deps.sh --bench installs it)" % tool, file=sys.stderr)
    have_strace = shutil.which("strace") is not None
    features = installer_features(installer)
    have_time = os.path.exists("/usr/bin/time")
    terminal = not args.no_terminal and shutil.which("tmux") is not None

    scratch = tempfile.mkdtemp(prefix="tarvik-bench-", dir=args.scratch or os.path.abspath(args.build))
    pane = None
    here = os.getcwd()
    os.chdir(scratch)  # continue.cmd and every other file a run writes stay in the scratch directory
    try:
        if args.scale:
            run_scale(args, installer, pack, scratch, features)
            summary()
            return
        t0 = time.time()
        sets = make_sets(scratch, pack, args.sets.split(","), args.small)
        print("payloads made in %.1f s in %s" % (time.time() - t0, scratch))
        out = os.path.join(scratch, "out")
        if args.sfx_only:
            compressed_sfx(sets, pack, scratch, out, args.reps, args.zstd_level)
            summary()
            return
        if terminal:
            pane = Pane(scratch)
        print()
        head = "%-5s %-8s %-15s %9s %7s %7s %7s %8s %8s %8s %8s %8s" % (
            "set", "mode", "program", "seconds", "spread", "x tar", "x cat", "MiB/s", "sc/entry", "sc/MiB",
            "rss KiB", "term B")
        print(head)
        print("-" * len(head))
        for s in sets:
            before = os.path.abspath(args.before) if args.before else None
            cmds = contenders(s, installer, scratch, out, features, before)
            for mode in ["headless"] + (["terminal"] if terminal else []):
                times = {k: [] for k in cmds}
                tbytes = {k: [] for k in cmds}
                last_screen = ""
                for _ in range(args.reps):
                    for name, cmd in cmds.items():
                        fresh(out)
                        if mode == "headless":
                            times[name].append(run_headless(cmd))
                        else:
                            took, nbytes, screen = pane.run(cmd)
                            times[name].append(took)
                            tbytes[name].append(nbytes)
                            if name == "tarvik-install":
                                last_screen = screen
                med = {k: statistics.median(v) for k, v in times.items()}
                for name, cmd in cmds.items():
                    calls = rss = ""
                    if mode == "headless" and have_strace:
                        fresh(out)
                        total, rows = strace_calls(cmd, scratch)
                        calls = (total / s.entries, total / s.mib)
                        if name == "tarvik-install":
                            s.top = rows[:8]
                    if mode == "headless" and have_time:
                        fresh(out)
                        rss = peak_rss(cmd, scratch)
                    print("%-5s %-8s %-15s %9.4f %6.1f%% %7.2f %7.2f %8.0f %8s %8s %8s %8s" % (
                        s.name, mode, name, med[name], spread(times[name]), med[name] / med["tar -xf"],
                        med[name] / med["cat"], s.mib / med[name],
                        "%.2f" % calls[0] if calls else "-", "%.1f" % calls[1] if calls else "-",
                        rss if rss else "-", "%d" % statistics.median(tbytes[name]) if tbytes[name] else "-"))
                if "--no-verify" in med:
                    print("      digest verification: %.3fx the time of the same install with --no-verify" % (
                        med["tarvik-install"] / med["--no-verify"]))
                if "before" in med:
                    print("      this build / before: %.3fx%s" % (med["tarvik-install"] / med["before"], (
                        ", --no-verify %.3fx" % (med["--no-verify"] / med["before --no-ver"]))
                        if "before --no-ver" in med else ""))
                set_targets(s, mode, med, tbytes, features)
                if mode == "terminal":
                    # The completion line, or the counts when a file was left as it was
                    # (continue.cmd stays in the scratch directory from run to run).
                    ok_status = ("Installation completed successfully!" in last_screen or
                                 re.search(r"Installed: \d+ written, \d+ unchanged, \d+ kept", last_screen) is not None)
                    ok_100 = "100%" in last_screen
                    print("      last screen of the installer: completion line %s, 100%% %s" % (
                        "shown" if ok_status else "MISSING", "shown" if ok_100 else "MISSING"))
            if getattr(s, "top", None):
                print("      tarvik-install calls per entry: " + ", ".join(
                    "%s %.2f" % (n, c / s.entries) for c, n in s.top))
            if s.name == "many":
                first, again, skips = repeat_install(s, installer, scratch, out, args.reps)
                print("      repeat install over the first, nothing changed: %.4f s, first install %.4f s" % (again, first))
                target("many: repeat install / first install", "%.2fx" % (again / first), "<= 0.50x",
                       (again / first <= 0.5) if skips else None)
            print()
        compressed_sfx(sets, pack, scratch, out, args.reps, args.zstd_level)
        print()
        shutil.rmtree(out, ignore_errors=True)

        st = startup(installer, 200)
        print("start-up (--version, median of 200): tarvik-install %.2f ms, true %.2f ms: %.2fx" % (
            st["tarvik-install"] * 1000, st["true"] * 1000, st["tarvik-install"] / st["true"]))
        target("start-up / true", "%.2fx" % (st["tarvik-install"] / st["true"]), "<= 1.30x (keep)",
               st["tarvik-install"] / st["true"] <= 1.3, indent="")
        if have_time:
            sweep = rss_sweep(installer, pack, scratch, args.small)
            print("peak RSS by archive size: " + ", ".join("%d MiB %s %d KiB" % r for r in sweep))
            kib = [r[2] for r in sweep]
            print("peak RSS: at most %d KiB; from the smallest to the largest archive %+d KiB from the file, %+d KiB piped" % (
                max(kib), sweep[2][2] - sweep[0][2], sweep[3][2] - sweep[1][2]))
            target("peak RSS", "%d KiB" % max(kib), "<= 2048 KiB", max(kib) <= 2048, indent="")
        rates = micro_text(args.build)
        if rates:
            for name, rate in sorted(rates.items()):
                print("micro-benchmark %s: %.2f GB/s" % (name, rate / 1e9))
            if "BM_TextBlock_NoNames" in rates:
                target("text micro-benchmark, lines without names", "%.2f GB/s" % (rates["BM_TextBlock_NoNames"] / 1e9),
                       ">= 1.00 GB/s", rates["BM_TextBlock_NoNames"] >= 1e9, indent="")
        else:
            target("text micro-benchmark, lines without names", "-", ">= 1.00 GB/s", None, indent="")
        summary()
    finally:
        if pane:
            pane.close()
        os.chdir(here)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
