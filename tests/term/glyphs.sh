# Every byte a script's text line can carry reaches the terminal as its CP437
# glyph, never as a control character: all byte values but NUL, LF, CR and BS,
# and then escape sequences that would change the terminal's title and modes
# if they got through.  The terminal's title and modes are the same after the
# run, and the shell's text is in the terminal's own colours again.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

# glyphs.scr: the 252 bytes in four rows of 63 from column 1 of rows 1-4 and
# the escape sequences on row 5, grey on black; glyphs.txt: the five rows as
# the terminal must show them.  The CP437 glyphs are the PC's characters for
# 0x01-0x1F and 0x7F, and Python's cp437 codec for the rest.
"$TK_PYTHON" - << 'EOF'
LOW = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
assert len(LOW) == 31

def glyph(b):
    if 0x01 <= b <= 0x1F:
        return LOW[b - 1]
    if b == 0x7F:
        return "⌂"
    return bytes([b]).decode("cp437")

carried = [b for b in range(1, 256) if b not in (0x0A, 0x0D, 0x08)]
assert len(carried) == 252
rows = [bytes(carried[i:i + 63]) for i in range(0, 252, 63)]
rows.append(b"\x1b]2;PWNED\x07\x1b[?1049h\x1b[?1000h\x1b[4h\x1b[?25l\x1b[?1h\x1b=\x1b[?7l\x1b[?6h")
script = b"c 7 0\n"
for number, row in enumerate(rows, 1):
    script += b"x 1 %d\n|" % number + row + b"\n"
open("glyphs.scr", "wb").write(script)
with open("glyphs.txt", "w", encoding="utf-8") as out:
    for row in rows:
        out.write("".join(glyph(b) for b in row) + "\n")
EOF
"$TK_PACK" glyphs.trv script:glyphs.scr > /dev/null

modes() {
    tk_tmux display -p -t t '#{pane_title}|#{cursor_flag}|#{insert_flag}|#{keypad_cursor_flag}|#{keypad_flag}|#{mouse_any_flag}|#{alternate_on}|#{wrap_flag}|#{origin_flag}'
}

tk_start
modes_before=$(modes)
tk_run glyphs.trv
tk_expect_status 0
tk_snap end
row=0
while IFS= read -r want; do
    row=$((row + 1))
    tk_expect_text end "$row" 1 "$want"
    tk_expect_colours end "$row" 1 "${#want}" "37/40"
done < glyphs.txt
ok "all 252 byte values and the escape sequences show as CP437 glyphs"

modes_after=$(modes)
[[ $modes_after == "$modes_before" ]] ||
    fail "title|cursor|insert|keypad cursor|keypad|mouse|alternate|wrap|origin: before $modes_before, after $modes_after"
ok "the terminal's title and modes are unchanged"

tk_expect_restored
tk_expect_cooked_typing
ok "the terminal is restored: same modes, cursor visible, typing echoes in default colours"
