# Pipes on a real terminal: an archive read from a named pipe while the
# terminal is resized and the run suspended; answers piped on standard input
# while Ctrl+C or Ctrl+Z come from the keyboard; standard output text outside
# ASCII, on the terminal and redirected to a file.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

stopped() {
    [[ $(ps -o stat= -p "$1") == T* ]]
}

pane_size_is() {
    [[ $(tk_flag pane_width)x$(tk_flag pane_height) == "$1" ]]
}

# The run has ended, or shows an error and waits for a key.
copy_over() {
    tk_has_file status || tk_shows '^error \['
}

size_at_least() { # FILE BYTES
    [[ -f $1 && $(stat -c %s "$1") -ge $2 ]]
}

# Waits until the installer is stopped and the shell has its terminal back,
# then puts the job in the foreground again.
suspend_and_resume() {
    tk_wait "the shell to report the stopped job" tk_shows 'Stopped'
    tk_wait "the prompt" tk_shows '^\$ ?$'
    tk_wait "the installer to stop" stopped "$1"
    tk_type "clear; fg"
    tk_key Enter
}

# feed.py SOURCE FIFO HOLD_AT: writes SOURCE into FIFO in pieces of 50000
# bytes a tenth of a second apart; after HOLD_AT bytes it waits for the file
# "go" (at most 30 s) before it writes the rest.  HOLD_AT 0 writes the whole
# source once "go" is there.
cat > feed.py << 'EOF'
import os, sys, time
data = open(sys.argv[1], "rb").read()
hold_at = int(sys.argv[3])
fd = os.open(sys.argv[2], os.O_WRONLY)

def write(chunk):
    while chunk:
        chunk = chunk[os.write(fd, chunk):]

def wait_for_go():
    for _ in range(600):
        if os.path.exists("go"):
            return
        time.sleep(0.05)

if hold_at == 0:
    wait_for_go()
    write(data)
else:
    pos = 0
    while pos < len(data):
        if pos == hold_at:
            wait_for_go()
        end = min(pos + 50000, len(data))
        if pos < hold_at < end:
            end = hold_at
        write(data[pos:end])
        pos = end
        time.sleep(0.1)
os.close(fd)
EOF

# Starts feed.py in the background, outside the pane; leaves its pid in
# feeder_pid.
start_feeder() {
    rm -f go
    "$TK_PYTHON" feed.py "$@" 2> /dev/null &
    feeder_pid=$!
    TK_BACKGROUND+=("$feeder_pid")
}

tk_start

# ---- an archive from a pipe: resize and Ctrl+Z while a read waits ---------------
#
# The feeder stops in the middle of the binary entry until told to go on, so
# the installer is waiting in a read of the pipe when the window is resized
# and when Ctrl+Z comes.  Neither may cut the read short: the install goes on
# to the end once the rest arrives.

big_size=1500000
printf 'c 15 1\nl 1 1 79 24\ni 1 20 60\n' > copy.scr
head -c "$big_size" /dev/urandom > big.bin
"$TK_PACK" copy.trv script:copy.scr binary:BIG.BIN=big.bin > /dev/null
mkfifo slow.trv
start_feeder copy.trv slow.trv $(($(stat -c %s copy.trv) - big_size + 400000))

tk_run slow.trv
pid=$(tk_pid)
tk_wait "the status line of the copy" tk_shows_at 20 1 "writing  BIG.BIN"
tk_wait "the copy to reach the held part" size_at_least BIG.BIN 300000
# The digest states the archive's length, so a pipe shows its progress as a file does.
tk_wait "a percentage for a piped archive whose digest states its length" tk_shows '%'
tk_shows '100%' && fail "100% shown while the pipe still holds part of the archive"

