# At the terminal the install directory is never empty: Enter on an empty
# line keeps the question open with a note, which goes once a directory is
# typed.  The install, logged with --log, is then undone by --uninstall in the
# same terminal: its screen, its report, and the files and directories gone.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

tk_start
tk_run --log "$TK_DIR/install.log" "$TK_DEMO"
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_key Enter
tk_wait "the INPUT marker" tk_shows_at 25 74 "INPUT"
tk_key Enter
tk_wait "the note" tk_shows "An install directory is needed"
tk_wait "the cursor still in the field" tk_cursor_at 13 8
[[ ! -f status ]] || fail "an empty answer ended the run"
tk_type "$TK_DIR/app"
tk_key Enter
tk_expect_status 0
! tk_shows "An install directory is needed" || fail "the note stayed after the answer"
[[ -f $TK_DIR/app/TRKCHAT.EXE && -f $TK_DIR/app/DOC/README.TXT ]] || fail "nothing installed into $TK_DIR/app"
tk_expect_restored
ok "Enter on an empty install directory keeps the question open with a note"

tk_run --uninstall "$TK_DIR/install.log"
tk_expect_status 0
tk_snap uninstall
# The screen, scrolled up by the report printed after it, from the pane's history.
tk_tmux capture-pane -p -S -60 -t t > history.scr
grep -q "═.*Uninstall.*═" history.scr || fail "no uninstall box: $(cat history.scr)"
grep -Eq "│  Uninstall completed: [0-9]+ removed, 0 already gone, 0 kept" history.scr ||
    fail "no summary on the uninstall screen: $(cat history.scr)"
grep -q "removed $TK_DIR/app/TRKCHAT.EXE" uninstall.txt.scr || fail "the report does not name the files removed"
grep -Eq "^[0-9]+ removed, 0 already gone, 0 kept" uninstall.txt.scr || fail "no summary after the run"
[[ ! -e $TK_DIR/app && ! -e $TK_DIR/continue.cmd ]] || fail "the install is still there"
tk_expect_restored
ok "--uninstall in the terminal removes the install and reports it"
