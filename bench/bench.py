#!/usr/bin/env python3
"""Benchmark of tarvik-install against GNU tar, cat and sed, side by side.

Makes its own payloads in a scratch directory, builds the install archives
with tarvik-pack and tars of the same files, then runs every contender in
turn, repetition after repetition (A B C A B C ...), headless and in a real
terminal (an 80x25 tmux pane), and prints one table: median seconds and
spread, median CPU seconds (user + system of the run's processes, from
wait4, or from bash's `times` in the pane), ratios to tar and to cat, MiB/s,
system calls per entry and per MiB (strace -c), peak resident memory
(/usr/bin/time), bytes sent to the terminal, and the installer's start-up
time against `true`.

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
of binaries (each size made, measured and removed in turn; a size the disk,
or on a tmpfs the memory, cannot hold is skipped and said so; a size too
large for the archive and tar's beside each other runs tar first, then the
installer) and prints wall and CPU time per entry and per MiB and peak
memory beside GNU tar (and cat), plain, with --log and with --atomic, and
--list and --uninstall of each size; then whether memory stays flat and
time per entry or per MiB grows as tar's or cat's does.  With --scratch on a tmpfs
(/dev/shm) the figures are the programs' own, without the disk's; removing a
million files from a disk mounted with discard alone takes most of an hour.

Every figure that has a target is printed with it and whether it is met;
a summary of the targets closes the run.  A ratio is met or not on the wall
clock; the same ratio of the CPU times is printed beside it, to judge a run
on a loaded machine, where the wall clock swings far more.  The targets only
--scale measures are listed in an ordinary run as not available.  (--small divides every size by 16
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


TARGETS = []  # (figure, value shown, CPU figure shown, target shown, verdict)


def target(figure, value, limit, met, indent="      ", cpu="-"):
    """Prints one figure with its target and records it for the summary.
    met is judged on the wall-clock figure (None: not measured); cpu is the
    same figure from the CPU time of the runs (user + system), shown beside
    it: on a loaded machine the wall clock swings far more than the CPU time."""
    verdict = "not available" if met is None else ("met" if met else "NOT MET")
    print("%starget: %s %s%s (target %s): %s" % (indent, figure, value, "" if cpu == "-" else ", CPU " + cpu,
                                                 limit, verdict))
    TARGETS.append((figure, value, cpu, limit, verdict))


def ratio_pair(wall, cpu, a, b):
    """The ratio a / b of the wall-clock medians and of the CPU medians."""
    return wall[a] / wall[b], (cpu[a] / cpu[b] if cpu[b] > 0 else float("nan"))


def x(r):
    return "%.2fx" % r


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
        if "--log" in cmds:
            LOGS.add(os.path.join(scratch, "before.log"))
            cmds["before --log"] = "%s --log %s %s < %s" % (before, os.path.join(scratch, "before.log"), s.archive,
                                                            ans)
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
    remove(out)
    for log in LOGS:
        if os.path.exists(log):
            os.unlink(log)
    os.makedirs(out)
    os.sync()


def remove(path):
    """Removes a tree (rm -rf: a million files go faster than with shutil)."""
    if os.path.lexists(path):
        subprocess.run(["rm", "-rf", "--", path], check=True)


def run_headless(cmd):
    """Wall-clock seconds and CPU seconds (user + system of the shell and
    every process it waited for) of one run with no controlling terminal."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        p = subprocess.Popen(["sh", "-c", cmd], stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        _, status, usage = os.wait4(p.pid, 0)
        took = time.perf_counter() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            err.seek(0)
            sys.exit("failed (%d): %s\n%s" % (p.returncode, cmd, err.read().decode(errors="replace")))
    return took, usage.ru_utime + usage.ru_stime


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
        """Runs cmd in the pane: (seconds, CPU seconds, bytes sent to the
        terminal, final screen).  The CPU time is the difference of the
        shell's children's user + system time (the `times` builtin, run in
        the shell itself) around the command."""
        self.n += 1
        result = os.path.join(self.dir, "result.%d" % self.n)
        bytes_file = os.path.join(self.dir, "bytes.%d" % self.n)
        # The shell reads the timed line from a file: what it echoes of the
        # typed command stays a few bytes, whatever the command's length.
        script = os.path.join(self.dir, "cmd.%d" % self.n)
        cpu0, cpu1 = result + ".t0", result + ".t1"
        with open(script, "w") as f:
            f.write("times > %s; __s=$EPOCHREALTIME; %s; __c=$?; __e=$EPOCHREALTIME; times > %s; "
                    "echo \"$__c $__s $__e\" > %s\n" % (cpu0, cmd, cpu1, result))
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
        cpu = children_cpu(cpu1) - children_cpu(cpu0)
        return float(e) - float(s), cpu, os.path.getsize(bytes_file), screen

    def close(self):
        subprocess.run(["tmux", "-S", self.sock, "kill-server"], stderr=subprocess.DEVNULL)


