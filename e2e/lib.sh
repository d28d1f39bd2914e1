# Shared helpers for the end-to-end tests: the built program in tmux at 80x25.
# Usage in a test: . "$(dirname "$0")/lib.sh"; start_tervik [args...]; ...; finish
set -eu

TERVIK_BIN=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift || true
E2E_NAME=$(basename "$0" .sh)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tervik-e2e.XXXXXX")
# Unique while this test runs, even beside other runs of the same binary: it names the test's
# tmux servers and marks the environment of every process the test starts.
E2E_RUN=$(basename "$WORK")
SOCKET="$E2E_RUN"
STATUS="$WORK/status"
export HOME="$WORK/home"
export LC_ALL=C.UTF-8  # screens are read back as UTF-8 glyphs, one character per cell
mkdir -p "$HOME" "$WORK/data" "$WORK/start"
# A kernel log of the test's own: a full run watches the kernel log, and a line that another test
# writes into the machine's would fail it. test_real_kernel_log reads the real one.
export TERVIK_KMSG="$WORK/kernel.log"
: >"$TERVIK_KMSG"

tm() { tmux -L "$SOCKET" "$@"; }

cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  # tmux leaves the sockets of its servers behind; this test's all begin with its mark.
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$E2E_RUN" "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$E2E_RUN"-*
  # A failed test may leave the program or what it started behind; they are ours alone.
  for _own_pid in $(own_pids); do kill -KILL "$_own_pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$E2E_NAME]: $*" >&2
  echo "--- screen ---" >&2
  tm capture-pane -p -N -t t >&2 2>/dev/null || true
  exit 1
}

# Waits until the command succeeds, checking every 50 ms for up to $2 seconds; $1 is the failure
# message when it never does.
# (Helper variables start with _wait_: a test's own loops may use the plain names.)
wait_until() {
  _wait_message=$1
  _wait_limit=$(($2 * 20))
  shift 2
  _wait_i=0
  until "$@"; do
    _wait_i=$((_wait_i + 1))
    [ "$_wait_i" -le "$_wait_limit" ] || fail "$_wait_message"
    sleep 0.05
  done
}

# Kills the test's tmux server, if any, and names a new one: a server just killed may still hold
# its socket, and a new session there meets it on its way out.
new_server() {
  tm kill-server >/dev/null 2>&1 || true
  E2E_STARTS=$((${E2E_STARTS:-0} + 1))
  SOCKET="$E2E_RUN-$E2E_STARTS"
}

# The program as a pane runs it: terminal type, data directory, the test's mark, anything in
# E2E_ENV, then the arguments.
tervik_command() {
  echo "env TERM=tmux-256color TERVIK='$WORK/data' E2E_RUN=$E2E_RUN ${E2E_ENV:-} '$TERVIK_BIN' $*"
}

# Starts the program in a fresh tmux server; the pane stays after it ends so its status can be read.
# With E2E_RECORD=NAME every byte the program sends is also kept in $WORK/NAME (see recorded_since).
start_tervik() {
  new_server
  rm -f "$STATUS"
  width=${E2E_WIDTH:-80}
  height=${E2E_HEIGHT:-25}
  program=$(tervik_command "$@")
  if [ -n "${E2E_RECORD:-}" ]; then
    # script passes the program's output on to the pane and writes each piece to the typescript
    # as it goes; it ends after the program, with its status, so after wait_for_exit the
    # typescript holds everything. tmux pipe-pane drops what it has not written when closed.
    program="script -qfec \"$program\" '$WORK/$E2E_RECORD'"
  fi
  tm -f /dev/null new-session -d -s t -x "$width" -y "$height" \
    "cd '$WORK/start' && $program ; echo \$? > '$STATUS'; exec sh"
  tm set-option -g escape-time 10 >/dev/null
  tm set-option -g default-terminal tmux-256color >/dev/null
}

# The size in bytes of a recording so far, to read what follows with recorded_since. The
# typescript may lag the screen by the last piece, so a mark taken once a screen is seen may
# include a little more, never less.
recorded_size() {
  if [ -f "$WORK/$1" ]; then wc -c <"$WORK/$1" | tr -d ' '; else echo 0; fi
}
# What the program sent after the mark $2 (from recorded_size); complete once the program ended.
recorded_since() { tail -c "+$(($2 + 1))" "$WORK/$1"; }

