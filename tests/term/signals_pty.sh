# Signals and a terminal that misbehaves, on a pseudo-terminal driven from
# Python: output that stalls, a terminal that goes away, fatal signals, a
# file-size limit, a stop cancelled before it was acted on, a signal while
# the archive is being opened.  The terminal's modes (what `stty -g` shows)
# must be as they were found after every run.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

printf 'i 1 20 60\n' > plain.scr
head -c 300000 /dev/zero > big.bin
"$TK_PACK" plain.trv script:plain.scr binary:BIG.BIN=big.bin > /dev/null

"$TK_PYTHON" - "$TK_INSTALL" "$TK_DEMO" << 'EOF_PY'
import errno, fcntl, os, pty, resource, select, signal, sys, termios, threading, time

INSTALL, DEMO = sys.argv[1], sys.argv[2]

def fail(msg):
    print("not ok - " + msg)
    sys.exit(1)

def spawn(args, nohup=False, fsize=None, stdin_tty=True):
    """The installer as session leader of a new pty; returns pid, master, slave."""
    master, slave = pty.openpty()
    pid = os.fork()
    if pid == 0:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        if nohup:
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, resource.RLIM_INFINITY))
        os.execv(INSTALL, [INSTALL] + args)
    return pid, master, slave

def read_until(master, text, timeout=10):
    seen = b""
    end = time.time() + timeout
    while time.time() < end:
        r, _, _ = select.select([master], [], [], 0.1)
        if r:
            try:
                seen += os.read(master, 65536)
            except OSError:
                break
            if text.encode() in seen:
                return seen
    fail("timed out waiting for %r" % text)

def wait_exit(pid, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        got, status = os.waitpid(pid, os.WNOHANG)
        if got:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    fail("the installer did not end within %d s" % timeout)

def drain(master, stop):
    while not stop.is_set():
        r, _, _ = select.select([master], [], [], 0.05)
        if r:
            try:
                os.read(master, 65536)
            except OSError:
                return

# ---- a stalled terminal: nothing reads its output ------------------------------
pid, master, slave = spawn([DEMO])
before = termios.tcgetattr(slave)
read_until(master, "ENTER")
# Fill the terminal's output queue: the installer's next write blocks.
fcntl.fcntl(slave, fcntl.F_SETFL, os.O_NONBLOCK)
try:
    while True:
        os.write(slave, b"x" * 4096)
except BlockingIOError:
    pass
os.write(master, b"\r")  # past the banner: the installer repaints and blocks
time.sleep(0.5)
os.kill(pid, signal.SIGTERM)
started = time.time()
status = wait_exit(pid, timeout=5)
if status != 143:
    fail("stalled terminal: status %d after SIGTERM, expected 143" % status)
if termios.tcgetattr(slave) != before:
    fail("stalled terminal: the modes were not restored")
print("ok - a stalled terminal: SIGTERM ends the run in %.2f s with 143, modes restored" % (time.time() - started))
os.close(master); os.close(slave)

# ---- every other fatal signal restores the terminal, then ends as it would ------
for sig in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
            signal.SIGXCPU, signal.SIGPROF, signal.SIGRTMIN):
    pid, master, slave = spawn([DEMO])
    before = termios.tcgetattr(slave)
    read_until(master, "ENTER")
    os.kill(pid, sig)
    stop = threading.Event(); t = threading.Thread(target=drain, args=(master, stop)); t.start()
    status = wait_exit(pid)
    stop.set(); t.join()
    if status != -sig:
        fail("%s: exit %d, expected to be ended by the signal" % (signal.Signals(sig).name, status))
    if termios.tcgetattr(slave) != before:
        fail("%s: the modes were not restored" % signal.Signals(sig).name)
    os.close(master); os.close(slave)
print("ok - QUIT, USR1, USR2, ALRM, VTALRM, XCPU, PROF, RTMIN: terminal restored, ended by the signal")

