# A question with a default at the terminal: the input line starts filled
# with it, the cursor after it; Enter takes it as it stands, and the files
# land below the default directory.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

default="$TK_DIR/inst/widget"
cd "$TK_DIR"
printf '#default @TRKDIR@ %s\nc 15 1\nl 1 1 79 24\nx 13 6\n|Install directory:\nx 13 8\n@60 @TRKDIR@\ni 13 10 54\n' \
    "$default" > setup.scr
printf 'dir=@TRKDIR@\n' > cfg.txt
"$TK_PACK" default.trv script:setup.scr text:CFG.TXT=cfg.txt > /dev/null || fail "packing the archive failed"

tk_start
tk_run "$TK_DIR/default.trv"
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_key Enter
tk_wait "the INPUT marker" tk_shows_at 25 74 "INPUT"
tk_wait "the default on the input line" tk_shows_at 8 13 "$default "
tk_wait "the cursor after it" tk_cursor_at $((13 + ${#default})) 8
ok "the input line starts with the default, the cursor after it"

tk_key Enter
tk_expect_status 0
tk_snap end
tk_expect_text end 10 13 "Installation completed successfully!"
[[ $(cat "$default/CFG.TXT") == "dir=$default"$'\r' ]] || fail "CFG.TXT: $(od -c "$default/CFG.TXT")"
ok "Enter takes the default: the files land below it"

tk_expect_restored
ok "the terminal is restored"
