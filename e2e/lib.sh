# Shared helpers for the end-to-end tests: the built program in tmux at 80x25.
# Usage in a test: . "$(dirname "$0")/lib.sh"; start_tervik [args...]; ...; finish
set -eu

TERVIK_BIN=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift || true
E2E_NAME=$(basename "$0" .sh)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tervik-e2e.XXXXXX")
SOCKET="tervik-e2e-$$"
STATUS="$WORK/status"
export HOME="$WORK/home"
export LC_ALL=C.UTF-8  # screens are read back as UTF-8 glyphs, one character per cell
mkdir -p "$HOME" "$WORK/data" "$WORK/start"

tm() { tmux -L "$SOCKET" "$@"; }

cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$E2E_NAME]: $*" >&2
  echo "--- screen ---" >&2
  tm capture-pane -p -N -t t >&2 2>/dev/null || true
  exit 1
}

# Starts the program in a fresh tmux server; the pane stays after it ends so its status can be read.
# Environment for the program: TERVIK (data directory) and anything in E2E_ENV.
start_tervik() {
  # Each start gets a server of its own: a server just killed may still hold the old socket, and
  # a new session there meets it on its way out.
  tm kill-server >/dev/null 2>&1 || true
  E2E_STARTS=$((${E2E_STARTS:-0} + 1))
  SOCKET="tervik-e2e-$$-$E2E_STARTS"
  width=${E2E_WIDTH:-80}
  height=${E2E_HEIGHT:-25}
  tm -f /dev/null new-session -d -s t -x "$width" -y "$height" \
    "cd '$WORK/start' && env TERM=tmux-256color TERVIK='$WORK/data' ${E2E_ENV:-} '$TERVIK_BIN' $* ; echo \$? > '$STATUS'; exec sh"
  tm set-option -g escape-time 10 >/dev/null
  tm set-option -g default-terminal tmux-256color >/dev/null
}

screen() { tm capture-pane -p -N -t t; }
screen_colors() { tm capture-pane -p -e -N -t t; }
row() { screen | sed -n "${1}p"; }
# Columns $2 to $3 of row $1, counted in characters.
cells() { row "$1" | sed -E "s/^.{$(($2 - 1))}(.{$(($3 - $2 + 1))}).*/\1/"; }
pane_flag() { tm display-message -p -t t "#{$1}"; }

# Waits until the screen contains the text (fixed string), up to $2 seconds (default 5).
wait_for() {
  limit=$(( ${2:-5} * 20 ))
  i=0
  while ! screen | grep -qF -- "$1"; do
    i=$((i + 1))
    [ "$i" -le "$limit" ] || fail "timed out waiting for: $1"
    sleep 0.05
  done
}

wait_for_exit() {
  limit=$(( ${1:-5} * 20 ))
  i=0
  while [ ! -s "$STATUS" ]; do
    i=$((i + 1))
    [ "$i" -le "$limit" ] || fail "the program did not end"
    sleep 0.05
  done
  cat "$STATUS"
}

keys() { tm send-keys -t t "$@"; }

# An SGR mouse report as a terminal sends it: button, 1-based column and row, M press / m release.
mouse_report() {
  printf '\033[<%s;%s;%s%s' "$1" "$2" "$3" "$4" | od -An -tx1 | tr -s ' \n' '  ' |
    xargs tmux -L "$SOCKET" send-keys -t t -H
}
click() {
  mouse_report 0 "$2" "$1" M
  sleep 0.3
  mouse_report 0 "$2" "$1" m
}

tervik_pid() { pgrep -f "^$TERVIK_BIN" | head -1; }

assert_eq() {
  [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"
}

# The terminal is handed back: main screen, no mouse reports, autowrap on, cursor shown.
assert_terminal_restored() {
  assert_eq "$(pane_flag alternate_on)" 0 "alternate screen left"
  assert_eq "$(pane_flag mouse_any_flag)" 0 "mouse reporting off"
  assert_eq "$(pane_flag wrap_flag)" 1 "autowrap back on"
  assert_eq "$(pane_flag cursor_flag)" 1 "cursor shown"
}

pass() { echo "PASS [$E2E_NAME]"; }