def children_cpu(path):
    """User + system seconds of the children in bash's `times` output (its
    second line, "0m1.234s 0m0.567s")."""
    total = 0.0
    for m, sec in re.findall(r"(\d+)m([\d.]+)s", open(path).read().splitlines()[1]):
        total += int(m) * 60 + float(sec)
    return total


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


def repeat_install(s, installer, scratch, out, reps, before=None):
    """Medians of a first install of the set into an empty directory and of
    a second one over it, nothing changed, each (seconds, CPU seconds);
    whether the second said that it left files unchanged (a repeat install
    that skips them).  With before, that build's pair is run in turn with
    this one's, repetition after repetition, and its medians follow."""
    ans = answers(scratch, out)
    cmds = [("%s %s < %s" % (prog, s.archive, ans)) for prog in [installer] + ([before] if before else [])]
    runs = [([], []) for _ in cmds]
    for _ in range(reps):
        for cmd, (first, again) in zip(cmds, runs):
            fresh(out)
            first.append(run_headless(cmd))
            os.sync()
            again.append(run_headless(cmd))
    p = subprocess.run(["sh", "-c", cmds[0]], capture_output=True, text=True, start_new_session=True)
    skips = "unchanged" in (p.stdout + p.stderr).lower()
    pairs = [(medians(first), medians(again)) for first, again in runs]
    return pairs[0][0], pairs[0][1], skips, pairs[1] if before else None


def medians(runs):
    """(median seconds, median CPU seconds) of (seconds, CPU seconds) runs."""
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)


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
    """Median (seconds, CPU seconds) of `installer --version` and of `true`,
    interleaved."""
    null = os.open(os.devnull, os.O_WRONLY)
    true = shutil.which("true")
    runs = {"tarvik-install": [], "true": []}
    for _ in range(reps):
        for name, argv in (("tarvik-install", [installer, "--version"]), ("true", [true])):
            start = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
            _, _, usage = os.wait4(pid, 0)
            runs[name].append((time.perf_counter() - start, usage.ru_utime + usage.ru_stime))
    os.close(null)
    return {k: medians(v) for k, v in runs.items()}


RSS_HOWS = ("file", "piped", "--log")

# The runs in the table that are the installer's (their peak RSS has a target).
INSTALLER_ROWS = ("tarvik-install", "--no-verify", "--log", "--atomic", "as binary")


def rss_sweep(installer, pack, scratch, small, features):
    """Median peak RSS installing one binary entry of 1 MiB and of 512 MiB
    (from the file, piped, and from the file with --log): {(MiB, how): KiB}."""
    results = {}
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
        log = os.path.join(scratch, "rss.log")
        LOGS.add(log)
        runs = [("file", "%s %s < %s" % (installer, archive, ans)),
                ("piped", "cat %s > %s & %s %s < %s" % (archive, fifo, installer, fifo, ans))]
        if "--log" in features:
            runs.append(("--log", "%s --log %s %s < %s" % (installer, log, archive, ans)))
        for how, cmd in runs:
            kib = []
            for _ in range(5):
                # Each a first install (a log already there would make it an upgrade).
                fresh(out)
                kib.append(peak_rss_shell(cmd, installer, scratch) if how == "piped" else peak_rss(cmd, scratch))
            results[(mib, how)] = statistics.median(kib)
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

