# A terminal smaller than 80x25: the installer says so in the terminal and
# waits; typing other than Enter changes nothing; each resize that leaves it
# too small updates the sizes; the resize that makes room paints the screen at
# once, at the top left of the larger terminal.  Enter at the message goes on
# with the screen clipped.  A terminal made too small during the run gets the
# message too, and the screen comes back as it was.  With piped answers there
# is no wait and one warning on standard error.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

message_shows() { # COLS ROWS
    tk_row_is 1 "tarvik-install needs 80x25, this terminal is $1x$2:" &&
        tk_row_is 2 "enlarge the window, or press Enter to go on"
}
pane_is() { # COLS ROWS
    [[ $(stty -F "$(tk_tmux display -p -t t '#{pane_tty}')" size 2> /dev/null) == "$2 $1" ]]
}
# Resizes the window and waits until the pane's terminal has the size (tmux
# passes it on to the terminal a moment after the window changes).
resize() { # COLS ROWS
    tk_tmux resize-window -t t -x "$1" -y "$2"
    tk_wait "the pane at $1x$2" pane_is "$1" "$2"
}
banner_shows() {
    tk_shows_at 12 20 "│          Tarvik Install 2.00           │"
}

tk_start

# ---- the message, resizes, and room made ------------------------------------
resize 80 24
tk_run "$TK_DEMO"
tk_wait "the message" message_shows 80 24
tk_type "abc"
tk_key Up F1
sleep 0.2
message_shows 80 24 || fail "typing changed the message"
[[ ! -f status ]] || fail "the installer did not wait"
resize 70 20
tk_wait "the message with the new size" message_shows 70 20
resize 100 30
tk_wait "the banner after the resize" banner_shows
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_snap larger
for row in {1..30}; do
    line=$(sed -n "${row}p" larger.txt.scr)
    [[ ${line:80} =~ ^\ *$ ]] || fail "row $row shows '${line:80}' right of column 80"
done
[[ $(sed -n '26,30p' larger.txt.scr | tr -d ' \n') == "" ]] || fail "rows below 25 are not blank"
ok "the message waits through typing and resizes; room paints the screen at the top left"

# During the run: too small again at the input line, then room again.
tk_key Enter
tk_wait "the INPUT marker" tk_shows_at 25 74 "INPUT"
tk_type "$TK_DIR/a"
tk_wait "the echo" tk_shows_at 8 13 "$TK_DIR/a"
resize 80 24
tk_wait "the message during the run" message_shows 80 24
resize 80 25
tk_wait "the screen back" tk_shows_at 8 13 "$TK_DIR/a "
tk_wait "the INPUT marker back" tk_shows_at 25 74 "INPUT"
tk_type "b"
tk_key Enter
tk_expect_status 0
[[ -f $TK_DIR/ab/TRKCHAT.EXE ]] || fail "nothing installed into $TK_DIR/ab"
tk_expect_restored
ok "a terminal made too small during the run waits too; the screen comes back whole"

# ---- Enter at the message: clipped ------------------------------------------
resize 80 24
tk_run "$TK_DEMO"
tk_wait "the message" message_shows 80 24
tk_key Enter
tk_wait "the clipped banner" banner_shows
tk_key Enter  # the ENTER prompt, on the row the terminal lacks
tk_type "$TK_DIR/c"
tk_wait "the echo" tk_shows_at 8 13 "$TK_DIR/c"
resize 80 23  # the choice holds: no message again
tk_key Enter
tk_expect_status 0
[[ -f $TK_DIR/c/TRKCHAT.EXE ]] || fail "nothing installed into $TK_DIR/c"
ok "Enter at the message goes on clipped, and the choice holds"

# ---- Ctrl+C at the message ------------------------------------------------
tk_run "$TK_DEMO"
tk_wait "the message" message_shows 80 23
tk_key C-c
tk_expect_status 130
tk_expect_restored
ok "Ctrl+C at the message ends the run with status 130, the terminal restored"

# ---- piped answers: no wait, one warning -----------------------------------
resize 80 24
printf '\n%s\n' "$TK_DIR/p" > answers.txt
tk_run_redirected " < answers.txt 2> err.txt" "$TK_DEMO"
tk_expect_status 0
want="tarvik-install: this terminal is 80x24, smaller than the 80x25 screen: the screen is clipped"
[[ $(cat err.txt) == "$want" ]] || fail "standard error: $(cat err.txt)"
tk_run_redirected " < answers.txt" "$TK_DEMO"
tk_expect_status 0
tk_snap piped
[[ $(grep -c "smaller than the 80x25 screen" piped.txt.scr) == 1 ]] || fail "the warning is not shown once"
tk_expect_restored
[[ -f $TK_DIR/p/TRKCHAT.EXE ]] || fail "nothing installed into $TK_DIR/p"
ok "piped answers: no wait, one warning on standard error, readable after the run"
