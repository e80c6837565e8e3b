# Locales whose character set is not UTF-8.  In plain ASCII (LC_ALL=C) the
# demo's box and bar are drawn through the terminal's line-drawing set and
# ASCII, and no byte outside ASCII reaches the terminal.  In a Latin-1 locale
# (compiled into the scratch directory with localedef) a letter typed as its
# Latin-1 byte is that letter in the directory name, and its echo goes out as
# the same Latin-1 byte.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

# dec.py FILE ROW: row ROW of a capture made with escape sequences as it
# shows, the characters between SO and SI taken from the line-drawing set.
cat > dec.py << 'PYEOF'
import re, sys
DEC = dict(zip("lkmjqxtuwvnafgyz{}~`", "┌┐└┘─│├┤┬┴┼▒°±≤≥π£·◆"))
line = open(sys.argv[1], encoding="utf-8").read().split("\n")[int(sys.argv[2]) - 1]
line = re.sub(r"\x1b\[[0-9;:]*[A-Za-z]", "", line)
out, drawing = [], False
for ch in line:
    if ch == "\x0e":
        drawing = True
    elif ch == "\x0f":
        drawing = False
    else:
        out.append(DEC.get(ch, ch) if drawing else ch)
print("".join(out).rstrip())
PYEOF
dec_row_is() { # NAME ROW TEXT
    local got
    got=$("$TK_PYTHON" dec.py "$1.sgr.scr" "$2")
    [[ $got == "$3" ]] || fail "row $2: expected '$3', got '$got'"
}
# The high bytes (0x80 and above) the terminal was sent, as hex.
high_bytes() {
    "$TK_PYTHON" -c 'import sys; print(" ".join(sorted({"%02x" % b for b in open(sys.argv[1], "rb").read() if b >= 0x80})))' "$1"
}
raw_has() { # FILE TEXT
    grep -q -- "$2" "$1" 2> /dev/null
}
# Runs the demo with the pane's output also going to FILE.
run_recorded() { # FILE
    rm -f "$1"
    tk_tmux pipe-pane -o -t t "cat >> $(printf %q "$TK_DIR/$1")"
    tk_run "$TK_DEMO"
    tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
    tk_key Enter
    tk_wait "the INPUT marker" tk_shows_at 25 74 "INPUT"
}
# After the run: a snapshot of the screen, then a line that only the shell prints marks the end of the
# recording (the mirror sends changed cells only, so no text of the screen is
# sure to arrive whole).
end_recording() { # FILE SNAPSHOT
    tk_expect_status 0
    tk_snap "$2"
    tk_type "printf 'recording%s\\n' -ends"
    tk_key Enter
    tk_wait "the recorded output" raw_has "$1" "recording-ends"
    tk_tmux pipe-pane -t t
}

tk_start

# ---- ASCII ---------------------------------------------------------------
tk_type "export LC_ALL=C"
tk_key Enter
run_recorded ascii.out
tk_type "$TK_DIR/ascii"
tk_key Enter
end_recording ascii.out ascii
edge=$(printf '─%.0s' {1..25})
dec_row_is ascii 4 "         ┌${edge}[ Setup ]${edge}┐"
dec_row_is ascii 6 "         │  Install directory (Enter accepts what you type):         │"
dec_row_is ascii 11 "         │  $(printf '#%.0s' {1..26})100%$(printf '#%.0s' {1..24})   │"
dec_row_is ascii 12 "         └$(printf '─%.0s' {1..59})┘"
[[ -z $(high_bytes ascii.out) ]] || fail "bytes outside ASCII were sent: $(high_bytes ascii.out)"
[[ -f $TK_DIR/ascii/TRKCHAT.EXE ]] || fail "nothing installed into $TK_DIR/ascii"
tk_expect_restored
ok "plain ASCII: box and bar through the line-drawing set and ASCII, nothing else sent"

# ---- Latin-1 ---------------------------------------------------------------
mkdir -p "$TK_DIR/locale"
localedef -i en_US -f ISO-8859-1 "$TK_DIR/locale/en_US.ISO-8859-1" ||
    fail "localedef cannot make a Latin-1 locale (scripts/deps.sh installs the locales package)"
# glibc's newlocale keeps the list it splits LOCPATH into: a leak of the C
# library that a sanitizer build of the installer would report at exit.
echo "leak:__argz_add_sep" > lsan.supp
tk_type "clear; export LOCPATH=$(printf %q "$TK_DIR/locale") LC_ALL=en_US.ISO-8859-1"
tk_key Enter
tk_type "export LSAN_OPTIONS=print_suppressions=0:suppressions=$(printf %q "$TK_DIR/lsan.supp")"
tk_key Enter
run_recorded latin1.out
tk_type "$TK_DIR/M"
tk_key -H fc  # ü in Latin-1
tk_type "ller"
tk_key Enter
end_recording latin1.out latin1
dec_row_is latin1 4 "         ┌${edge}[ Setup ]${edge}┐"
[[ $(high_bytes latin1.out) == fc ]] || fail "bytes outside ASCII sent: '$(high_bytes latin1.out)', expected 'fc'"
[[ -f $TK_DIR/Müller/TRKCHAT.EXE ]] || fail "nothing installed into $TK_DIR/Müller: $(ls "$TK_DIR")"
tk_expect_restored
ok "Latin-1: a typed Latin-1 letter is decoded, and echoed as its Latin-1 byte"