def set_targets(s, mode, med, cpu, tbytes, features):
    """The targets of one set in one mode, from its wall-clock and CPU medians."""
    def check(figure, a, b, limit, keep=False):
        shown = "<= %.2fx%s" % (limit, " (keep)" if keep else "")
        if a not in med:
            target(figure, "-", shown, None)
            return
        r, c = ratio_pair(med, cpu, a, b)
        target(figure, x(r), shown, r <= limit, cpu=x(c))
    if s.name == "text" and mode == "headless" and "as binary" in med:
        check("text / the same bytes as binary entries", "tarvik-install", "as binary", 1.5)
    if s.name == "many" and mode == "terminal":
        check("many in a tmux pane / tar", "tarvik-install", "tar -xf", 0.85)
        sent = statistics.median(tbytes["tarvik-install"])
        target("terminal bytes for %d entries" % s.entries, "%d B" % sent, "< 65536 B", sent < 65536)
    if mode != "headless" or s.name not in ("big", "many"):
        return
    if s.name == "big":
        check("big --no-verify / cat", "--no-verify", "cat", 1.1)
    if s.name == "many":
        check("many / tar", "tarvik-install", "tar -xf", 0.85, keep=True)
    else:
        # Verified: the copy and one read and hash of every byte before it.
        check("big (verified) / cat", "tarvik-install", "cat", 2.0, keep=True)
    check("%s --log / plain" % s.name, "--log", "tarvik-install", 1.1)
    if s.name == "many":
        check("many --atomic / tar", "--atomic", "tar -xf", 1.0)
    else:
        check("big --atomic / cat", "--atomic", "cat", 1.3)


def summary():
    print()
    print("targets: %d met, %d not met, %d not available (met or not on the wall clock; CPU beside it)" % (
        sum(t[4] == "met" for t in TARGETS), sum(t[4] == "NOT MET" for t in TARGETS),
        sum(t[4] == "not available" for t in TARGETS)))
    print("  %-14s %-64s %10s %10s  %s" % ("", "figure", "wall", "CPU", "target"))
    for figure, value, cpu, limit, verdict in TARGETS:
        print("  %-14s %-64s %10s %10s  %s" % (verdict, figure, value, cpu, limit))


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
        ratio, cpu = ratio_pair(m["t"], m["cpu"], "setup --zstd", "tar --zstd -xf")
        print("      install: %.4f s (CPU %.4f s), tar --zstd -xf %.4f s (CPU %.4f s); peak RSS %d KiB, "
              "tar --zstd %d KiB" % (m["t"]["setup --zstd"], m["cpu"]["setup --zstd"], m["t"]["tar --zstd -xf"],
                                     m["cpu"]["tar --zstd -xf"], m["rss"]["setup --zstd"], m["rss"]["tar --zstd -xf"]))
        target("%s: compressed installer / tar --zstd -xf" % s.name, x(ratio), "<= 1.00x", ratio <= 1.0, cpu=x(cpu))
        for p in (zsfx, plain, tzst):
            os.unlink(p)
        rows.append(s.name)
    return rows


# ---- how cost grows ------------------------------------------------------------

# What only --scale measures (listed as not measured in the ordinary run).
SCALE_TARGETS = [
    ("files: peak RSS at every count, --log included", "<= 2048 KiB"),
    ("files: growth of time per entry against tar's", "<= 1.25x (linear)"),
    ("binaries: peak RSS at every size, --log included", "<= 2048 KiB"),
    ("binaries: growth of time per MiB against cat's", "<= 1.25x (linear)"),
]


def timed(cmd, scratch):
    """Seconds, CPU seconds and peak RSS (KiB) of one headless run of cmd."""
    out = os.path.join(scratch, "scale-time.out")
    took, cpu = run_headless("/usr/bin/time -f %%M -o %s %s" % (out, cmd))
    return took, cpu, int(open(out).read().split()[-1])


