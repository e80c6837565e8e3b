# Shared helpers of the terminal tests; sourced by tests/term/*.sh, not a test.
#
# Each test runs the real tarvik-install in an 80x25 pane of a private tmux
# server (its own socket, killed on exit) under a plain bash, and checks what
# the pane shows, the files written and the exit status.
#
#   bash TEST.sh INSTALL_BIN PACK_BIN DEMO_ARCHIVE

# shellcheck disable=SC2034  # TK_* variables are used by the tests
set -euo pipefail
export LC_ALL=C.UTF-8
unset TMUX TMUX_PANE  # run from inside tmux: still only the private server

if [[ $# -lt 3 ]]; then
    echo "usage: $0 INSTALL_BIN PACK_BIN DEMO_ARCHIVE" >&2
    exit 2
fi
TK_INSTALL=$(realpath "$1")
TK_PACK=$(realpath "$2")
TK_DEMO=$(realpath "$3")
TK_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
command -v tmux > /dev/null || { echo "not ok - tmux is not installed" >&2; exit 1; }
command -v python3 > /dev/null || { echo "not ok - python3 is not installed" >&2; exit 1; }
# The interpreter itself, not a version manager's wrapper: it runs often.
TK_PYTHON=$(python3 -c 'import sys; print(sys.executable)')

# A short scratch path: install directories typed into the installer must fit
# its 60-character input field.
TK_DIR=$(mktemp -d /tmp/tarvik-term.XXXXXX)
TK_SOCKET=$TK_DIR/tmux.socket  # removed with the scratch directory
TK_BACKGROUND=()   # pids of helper processes this test started
TK_WAIT_STEPS=200  # polls of 0.05 s: at most 10 s for anything to show

tk_cleanup() {
    tmux -S "$TK_SOCKET" kill-server 2> /dev/null || true
    local pid
    for pid in "${TK_BACKGROUND[@]}"; do
        kill "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
    done
    rm -rf "$TK_DIR"
}
trap tk_cleanup EXIT
cd "$TK_DIR"

tk_tmux() {
    tmux -S "$TK_SOCKET" -f /dev/null "$@"
}

ok() {
    echo "ok - $*"
}

# Reports the failure with what the pane shows, and ends the test.
fail() {
    echo "not ok - $*" >&2
    echo "--- pane:" >&2
    tk_tmux capture-pane -p -t t >&2 2> /dev/null || true
    [[ -f status ]] && echo "--- $(cat status)" >&2
    exit 1
}

# ---- the pane --------------------------------------------------------------

# Starts the server with one 80x25 pane running bash with the prompt "$ " in
# the scratch directory, cleared.
tk_start() {
    tk_tmux new-session -d -x 80 -y 25 -s t \
        "env PS1='\$ ' HISTFILE=/dev/null LC_ALL=C.UTF-8 bash --norc --noprofile"
    local size
    size=$(tk_tmux display -p -t t '#{pane_width}x#{pane_height}')
    [[ $size == 80x25 ]] || fail "the pane is $size, not 80x25"
    tk_type "cd $(printf %q "$TK_DIR") && stty sane && clear && echo pane-ready"
    tk_key Enter
    tk_wait "the shell in the pane" tk_row_is 1 "pane-ready"
    tk_wait "the prompt" tk_row_is 2 "\$"
}

# Types text literally into the pane.
tk_type() {
    tk_tmux send-keys -t t -l -- "$1"
}

# Presses keys by tmux's names (Enter, BSpace, Left, C-c, ...).
tk_key() {
    tk_tmux send-keys -t t "$@"
}

# Row ROW (1-based) of the pane as text, trailing blanks kept.
tk_row() {
    tk_tmux capture-pane -p -N -t t -S $(($1 - 1)) -E $(($1 - 1))
}

# Succeeds when row ROW, trailing blanks dropped, is TEXT.
tk_row_is() {
    local line
    line=$(tk_row "$1")
    [[ ${line%"${line##*[! ]}"} == "$2" ]]
}

# Succeeds when row ROW shows TEXT from column COL (characters, not bytes).
tk_shows_at() {
    local line
    line=$(tk_row "$1")
    [[ ${line:$2-1:${#3}} == "$3" ]]
}

# Succeeds when some row of the pane matches the extended regex.
tk_shows() {
    grep -Eq -- "$1" <<< "$(tk_tmux capture-pane -p -t t)"
}

# Polls the predicate (a command and its arguments) until it holds; fails
# after about 10 s with DESC.
tk_wait() {
    local desc=$1 i
    shift
    for ((i = 0; i < TK_WAIT_STEPS; i++)); do
        if "$@"; then return 0; fi
        sleep 0.05
    done
    fail "timed out waiting for $desc"
}

tk_flag() {
    tk_tmux display -p -t t "#{$1}"
}

# Succeeds when the pane's cursor is at column COL of row ROW (1-based).
tk_cursor_at() {
    [[ $(tk_flag cursor_x),$(tk_flag cursor_y) == "$(($1 - 1)),$(($2 - 1))" ]]
}

# Succeeds when the pane's foreground command is NAME.
tk_running() {
    [[ $(tk_flag pane_current_command) == "$1" ]]
}

# ---- running the installer ---------------------------------------------------

# run.sh: runs the installer in the pane's foreground; leaves its pid in
# "pid", the terminal's modes before and after in stty.*, and last of all its
# exit status in "status" as EXIT=N.  The modes are read from /dev/tty, so
# the run's standard streams may be redirected.
cat > run.sh << 'EOF'
stty -g < /dev/tty > stty.before
stty -a < /dev/tty > stty_a.before
bash -c 'echo $$ > pid && exec "$@"' run "$@"
rc=$?
stty -g < /dev/tty > stty.after
stty -a < /dev/tty > stty_a.after
echo "EXIT=$rc" > status.new
mv status.new status
EOF

# Runs the installer in the pane on a cleared screen: tk_run ARG...
tk_run() {
    tk_run_redirected "" "$@"
}

# Like tk_run, with shell redirections for the run (its standard input,
# output or error): tk_run_redirected REDIRECTIONS ARG...
tk_run_redirected() {
    local redirections=$1
    shift
    rm -f pid status stty.* stty_a.*
    tk_type "clear; bash run.sh $(printf '%q ' "$TK_INSTALL" "$@")$redirections"
    tk_key Enter
}

tk_has_file() {
    [[ -s $1 ]]
}

# The installer's pid, once it has started.
tk_pid() {
    tk_wait "the installer to start" tk_has_file pid
    cat pid
}

# Waits for the installer to end and checks its exit status.
tk_expect_status() {
    tk_wait "the installer to end" tk_has_file status
    local got
    got=$(cat status)
    [[ $got == "EXIT=$1" ]] || fail "exit status: expected $1, got ${got#EXIT=}"
}

# The terminal is as the installer found it: the same stty settings, line
# editing and echo on, the cursor visible.
tk_expect_restored() {
    cmp -s stty.before stty.after ||
        fail "terminal modes changed: before $(cat stty.before), after $(cat stty.after)"
    local flag
    for flag in icanon echo icrnl isig opost; do
        grep -Eq "(^|[ ;])$flag([ ;]|\$)" stty_a.after || fail "$flag is off after the run"
    done
    [[ $(tk_flag cursor_flag) == 1 ]] || fail "the cursor is hidden after the run"
}

# A line typed at the shell afterwards is echoed by the terminal and read as a
# line (cooked mode), in the terminal's own colours.
tk_expect_cooked_typing() {
    rm -f typed.txt
    tk_type "cat > typed.txt"
    tk_key Enter
    tk_wait "cat to start" tk_running cat
    tk_type "typed after the run"
    tk_key Enter
    tk_key C-d
    tk_wait "cat to read the typed line" tk_has_file typed.txt
    [[ $(cat typed.txt) == "typed after the run" ]] || fail "cat read '$(cat typed.txt)'"
    tk_wait "the typed line's echo" tk_shows '^typed after the run'
    tk_snap after-typing
    local row
    row=$(grep -n -m1 '^typed after the run' after-typing.txt.scr | cut -d: -f1)
    [[ -n $row ]] || fail "the typed line's echo is missing"
    tk_expect_colours after-typing "$row" 1 19 "39/49"
}

# ---- snapshots of the pane ---------------------------------------------------

# Keeps what the pane shows now: NAME.txt.scr (text) and NAME.sgr.scr (with
# the colours as escape sequences).
tk_snap() {
    tk_tmux capture-pane -p -N -t t > "$1.txt.scr"
    tk_tmux capture-pane -p -N -e -t t > "$1.sgr.scr"
}

# Row ROW of snapshot NAME shows TEXT from column COL.
tk_expect_text() {
    local name=$1 row=$2 col=$3 text=$4 line
    line=$(sed -n "${row}p" "$name.txt.scr")
    [[ ${line:$col-1:${#text}} == "$text" ]] ||
        fail "row $row col $col: expected '$text', got '${line:$col-1:${#text}}'"
}

# The LEN cells from column COL of row ROW of snapshot NAME all have the
# colours FG/BG, as SGR numbers (39/49 are the terminal's defaults).
tk_expect_colours() {
    local name=$1 row=$2 col=$3 len=$4 want=$5 got
    got=$("$TK_PYTHON" "$TK_DIR/sgr.py" "$name.sgr.scr" "$row" "$col" "$len")
    [[ $got == "$want" ]] || fail "row $row cols $col-$((col + len - 1)): colours '$got', expected '$want'"
}

# sgr.py FILE ROW COL LEN: the distinct colours (FG/BG) of those cells of a
# capture made with escape sequences, in order of appearance.  tmux carries
# the colours from one line to the next, so the whole capture is replayed.
cat > sgr.py << 'EOF'
import re, sys

path, row, col, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
fg, bg, bold = "39", "49", False
grid = []
token = re.compile(r"\x1b\[([0-9;:]*)([A-Za-z])|(.)", re.S)
for line in open(path, encoding="utf-8").read().split("\n"):
    cells = []
    for m in token.finditer(line):
        if m.group(3) is not None:
            cells.append((fg + ("+bold" if bold else "")) + "/" + bg)
            continue
        if m.group(2) != "m":
            continue
        params = [p for p in re.split("[;:]", m.group(1))] if m.group(1) else ["0"]
        i = 0
        while i < len(params):
            p = int(params[i] or 0)
            if p == 0:
                fg, bg, bold = "39", "49", False
            elif p == 1:
                bold = True
            elif p == 22:
                bold = False
            elif 30 <= p <= 37 or 90 <= p <= 97 or p == 39:
                fg = str(p)
            elif 40 <= p <= 47 or 100 <= p <= 107 or p == 49:
                bg = str(p)
            elif p in (38, 48):
                n = 3 if params[i + 1] == "5" else 5
                value = ";".join(params[i:i + n])
                if p == 38:
                    fg = value
                else:
                    bg = value
                i += n - 1
            i += 1
    grid.append(cells)
seen = []
for c in range(col - 1, col - 1 + length):
    cells = grid[row - 1] if row - 1 < len(grid) else []
    colour = cells[c] if c < len(cells) else "none"
    if colour not in seen:
        seen.append(colour)
print(" ".join(seen))
EOF
