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

Sets:
  big   4 binary entries of 64 MiB (also with --no-verify: the digest check's cost)
  many  20,000 binary entries of 1 KiB in 50 directories
  text  200 text entries of 50,000 bytes with four variables
(--small divides every size by 16 for a quick look.)  Run by hand; it takes a
few minutes.  scripts/deps.sh --bench installs what it needs.
"""
import argparse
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

def contenders(s, installer, scratch, out, no_verify):
    """name -> shell command that does the set's work into out."""
    ans = answers(scratch, out)
    cmds = {
        "tarvik-install": "%s %s < %s" % (installer, s.archive, ans),
        "tar -xf": "tar -xf %s -C %s" % (s.tar, out),
        "cat": "cat %s > %s/cat.out" % (s.archive, out),
    }
    if s.name == "big" and no_verify:
        # The archive carries a digest (tarvik-pack writes one), so the row
        # above checks it before installing; this one does not.
        cmds["--no-verify"] = "%s --no-verify %s < %s" % (installer, s.archive, ans)
    if s.kind == "text":
        subs = ";".join("s|%s|%s|g" % (var, val if val is not None else out) for var, val in VARIABLES)
        cmds["sed"] = "sed -e '%s;s/$/\\r/' %s > %s/sed.out" % (subs, " ".join(s.sources), out)
    return cmds


def fresh(out):
    shutil.rmtree(out, ignore_errors=True)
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
    args = ap.parse_args()

    installer = os.path.abspath(args.installer or os.path.join(args.build, "tarvik-install"))
    pack = os.path.abspath(os.path.join(args.build, "tarvik-pack"))
    for tool in ("tar", "sed", "cat", "tmux", "strace"):
        if not shutil.which(tool):
            print("note: %s is missing (scripts/deps.sh --bench installs it)" % tool, file=sys.stderr)
    have_strace = shutil.which("strace") is not None
    no_verify = "--no-verify" in subprocess.run([installer, "--help"], capture_output=True, text=True).stdout
    have_time = os.path.exists("/usr/bin/time")
    terminal = not args.no_terminal and shutil.which("tmux") is not None

    scratch = tempfile.mkdtemp(prefix="tarvik-bench-", dir=args.scratch or os.path.abspath(args.build))
    pane = None
    here = os.getcwd()
    os.chdir(scratch)  # continue.cmd and every other file a run writes stay in the scratch directory
    try:
        t0 = time.time()
        sets = make_sets(scratch, pack, args.sets.split(","), args.small)
        print("payloads made in %.1f s in %s" % (time.time() - t0, scratch))
        out = os.path.join(scratch, "out")
        if terminal:
            pane = Pane(scratch)
        print()
        head = "%-5s %-8s %-15s %9s %7s %7s %7s %8s %8s %8s %8s %8s" % (
            "set", "mode", "program", "seconds", "spread", "x tar", "x cat", "MiB/s", "sc/entry", "sc/MiB",
            "rss KiB", "term B")
        print(head)
        print("-" * len(head))
        for s in sets:
            cmds = contenders(s, installer, scratch, out, no_verify)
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
                if mode == "terminal":
                    ok_status = "Installation completed successfully!" in last_screen
                    ok_100 = "100%" in last_screen
                    print("      last screen of the installer: completion line %s, 100%% %s" % (
                        "shown" if ok_status else "MISSING", "shown" if ok_100 else "MISSING"))
            if getattr(s, "top", None):
                print("      tarvik-install calls per entry: " + ", ".join(
                    "%s %.2f" % (n, c / s.entries) for c, n in s.top))
            print()
        shutil.rmtree(out, ignore_errors=True)

        st = startup(installer, 200)
        print("start-up (--version, median of 200): tarvik-install %.2f ms, true %.2f ms: %.2fx" % (
            st["tarvik-install"] * 1000, st["true"] * 1000, st["tarvik-install"] / st["true"]))
        if have_time:
            sweep = rss_sweep(installer, pack, scratch, args.small)
            print("peak RSS by archive size: " + ", ".join("%d MiB %s %d KiB" % r for r in sweep))
            kib = [r[2] for r in sweep]
            print("peak RSS: at most %d KiB; from the smallest to the largest archive %+d KiB from the file, %+d KiB piped" % (
                max(kib), sweep[2][2] - sweep[0][2], sweep[3][2] - sweep[1][2]))
    finally:
        if pane:
            pane.close()
        os.chdir(here)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
