# TERM=dumb: the installer runs in a pseudo-terminal that cannot place its
# cursor.  Not one escape byte reaches it; the questions come as lines and
# the answers typed there are taken, a refused directory asked again.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

"$TK_PYTHON" - "$TK_INSTALL" "$TK_DEMO" "$TK_DIR" << 'EOF_PY' || fail "the plain run in a pty"
import os, pty, sys, time

install, demo, scratch = sys.argv[1:4]
pid, fd = pty.fork()
if pid == 0:
    os.chdir(scratch)
    env = dict(os.environ, TERM="dumb")
    os.execve(install, [install, demo], env)
out = b""

def read_until(text, since=0):
    global out
    deadline = time.monotonic() + 10
    while text.encode() not in out[since:]:
        if time.monotonic() > deadline:
            sys.exit("no '%s' in %r" % (text, out))
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            sys.exit("the run ended before '%s': %r" % (text, out))
        out += chunk

read_until("Press Enter to go on")
os.write(fd, b"\n")
read_until("(at most 60 characters): ")
os.write(fd, b"/proc/nope\n")
read_until("cannot create /proc/nope: No such file or directory")
read_until("(at most 60 characters): ", out.index(b"cannot create"))
os.write(fd, (scratch + "/plain\n").encode())
read_until("Installation completed successfully!")
while True:
    try:
        if not os.read(fd, 4096):
            break
    except OSError:
        break
_, status = os.waitpid(pid, 0)
text = out.decode("utf-8", "replace")
if b"\x1b" in out:
    sys.exit("an escape byte was sent: %r" % out)
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit("status %d: %r" % (os.waitstatus_to_exitcode(status), out))
for line in ["Install directory (Enter accepts what you type) (at most 60 characters): ", "100%"]:
    if line not in text:
        sys.exit("no '%s' in %r" % (line, text))
EOF_PY
ok "TERM=dumb: no escape byte, questions as lines, answers taken"
[[ -f $TK_DIR/plain/TRKCHAT.EXE && -f $TK_DIR/plain/DOC/README.TXT ]] || fail "nothing installed into $TK_DIR/plain"
printf '@echo off\r\ncd %s\r\n' "$TK_DIR/plain" | cmp -s - continue.cmd || fail "continue.cmd: $(od -c continue.cmd)"
ok "the plain run installs as a drawn one does"
