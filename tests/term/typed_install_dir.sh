# The demo archive installed by typing at the terminal: an extended key at the
# banner's prompt, then the install directory typed with a missing part put in
# after moving back with Left, a typo put right with Backspace, function and
# cursor keys that do nothing, and a character outside ASCII.  The files land
# below the typed directory.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

# What the user types; ü is CP437 0x81 inside the installer (and in the files
# it writes) and UTF-8 again in the host's file names.
instdir="$TK_DIR/inst/Müller"
instdir_cp437="$TK_DIR/inst/M"$'\x81'"ller"

tk_start
tk_run "$TK_DEMO"
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_wait "the banner" tk_shows_at 12 20 "│          Tarvik Install 2.00           │"
tk_key Down
tk_wait "the INPUT marker" tk_shows_at 25 74 "INPUT"
tk_wait "the banner's removal" tk_shows_at 12 10 "└$(printf '─%.0s' {1..59})┘"
ok "a cursor key at the ENTER prompt removes the banner and asks for input"

# Typed without "ül", which goes in after moving back over "ler".
typed="${instdir%Müller}Mler"
tk_type "$typed"
tk_wait "the typed directory's echo" tk_shows_at 8 13 "$typed "
tk_wait "the cursor after the text" tk_cursor_at $((13 + ${#typed})) 8
tk_key Left Left Left
tk_wait "the cursor on the l" tk_cursor_at $((13 + ${#typed} - 3)) 8
tk_type "ül"
tk_wait "the inserted characters" tk_shows_at 8 13 "$instdir "
tk_wait "the cursor after them" tk_cursor_at $((13 + ${#instdir} - 3)) 8
tk_key F1 Up PgUp PgDn IC End
tk_wait "End to reach the end" tk_cursor_at $((13 + ${#instdir})) 8
tk_type "x"
tk_key BSpace
tk_wait "Backspace to erase the typo" tk_shows_at 8 13 "${instdir}  "
tk_key Home Delete
tk_wait "Delete to remove the first character" tk_shows_at 8 13 "${instdir:1}  "
tk_wait "the cursor at the start" tk_cursor_at 13 8
tk_type "/"
tk_wait "the first character back" tk_shows_at 8 13 "${instdir}  "
ok "typing, Left, Home, End, Delete and Backspace edit the line; other keys do nothing"

tk_key Enter
tk_expect_status 0
tk_snap end
tk_expect_text end 8 13 "$instdir   "
tk_expect_text end 10 13 "Installation completed successfully!"
tk_expect_text end 25 74 "     "
ok "the install completes with status 0"

[[ -d $instdir ]] || fail "the install directory $instdir is missing: $(ls -R inst 2>&1)"
cmp -s "$TK_SRC/demo/trkchat.exe" "$instdir/TRKCHAT.EXE" || fail "TRKCHAT.EXE differs from demo/trkchat.exe"
cmp -s "$TK_SRC/demo/trkhelp.dat" "$instdir/DOC/TRKHELP.DAT" || fail "DOC/TRKHELP.DAT differs from demo/trkhelp.dat"
# Text entries: the typed directory substituted as typed (CP437), CR LF ends.
expect_text_file() { # SOURCE INSTALLED
    "$TK_PYTHON" - "$1" "$2" "$instdir_cp437" << 'EOF' || fail "$2 does not hold $1 with the directory and CR LF"
import os, sys
source, installed, value = sys.argv[1], sys.argv[2], os.fsencode(sys.argv[3])
want = open(source, "rb").read().replace(b"@TRKDIR@", value).replace(b"\n", b"\r\n")
sys.exit(0 if open(installed, "rb").read() == want else 1)
EOF
}
expect_text_file "$TK_SRC/demo/chat.ini" "$instdir/CHAT.INI"
expect_text_file "$TK_SRC/demo/readme.txt" "$instdir/DOC/README.TXT"
printf '@echo off\r\ncd %s\r\n' "$instdir_cp437" | cmp -s - continue.cmd ||
    fail "continue.cmd: $(od -c continue.cmd)"
ok "files below the typed directory; texts and continue.cmd name it, with CR LF"

tk_expect_restored
tk_expect_cooked_typing
ok "the terminal is restored: same modes, cursor visible, typing echoes"
