# The install directory is checked when it is typed: one that cannot be
# created is refused with the reason at the status position (the last row
# while the script has set none, as the demo's) and asked again.  Then an archive read from a pipe shows its progress bar, the
# length taken from its digest.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

tk_start
tk_run "$TK_DEMO"
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_key Enter
tk_wait "the INPUT marker" tk_shows_at 25 74 "INPUT"
tk_type "/proc/nope"
tk_key Enter
tk_wait "the reason" tk_shows_at 25 1 "cannot create /proc/nope: No such file or directory"
tk_wait "the field emptied" tk_shows_at 8 13 "           "
tk_wait "the cursor back in the field" tk_cursor_at 13 8
[[ ! -f status ]] || fail "the refused directory ended the run"
tk_type "$TK_DIR/app"
tk_key Enter
tk_expect_status 0
tk_snap end
tk_expect_text end 10 13 "Installation completed successfully!$(printf "%21s")│"
tk_expect_text end 8 13 "$TK_DIR/app "
[[ -f $TK_DIR/app/TRKCHAT.EXE && ! -e /proc/nope ]] || fail "not installed into $TK_DIR/app"
tk_expect_restored
ok "a directory that cannot be created is refused with its reason and asked again"

# The archive from a pipe on standard input, the directory by name.
tk_run_redirected " < <(cat $(printf %q "$TK_DEMO"))" --target "$TK_DIR/piped" /dev/stdin
tk_expect_status 0
tk_snap piped
tk_expect_text piped 11 13 "$(printf '█%.0s' {1..26})100%$(printf '█%.0s' {1..24})"
tk_expect_text piped 10 13 "Installation completed successfully!"
[[ -f $TK_DIR/piped/DOC/README.TXT ]] || fail "nothing installed from the pipe"
tk_expect_restored
ok "an archive from a pipe shows its progress bar to 100%"
