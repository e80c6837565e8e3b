# Signals on a real terminal: Ctrl+C at a prompt, SIGTERM in the middle of a
# copy, Ctrl+Z and fg.  Every way out leaves the terminal as it was found.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

tk_start

# ---- Ctrl+C while the installer waits at the ENTER prompt ----------------------

tk_run "$TK_DEMO"
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_key C-c
tk_expect_status 130
tk_expect_restored
[[ ! -e continue.cmd ]] || fail "continue.cmd written after Ctrl+C"
tk_expect_cooked_typing
ok "Ctrl+C at the ENTER prompt: status 130, terminal restored, no continue.cmd"

# ---- SIGTERM while a binary entry is being copied ------------------------------
#
# The archive comes through a named pipe that a helper fills slowly, so the
# installer is reliably in the middle of the copy when the signal comes.

big_size=$((8 * 1024 * 1024))
printf 'c 15 1\nl 1 1 79 24\ni 13 20 50\n' > copy.scr
head -c "$big_size" /dev/zero > big.bin
"$TK_PACK" copy.trv script:copy.scr binary:BIG.BIN=big.bin > /dev/null
rm big.bin
mkfifo slow.trv
"$TK_PYTHON" - copy.trv slow.trv 2> /dev/null << 'EOF' &
import sys, time
data = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb", buffering=0) as out:
    pos = 200000
    out.write(data[:pos])
    while pos < len(data):
        time.sleep(0.05)
        out.write(data[pos:pos + 50000])
        pos += 50000
EOF
TK_BACKGROUND+=($!)

tk_run slow.trv
pid=$(tk_pid)
tk_wait "the status line of the copy" tk_shows_at 20 13 "writing  BIG.BIN"
kill -TERM "$pid"
tk_expect_status 143
tk_expect_restored
[[ -f BIG.BIN ]] || fail "the partly written BIG.BIN is missing"
got=$(stat -c %s BIG.BIN)
((got > 0 && got < big_size)) || fail "BIG.BIN has $got bytes, expected part of $big_size"
cmp -s -n "$got" BIG.BIN /dev/zero || fail "BIG.BIN does not hold the start of the entry's data"
[[ ! -e continue.cmd ]] || fail "continue.cmd written after SIGTERM"
ok "SIGTERM during a copy: status 143, terminal restored, the partial file stays"
rm -f BIG.BIN copy.trv

# ---- Ctrl+Z at the ENTER prompt, then fg (three times) ---------------------------
#
# The installer runs inside a command script, as it does for users, so the job
# has two processes: the shell can take the terminal back before the installer
# has suspended itself.

stopped() {
    [[ $(ps -o stat= -p "$1") == T* ]]
}

tk_run "$TK_DEMO"
pid=$(tk_pid)
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
for cycle in 1 2 3; do
    tk_key C-z
    tk_wait "the shell to report the stopped job" tk_shows 'Stopped'
    tk_wait "the prompt" tk_shows '^\$ ?$'
    tk_wait "the installer to stop" stopped "$pid"
    [[ $(tk_flag cursor_flag) == 1 ]] || fail "the cursor is hidden while the installer is stopped"
    tk_snap stopped
    row=$(grep -n -m1 'Stopped' stopped.txt.scr | cut -d: -f1)
    tk_expect_colours stopped "$row" 1 13 "39/49"
    rm -f stty.stopped
    tk_type "stty -g > stty.stopped; clear"
    tk_key Enter
    tk_wait "the cleared pane" tk_row_is 1 "\$"
    cmp -s stty.before stty.stopped || fail "terminal modes while stopped: $(cat stty.stopped)"
    ok "Ctrl+Z ($cycle): the job stops, the shell has its terminal back in its own colours"

    tk_type "fg"
    tk_key Enter
    tk_wait "the banner's repaint" tk_shows_at 12 20 "│          Tarvik Install 2.00           │"
    tk_wait "the box's repaint" tk_shows_at 4 10 "╒═════════════════════════[ Setup ]"
    tk_wait "the text's repaint" tk_shows_at 6 13 "Install directory (Enter accepts what you type):"
    tk_wait "the prompt's repaint" tk_shows_at 25 74 "ENTER"
    tk_snap resumed
    tk_expect_colours resumed 1 1 80 "97/44"
    tk_expect_colours resumed 12 20 42 "97/46"
    modes=$(stty -a -F "$(tk_flag pane_tty)")
    if ! grep -Eq '(^| )-icanon( |$)' <<< "$modes" || ! grep -Eq '(^| )-echo( |$)' <<< "$modes"; then
        fail "the installer did not take raw mode again after fg: $modes"
    fi
    ok "fg ($cycle): raw mode again and the whole screen repainted"
done

tk_key Enter
tk_wait "the INPUT marker" tk_shows_at 25 74 "INPUT"
tk_type "$TK_DIR/resumed"
tk_key Enter
tk_expect_status 0
tk_wait "the completion line" tk_shows_at 10 13 "Installation completed successfully!"
cmp -s "$TK_SRC/demo/trkchat.exe" "$TK_DIR/resumed/TRKCHAT.EXE" || fail "TRKCHAT.EXE not installed after fg"
tk_expect_restored
tk_expect_cooked_typing
ok "after fg the install goes on to the end: status 0, terminal restored"
