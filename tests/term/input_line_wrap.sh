# An input line near the right edge, so that its echo wraps to the next row:
# characters inserted and deleted before the wrap move the text across it in
# both directions, the cursor follows into the row below and back, and the
# value written and the directory made are the edited text.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

# The first wrap characters of the text fill row 8 from column col: the
# edits at the wrap fall inside "wrapped-dir", below the scratch directory.
dir=$TK_DIR/wrapped-dir
wrap=$((${#TK_DIR} + 8))
col=$((81 - wrap))
printf 'c 7 0\nl 1 1 79 24\nx %d 8\n@60 @TRKDIR@\ni 1 20 40\n' "$col" > wrap.scr
printf 'payload\n' > payload.bin
"$TK_PACK" wrap.trv script:wrap.scr binary:PAYLOAD.BIN=payload.bin > /dev/null

# The echo: columns col..80 of row 8, then row 9 from column 1.
echo_is() { # TEXT
    tk_shows_at 8 "$col" "${1:0:wrap}" && tk_shows_at 9 1 "${1:wrap}"
}

tk_start
tk_run wrap.trv
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_key Enter
tk_wait "the INPUT marker" tk_shows_at 25 74 "INPUT"

text=$dir/abcdef
tk_type "$text"
tk_wait "the wrapped echo" echo_is "$text "
tk_wait "the cursor in row 9" tk_cursor_at $((${#text} - wrap + 1)) 9
tk_key Home
tk_wait "Home in row 8" tk_cursor_at "$col" 8
# Right to the last column of row 8, then one more into row 9.
for ((i = 1; i < wrap; i++)); do tk_key Right; done
tk_wait "Right to column 80" tk_cursor_at 80 8
tk_key Right
tk_wait "Right across the wrap" tk_cursor_at 1 9
tk_key Left
tk_wait "Left back across the wrap" tk_cursor_at 80 8
# An insertion at column 80 pushes the rest of the text on across the wrap.
tk_type "XY"
want="${text:0:wrap-1}XY${text:wrap-1}"
tk_wait "the insertion" echo_is "$want "
tk_wait "the cursor after it" tk_cursor_at 2 9
# Backspace and Delete pull the text back across the wrap; the last cell
# the text used is blanked.
tk_key BSpace Delete
want="${text:0:wrap-1}X${text:wrap}"
tk_wait "Backspace and Delete" echo_is "$want  "
tk_wait "the cursor stays" tk_cursor_at 1 9
ok "insertion and deletion move the text across the wrap; the cursor follows"

tk_key Enter
tk_expect_status 0
made=${want%/abcdef}
[[ -d $made/abcdef ]] || fail "the directory $made/abcdef is missing: $(ls "$TK_DIR")"
cmp -s payload.bin "$made/abcdef/PAYLOAD.BIN" || fail "PAYLOAD.BIN is not below the edited directory"
printf '@echo off\r\ncd %s\r\n' "$made/abcdef" | cmp -s - continue.cmd || fail "continue.cmd: $(od -c continue.cmd)"
ok "the edited text is the install directory"
tk_expect_restored