screen() { tm capture-pane -p -N -t t; }
screen_colors() { tm capture-pane -p -e -N -t t; }
row() { screen | sed -n "${1}p"; }
# Columns $2 to $3 of row $1, counted in characters.
cells() { row "$1" | sed -E "s/^.{$(($2 - 1))}(.{$(($3 - $2 + 1))}).*/\1/"; }
pane_flag() { tm display-message -p -t t "#{$1}"; }

on_screen() { screen | grep -qF -- "$1"; }
# Waits until the screen contains the text (fixed string), up to $2 seconds (default 5).
wait_for() {
  wait_until "timed out waiting for: $1" "${2:-5}" on_screen "$1"
}

# Waits until the log in the data directory holds the text (fixed string), up to $2 seconds
# (default 30): what a test has done, where the screen may never show it.
in_log() { grep -qF -- "$1" "$WORK/data/tervik.log" 2>/dev/null; }
wait_for_log() { wait_until "the log never got: $1" "${2:-30}" in_log "$1"; }

off_screen() { ! on_screen "$1"; }
# Waits until the text has left the screen, up to $2 seconds (default 5).
wait_gone() { wait_until "still on the screen: $1" "${2:-5}" off_screen "$1"; }
# A whole line of the screen, trailing blanks aside: not the same text inside a typed command.
line_on_screen() { screen | sed 's/ *$//' | grep -qxF -- "$1"; }
wait_for_line() { wait_until "timed out waiting for the line: $1" "${2:-5}" line_on_screen "$1"; }

status_written() { [ -s "$STATUS" ]; }
# Waits until the program has ended (the pane wrote its status), up to $1 seconds (default 5),
# and prints the status.
wait_for_exit() {
  wait_until "the program did not end" "${1:-5}" status_written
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

# The test's own processes: the program and all it started, found by the mark in their
# environment, which a process left behind keeps even once its parent has gone. Other runs of
# the same binary, and this script itself, carry no such mark.
own_pids() {
  grep -lzxF "E2E_RUN=$E2E_RUN" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/||; s|/environ$||'
}
# One line per own process: its id and command line.
own_processes() {
  for _own_pid in $(own_pids); do
    printf '%s %s\n' "$_own_pid" "$(tr '\0' ' ' 2>/dev/null <"/proc/$_own_pid/cmdline" | sed 's/ $//')"
  done
}
no_own_process() { [ -z "$(own_pids)" ]; }
# Waits until no process of the test is left, up to $2 seconds (default 3); $1 names the moment.
wait_no_own_process() {
  _wait_i=0
  while ! no_own_process; do
    _wait_i=$((_wait_i + 1))
    [ "$_wait_i" -le $((${2:-3} * 20)) ] || fail "$1: a process is left: $(own_processes)"
    sleep 0.05
  done
}
# Whether one of the test's processes has exactly this command line (arguments joined by blanks).
own_process_running() { own_processes | cut -d' ' -f2- | grep -qxF -- "$1"; }

# The program of this test: the process of the binary whose parent is none of the test's own
# (a child forked by the program is not it).
tervik_pid() {
  _own_pids=" $(own_pids | tr '\n' ' ')"
  for _own_pid in $_own_pids; do
    [ "$(head -zn1 "/proc/$_own_pid/cmdline" 2>/dev/null | tr -d '\0')" = "$TERVIK_BIN" ] || continue
    _own_parent=$(sed 's/.*) //' "/proc/$_own_pid/stat" 2>/dev/null | cut -d' ' -f2)
    case "$_own_pids" in *" $_own_parent "*) continue ;; esac
    echo "$_own_pid"
    break
  done
}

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

# A run without a terminal, from the start directory: its standard output in out, its errors in err.
run_plain() { (cd "$WORK/start" && TERVIK="$WORK/data" E2E_RUN=$E2E_RUN timeout 120 "$TERVIK_BIN" "$@" </dev/null >"$WORK/out" 2>"$WORK/err"); }
# The verdict line or JSON of the last run_plain.
verdict() { tail -1 "$WORK/out"; }
pass() { echo "PASS [$E2E_NAME]"; }