tk_tmux resize-window -t t -x 90 -y 30
tk_wait "the pane to grow" pane_size_is 90x30
tk_tmux resize-window -t t -x 80 -y 25
tk_wait "the pane to shrink" pane_size_is 80x25
tk_key C-z
# The suspend is acted on between two pieces of the copy, once data flows.
touch go
suspend_and_resume "$pid"
tk_wait "the end of the copy" copy_over
! tk_shows '^error \[' || fail "the copy stopped with an error"
tk_expect_status 0
ok "resize and Ctrl+Z during a read of a piped archive: the install ends with status 0"

cmp -s big.bin BIG.BIN || fail "BIG.BIN differs from the packed data: $(stat -c %s BIG.BIN) bytes"
tk_snap copied
tk_expect_text copied 20 1 "Installation completed successfully!"
tk_expect_text copied 11 20 "╒════════════════════════════════════════╕"
tk_expect_text copied 12 20 "│          Tarvik Install 2.00           │"
tk_expect_colours copied 1 1 80 "97/44"
tk_expect_colours copied 25 1 80 "97/44"
ok "the copied file is complete and identical; the screen is whole at 80x25"
tk_expect_restored
tk_expect_cooked_typing
ok "the terminal is restored after the piped archive"
rm -f BIG.BIN copy.trv big.bin slow.trv continue.cmd
wait "$feeder_pid" 2> /dev/null || true

# ---- piped answers: Ctrl+C while the installer waits for them -------------------
#
# The writer holds the pipe open and writes nothing: only the signal itself
# can end the wait.

mkfifo answers
printf '\n%s\n' "$TK_DIR/piped" > answers.txt
start_feeder answers.txt answers 0
tk_run_redirected " < answers" "$TK_DEMO"
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_key C-c
tk_expect_status 130
tk_expect_restored
[[ ! -e continue.cmd && ! -e piped ]] || fail "the run went on after Ctrl+C: $(ls)"
tk_expect_cooked_typing
ok "Ctrl+C while waiting for piped answers: status 130 at once, terminal restored"
kill "$feeder_pid" 2> /dev/null || true
wait "$feeder_pid" 2> /dev/null || true

# ---- piped answers: Ctrl+Z and fg while the installer waits, then the answers ---

start_feeder answers.txt answers 0
tk_run_redirected " < answers" "$TK_DEMO"
pid=$(tk_pid)
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_key C-z
suspend_and_resume "$pid"
tk_wait "the banner's repaint" tk_shows_at 12 20 "│          Tarvik Install 2.00           │"
tk_wait "the prompt's repaint" tk_shows_at 25 74 "ENTER"
ok "Ctrl+Z while waiting for piped answers: the job stops; fg repaints"

touch go
tk_expect_status 0
tk_wait "the completion line" tk_shows_at 10 13 "Installation completed successfully!"
cmp -s "$TK_SRC/demo/trkchat.exe" piped/TRKCHAT.EXE || fail "TRKCHAT.EXE not installed from the piped answers"
cmp -s "$TK_SRC/demo/trkhelp.dat" piped/DOC/TRKHELP.DAT || fail "DOC/TRKHELP.DAT not installed"
tk_expect_restored
tk_expect_cooked_typing
ok "the piped answers after fg complete the install: status 0, terminal restored"
wait "$feeder_pid" 2> /dev/null || true

# ---- standard output text outside ASCII ---------------------------------------

missing="$TK_DIR/Müller.trv"
title=$(printf '  %-38s%38s' "Tarvik Install 2.00" "installer of the Tarvik Chat package")

tk_run "$missing"
tk_expect_status 1
tk_snap missing
tk_expect_text missing 2 1 "$title"
tk_expect_text missing 4 1 "error opening $missing "
tk_expect_restored
ok "a missing archive named in UTF-8: the message shows the name as typed, status 1"

tk_run_redirected " > out.txt" "$missing"
tk_expect_status 1
printf '\n%s\n\nerror opening %s\n' "$title" "$missing" | cmp -s - out.txt ||
    fail "standard output in the file: $(od -c out.txt)"
! tk_shows 'error opening|installer of the Tarvik' || fail "the redirected text shows in the pane"
tk_expect_restored
ok "standard output redirected to a file: the text goes there byte for byte, not to the pane"