# ---- a hangup ignored from the start stays ignored; the pty closing ends with 129 ---
pid, master, slave = spawn([DEMO], nohup=True)
read_until(master, "ENTER")
os.kill(pid, signal.SIGHUP)
time.sleep(0.3)
if os.waitpid(pid, os.WNOHANG)[0]:
    fail("nohup: SIGHUP ended the run")
os.close(slave)
os.close(master)  # the terminal goes away
status = wait_exit(pid)
if status != 129:
    fail("the terminal went away: status %d, expected 129" % status)
print("ok - SIGHUP ignored from the start stays ignored; the terminal going away ends with 129")

# ---- a file-size limit: error wr0, status 1, the terminal restored ----------------
os.makedirs("fsize", exist_ok=True)
os.chdir("fsize")
pid, master, slave = spawn(["../plain.trv"], fsize=100000)
before = termios.tcgetattr(slave)
read_until(master, "wr0")
os.write(master, b"\r")
stop = threading.Event(); t = threading.Thread(target=drain, args=(master, stop)); t.start()
status = wait_exit(pid)
stop.set(); t.join()
os.chdir("..")
if status != 1:
    fail("file-size limit: status %d, expected 1" % status)
if termios.tcgetattr(slave) != before:
    fail("file-size limit: the modes were not restored")
os.close(master); os.close(slave)
print("ok - a file-size limit: wr0 and status 1, terminal restored")

# ---- a signal while the archive is being opened (a FIFO nobody writes) -------------
for sig, want in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
    if os.path.exists("nowriter.trv"):
        os.unlink("nowriter.trv")
    os.mkfifo("nowriter.trv")
    pid = os.fork()
    if pid == 0:
        os.setsid()
        null = os.open("/dev/null", os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        os.execv(INSTALL, [INSTALL, "--headless", "nowriter.trv"])
    # Signalled only once it waits in the FIFO's open (a loaded machine may
    # take a while to get there).
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            with open("/proc/%d/wchan" % pid) as f:
                wchan = f.read()
            if "partner" in wchan or "fifo" in wchan:
                break
        except OSError:
            pass
        time.sleep(0.02)
    os.kill(pid, sig)
    status = wait_exit(pid)
    if status != want:
        fail("%s while opening: status %d, expected %d" % (signal.Signals(sig).name, status, want))
print("ok - a signal while the archive is opened gives its status (143, 130)")

# ---- SIGTSTP then SIGCONT while the archive read waits: no stop later -------------
if os.path.exists("slow.trv"):
    os.unlink("slow.trv")
os.mkfifo("slow.trv")
os.makedirs("cont", exist_ok=True)
pid = os.fork()
if pid == 0:
    os.chdir("cont")
    os.setsid()
    null = os.open("/dev/null", os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    os.execv(INSTALL, [INSTALL, "--headless", "../slow.trv"])
data = open("plain.trv", "rb").read()
fifo = os.open("slow.trv", os.O_WRONLY)
os.write(fifo, data[:1000])
time.sleep(0.3)
os.kill(pid, signal.SIGTSTP)
time.sleep(0.1)
os.kill(pid, signal.SIGCONT)
time.sleep(0.1)
os.write(fifo, data[1000:])
os.close(fifo)
end = time.time() + 10
while True:
    got, st = os.waitpid(pid, os.WNOHANG | os.WUNTRACED)
    if got and os.WIFSTOPPED(st):
        os.kill(pid, signal.SIGKILL); os.waitpid(pid, 0)
        fail("the run stopped itself after SIGCONT")
    if got:
        status = os.waitstatus_to_exitcode(st)
        break
    if time.time() > end:
        os.kill(pid, signal.SIGKILL); os.waitpid(pid, 0)
        fail("the run did not end")
    time.sleep(0.02)
if status != 0 or os.path.getsize("cont/BIG.BIN") != 300000:
    fail("after SIGTSTP and SIGCONT: status %d" % status)
print("ok - SIGTSTP then SIGCONT while the archive read waits: the run goes on to the end")
EOF_PY