def alternate(cmds, out, reps, scratch):
    """Runs the commands in turn, reps times, each into an empty out: their
    median seconds ("t"), median CPU seconds ("cpu") and largest peak RSS
    ("rss")."""
    runs = {k: [] for k in cmds}
    for _ in range(reps):
        for k, cmd in cmds.items():
            fresh(out)
            runs[k].append(timed(cmd, scratch))
    return {"t": {k: statistics.median(r[0] for r in v) for k, v in runs.items()},
            "cpu": {k: statistics.median(r[1] for r in v) for k, v in runs.items()},
            "rss": {k: max(r[2] for r in v) for k, v in runs.items()}}


def merge(row, m):
    for key in ("t", "cpu", "rss"):
        row.setdefault(key, {}).update(m[key])


def free_mib(path):
    """MiB that files under path can take: on a tmpfs, no more than the
    memory available."""
    free = shutil.disk_usage(path).free // MIB
    kind = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True).stdout.strip()
    if kind == "tmpfs":
        for line in open("/proc/meminfo"):
            if line.startswith("MemAvailable:"):
                free = min(free, int(line.split()[1]) // 1024)
    return free


def scale_files(n, installer, pack, scratch, reps, features):
    """One count of 1 KiB files in directories of 1,000: made, measured,
    removed.  A row of figures."""
    src = os.path.join(scratch, "scale-src")
    os.makedirs(src)
    block = os.urandom(MIB)
    # A thousand different sources, each packed under many names: the archive
    # holds n files without n files to make first.
    for i in range(1000):
        with open(os.path.join(src, "S%03d" % i), "wb") as f:
            f.write(block[i * 1024:][:1024])
    lst = os.path.join(scratch, "scale.list")
    script = os.path.join(scratch, "scale.scr")
    with open(script, "w") as f:
        f.write("i 1 20 60\n@60 @TRKDIR@\n")
    names = os.path.join(scratch, "scale.names")
    with open(lst, "w") as listing, open(names, "w") as rels:
        listing.write("script:%s\n" % script)
        for i in range(n):
            rel = "D%04d/F%07d.BIN" % (i // 1000, i)
            listing.write("binary:%s=%s/S%03d\n" % (rel.replace("/", "\\"), src, i % 1000))
            rels.write(rel + "\n")
    archive = os.path.join(scratch, "scale.trv")
    sh([pack, archive, "@" + lst], stdout=subprocess.DEVNULL)
    remove(src)
    out = os.path.join(scratch, "out")
    ans = answers(scratch, out)
    plain = "%s %s < %s" % (installer, archive, ans)
    # tar's archive of the same files: made from a first install of them.
    fresh(out)
    run_headless(plain)
    tar = os.path.join(scratch, "scale.tar")
    sh(["tar", "-cf", tar, "-C", out, "-T", names])
    log = os.path.join(scratch, "scale.log")
    cmds = {"tarvik-install": plain, "tar -xf": "tar -xf %s -C %s" % (tar, out)}
    if "--atomic" in features:
        cmds["--atomic"] = "%s --atomic %s < %s" % (installer, archive, ans)
    if "--log" in features:
        # Last: its install and log are what --uninstall undoes below.
        LOGS.add(log)
        cmds["--log"] = "%s --log %s %s < %s" % (installer, log, archive, ans)
    row = {"size": n}
    merge(row, alternate(cmds, out, reps, scratch))
    extra = {}
    if "--list" in features:
        extra["--list"] = "%s --list %s" % (installer, archive)
    if "--log" in features and "--uninstall" in features:
        # The last run was with --log: its log describes what is in out now.
        extra["--uninstall"] = "%s --uninstall %s" % (installer, log)
    for k, cmd in extra.items():
        took, cpu, kib = timed(cmd, scratch)
        merge(row, {"t": {k: took}, "cpu": {k: cpu}, "rss": {k: kib}})
    remove(out)
    for path in (archive, tar, names, lst, log):
        if os.path.exists(path):
            os.unlink(path)
    return row


def make_binaries(src, mib, block):
    """mib MiB of binaries of at most 256 MiB each in src: their names."""
    os.makedirs(src)
    per = min(mib, 256)
    files = []
    for i in range(mib // per):
        rel = "BIG%02d.BIN" % i
        with open(os.path.join(src, rel), "wb") as f:
            for _ in range(per):
                f.write(block)
        files.append(rel)
    return files


def scale_bytes(mib, installer, pack, scratch, reps, features, split):
    """One size of binaries: made, measured, removed.  With split, tar's runs
    come first with its archive alone and the installer's after with its own,
    so that only one archive and one install are there at a time."""
    src = os.path.join(scratch, "scale-src")
    block = os.urandom(MIB)
    script = os.path.join(scratch, "scale.scr")
    with open(script, "w") as f:
        f.write("i 1 20 60\n@60 @TRKDIR@\n")
    archive = os.path.join(scratch, "scale.trv")
    tar = os.path.join(scratch, "scale.tar")
    out = os.path.join(scratch, "out")
    ans = answers(scratch, out)
    log = os.path.join(scratch, "scale.log")
    cmds = {"tarvik-install": "%s %s < %s" % (installer, archive, ans), "cat": "cat %s > %s/cat.out" % (archive, out)}
    if "--no-verify" in features:
        cmds["--no-verify"] = "%s --no-verify %s < %s" % (installer, archive, ans)
    if "--log" in features:
        LOGS.add(log)
        cmds["--log"] = "%s --log %s %s < %s" % (installer, log, archive, ans)
    if "--atomic" in features:
        cmds["--atomic"] = "%s --atomic %s < %s" % (installer, archive, ans)
    tar_cmd = {"tar -xf": "tar -xf %s -C %s" % (tar, out)}
    row = {"size": mib}

    def make(with_archive, with_tar):
        files = make_binaries(src, mib, block)
        if with_archive:
            sh([pack, archive, "script:" + script] + ["binary:%s=%s" % (r, os.path.join(src, r)) for r in files],
               stdout=subprocess.DEVNULL)
        if with_tar:
            sh(["tar", "-cf", tar, "-C", src] + files)
        remove(src)

    if split:
        make(False, True)
        merge(row, alternate(tar_cmd, out, reps, scratch))
        os.unlink(tar)
        remove(out)
        make(True, False)
        merge(row, alternate(cmds, out, reps, scratch))
    else:
        make(True, True)
        cmds.update(tar_cmd)
        merge(row, alternate(cmds, out, reps, scratch))
    remove(out)
    for path in (archive, tar, log):
        if os.path.exists(path):
            os.unlink(path)
    return row


def scale_table(unit, per, scale, base, rows_of, programs):
    """Prints one table of --scale: a line per size and program.  rows_of
    yields the rows as they are measured."""
    head = "%-9s %-15s %9s %9s %10s %12s %7s %9s %8s" % (
        unit, "program", "seconds", "cpu s", per, "cpu " + per, "x " + base.split()[0], "cpu x", "rss KiB")
    print(head)
    print("-" * len(head))
    rows = []
    for row in rows_of:
        if row is None:
            continue
        rows.append(row)
        t, cpu, rss = row["t"], row["cpu"], row["rss"]
        for k in programs:
            if k not in t:
                continue
            by_base = k in ("tarvik-install", "--no-verify", "--atomic", "--log", base)
            print("%-9d %-15s %9.3f %9.3f %10.3f %12.3f %7s %9s %8d" % (
                row["size"], k, t[k], cpu[k], t[k] / row["size"] * scale, cpu[k] / row["size"] * scale,
                x(t[k] / t[base]) if by_base else "-", x(cpu[k] / cpu[base]) if by_base and cpu[base] else "-",
                rss[k]))
        print()
        sys.stdout.flush()
    return rows


def linear(rows, what, unit, scale, base):
    """How the installer's time grows with the size, beside base's: the time
    per unit at each size, and its growth from the smallest size to the
    largest against base's growth (the machine's own, such as its caches
    filling, shows in both)."""
    if len(rows) < 2:
        return
    for k in ("tarvik-install", base):
        print("%s, %s per %s: %s" % (what, k, unit, ", ".join(
            "%d: %.3f (CPU %.3f)" % (r["size"], r["t"][k] / r["size"] * scale, r["cpu"][k] / r["size"] * scale)
            for r in rows)))
    a, b = rows[0], rows[-1]
    growth = {}
    for key in ("t", "cpu"):
        inst, other = b[key]["tarvik-install"] / a[key]["tarvik-install"], b[key][base] / a[key][base]
        # Per unit, the sizes cancel: (inst / n) / (other / n).
        growth[key] = inst / other if other > 0 else float("nan")
    print("%s: time per %s from %d to %d: tarvik-install x%.2f (CPU x%.2f), %s x%.2f (CPU x%.2f)" % (
        what, unit, a["size"], b["size"],
        b["t"]["tarvik-install"] / b["size"] / (a["t"]["tarvik-install"] / a["size"]),
        b["cpu"]["tarvik-install"] / b["size"] / (a["cpu"]["tarvik-install"] / a["size"]), base,
        b["t"][base] / b["size"] / (a["t"][base] / a["size"]), b["cpu"][base] / b["size"] / (a["cpu"][base] / a["size"])))
    target("%s: growth of time per %s against %s's" % (what, unit, base.split()[0]), x(growth["t"]),
           "<= 1.25x (linear)", growth["t"] <= 1.25, indent="", cpu=x(growth["cpu"]))


def worst_ratio(rows, figure, a, b, limit, keep=False):
    pairs = [ratio_pair(r["t"], r["cpu"], a, b) for r in rows if a in r["t"] and b in r["t"]]
    if pairs:
        wall, cpu = max(p[0] for p in pairs), max(p[1] for p in pairs)
        target(figure, x(wall), "<= %.2fx%s" % (limit, " (keep)" if keep else ""), wall <= limit, indent="",
               cpu=x(cpu))


def memory(rows, figure, exclude):
    """Peak RSS of the installer's runs: the largest, and from the smallest
    size to the largest."""
    if not rows:
        return
    kib = [max(v for k, v in r["rss"].items() if k not in exclude) for r in rows]
    print("%s, peak RSS of the installer's runs by size: %s" % (figure, ", ".join(
        "%d: %d KiB" % (r["size"], k) for r, k in zip(rows, kib))))
    target("%s: peak RSS at every %s, --log included" % (figure, "count" if figure == "files" else "size"),
           "%d KiB" % max(kib), "<= 2048 KiB", max(kib) <= 2048, indent="")
    target("%s: peak RSS growth from the smallest to the largest" % figure, "%+d KiB" % (kib[-1] - kib[0]),
           "<= +128 KiB (flat)", kib[-1] - kib[0] <= 128, indent="")


def run_scale(args, installer, pack, scratch, features):
    print("how cost grows (headless; seconds and cpu s medians, cpu s the user + system time of the run's processes;")
    print("peak RSS the largest of the runs; x tar / x cat and cpu x: against tar's or cat's run of the same size)")
    print()

    def file_rows():
        for n in [int(v) for v in args.scale_files.split(",") if v]:
            # The archive (about 1.5 KiB a file), tar's (about 1.5 KiB) and
            # the install (a 4 KiB block and an inode a file).
            need = n * 8 // 1024 + 512
            if free_mib(scratch) < need:
                print("%-9d skipped: needs about %d MiB, %d MiB free" % (n, need, free_mib(scratch)))
                yield None
                continue
            # The smallest size's runs take a few tens of ms, where a moment's
            # load on the machine tells most: three times the repetitions.
            reps = max(1, 3 * args.reps if n <= 2000 else min(args.reps, 5 if n <= 20000 else 3 if n <= 200000 else 1))
            t0 = time.time()
            row = scale_files(n, installer, pack, scratch, reps, features)
            print("%-9d (%d repetition%s, %.0f s in all)" % (n, reps, "" if reps == 1 else "s", time.time() - t0))
            yield row

    rows = scale_table("files", "us/entry", 1e6, "tar -xf", file_rows(),
                       ("tarvik-install", "tar -xf", "--log", "--atomic", "--list", "--uninstall"))
    memory(rows, "files", ("tar -xf",))
    linear(rows, "files", "entry", 1e6, "tar -xf")
    worst_ratio(rows, "files / tar at every count", "tarvik-install", "tar -xf", 1.0)
    worst_ratio(rows, "files --log / plain at every count", "--log", "tarvik-install", 1.1)
    worst_ratio(rows, "files --atomic / tar at every count", "--atomic", "tar -xf", 1.0)
    print()

    def byte_rows():
        for mib in [int(v) for v in args.scale_mib.split(",") if v]:
            free = free_mib(scratch)
            # Together: the sources, the archive and tar's while they are
            # made, then the two archives and an install.  Split: two at a time.
            split = 3 * mib + 1024 > free // 2
            need = 2 * mib + 1024
            if free < need:
                print("%-9d skipped: needs about %d MiB, %d MiB free" % (mib, need, free))
                yield None
                continue
            reps = max(1, 3 * args.reps if mib <= 16 else min(args.reps, 5 if mib <= 256 else 3 if mib <= 1024 else 1))
            t0 = time.time()
            row = scale_bytes(mib, installer, pack, scratch, reps, features, split)
            print("%-9d (%d repetition%s%s, %.0f s in all)" % (
                mib, reps, "" if reps == 1 else "s",
                ", tar's runs before the installer's, one archive at a time" if split else "",
                time.time() - t0))
            yield row

    brows = scale_table("MiB", "ms/MiB", 1e3, "cat", byte_rows(),
                        ("tarvik-install", "cat", "tar -xf", "--no-verify", "--log", "--atomic"))
    memory(brows, "binaries", ("tar -xf", "cat"))
    linear(brows, "binaries", "MiB", 1e3, "cat")
    worst_ratio(brows, "binaries --no-verify / cat at every size", "--no-verify", "cat", 1.1)
    worst_ratio(brows, "binaries --log / plain at every size", "--log", "tarvik-install", 1.1)
    worst_ratio(brows, "binaries --atomic / cat at every size", "--atomic", "cat", 1.3)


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
        installer_rss = []  # peak RSS of the table's runs of the installer
        print("payloads made in %.1f s in %s" % (time.time() - t0, scratch))
        out = os.path.join(scratch, "out")
        if args.sfx_only:
            compressed_sfx(sets, pack, scratch, out, args.reps, args.zstd_level)
            summary()
            return
        if terminal:
            pane = Pane(scratch)
        print()
        print("seconds: median wall clock; cpu s: median user + system time of the run's processes "
              "(steadier than the wall clock on a loaded machine); x tar, x cat: wall-clock ratios")
        head = "%-5s %-8s %-15s %9s %7s %8s %7s %7s %8s %8s %8s %8s %8s" % (
            "set", "mode", "program", "seconds", "spread", "cpu s", "x tar", "x cat", "MiB/s", "sc/entry", "sc/MiB",
            "rss KiB", "term B")
        print(head)
        print("-" * len(head))
        for s in sets:
            before = os.path.abspath(args.before) if args.before else None
            cmds = contenders(s, installer, scratch, out, features, before)
            for mode in ["headless"] + (["terminal"] if terminal else []):
                times = {k: [] for k in cmds}
                cpus = {k: [] for k in cmds}
                tbytes = {k: [] for k in cmds}
                last_screen = ""
                for _ in range(args.reps):
                    for name, cmd in cmds.items():
                        fresh(out)
                        if mode == "headless":
                            took, cpu = run_headless(cmd)
                        else:
                            took, cpu, nbytes, screen = pane.run(cmd)
                            tbytes[name].append(nbytes)
                            if name == "tarvik-install":
                                last_screen = screen
                        times[name].append(took)
                        cpus[name].append(cpu)
                med = {k: statistics.median(v) for k, v in times.items()}
                medcpu = {k: statistics.median(v) for k, v in cpus.items()}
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
                        if name in INSTALLER_ROWS:
                            installer_rss.append(rss)
                    print("%-5s %-8s %-15s %9.4f %6.1f%% %8.4f %7.2f %7.2f %8.0f %8s %8s %8s %8s" % (
                        s.name, mode, name, med[name], spread(times[name]), medcpu[name], med[name] / med["tar -xf"],
                        med[name] / med["cat"], s.mib / med[name],
                        "%.2f" % calls[0] if calls else "-", "%.1f" % calls[1] if calls else "-",
                        rss if rss else "-", "%d" % statistics.median(tbytes[name]) if tbytes[name] else "-"))
                if "--no-verify" in med:
                    print("      digest verification: %.3fx the time of the same install with --no-verify "
                          "(CPU %.3fx)" % ratio_pair(med, medcpu, "tarvik-install", "--no-verify"))
                if "before" in med:
                    print("      this build / before: %.3fx%s" % (med["tarvik-install"] / med["before"], (
                        ", --no-verify %.3fx" % (med["--no-verify"] / med["before --no-ver"]))
                        if "before --no-ver" in med else ""))
                if "before --log" in med:
                    print("      --log / plain: this build %.3fx (CPU %.3fx), before %.3fx (CPU %.3fx)" % (
                        ratio_pair(med, medcpu, "--log", "tarvik-install") + ratio_pair(med, medcpu, "before --log",
                                                                                       "before")))
                set_targets(s, mode, med, medcpu, tbytes, features)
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
                before = os.path.abspath(args.before) if args.before else None
                first, again, skips, was = repeat_install(s, installer, scratch, out, args.reps, before)
                print("      repeat install over the first, nothing changed: %.4f s (CPU %.4f s), "
                      "first install %.4f s (CPU %.4f s)" % (again + first))
                if was:
                    print("      before: repeat install %.4f s (CPU %.4f s), first install %.4f s (CPU %.4f s): "
                          "%.2fx (CPU %.2fx)" % (was[1] + was[0] + (was[1][0] / was[0][0], was[1][1] / was[0][1])))
                target("many: repeat install / first install", x(again[0] / first[0]), "<= 0.50x",
                       (again[0] / first[0] <= 0.5) if skips else None, cpu=x(again[1] / first[1]))
            print()
        compressed_sfx(sets, pack, scratch, out, args.reps, args.zstd_level)
        print()
        shutil.rmtree(out, ignore_errors=True)

        st = startup(installer, 200)
        wall, cpu = ratio_pair({k: v[0] for k, v in st.items()}, {k: v[1] for k, v in st.items()},
                               "tarvik-install", "true")
        print("start-up (--version, median of 200): tarvik-install %.2f ms (CPU %.2f ms), true %.2f ms (CPU %.2f ms)" % (
            st["tarvik-install"][0] * 1000, st["tarvik-install"][1] * 1000, st["true"][0] * 1000, st["true"][1] * 1000))
        target("start-up / true", x(wall), "<= 1.30x (keep)", wall <= 1.3, indent="", cpu=x(cpu))
        if have_time:
            sweep = rss_sweep(installer, pack, scratch, args.small, features)
            print("peak RSS by archive size: " + ", ".join("%d MiB %s %d KiB" % (m, how, kib)
                                                           for (m, how), kib in sweep.items()))
            small_mib, large_mib = sorted({m for m, _ in sweep})
            print("peak RSS: from the smallest to the largest archive " + ", ".join(
                "%+d KiB %s" % (sweep[(large_mib, how)] - sweep[(small_mib, how)], how)
                for how in RSS_HOWS if (small_mib, how) in sweep))
            kib = list(sweep.values()) + installer_rss
            target("peak RSS of every install (the sweep and the table's runs)",
                   "%d KiB" % max(kib), "<= 2048 KiB", max(kib) <= 2048, indent="")
        rates = micro_text(args.build)
        if rates:
            for name, rate in sorted(rates.items()):
                print("micro-benchmark %s: %.2f GB/s" % (name, rate / 1e9))
            if "BM_TextBlock_NoNames" in rates:
                target("text micro-benchmark, lines without names", "%.2f GB/s" % (rates["BM_TextBlock_NoNames"] / 1e9),
                       ">= 1.00 GB/s", rates["BM_TextBlock_NoNames"] >= 1e9, indent="")
        else:
            target("text micro-benchmark, lines without names", "-", ">= 1.00 GB/s", None, indent="")
        for figure, limit in SCALE_TARGETS:
            target(figure + " (--scale)", "-", limit, None, indent="")
        summary()
    finally:
        if pane:
            pane.close()
        os.chdir(here)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
