# Shared by the whole-program scripts: a work directory and a tmux server of the script's own,
# both gone when it ends. Set `name` (used in paths and messages) before sourcing.
work=$(mktemp -d "${TMPDIR:-/tmp}/tervik-$name.XXXXXX")
socket="tervik-$name-$$"

tm() { tmux -L "$socket" "$@"; }
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  # The server leaves its socket behind.
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

give_up() {
  echo "  $name: $*" >&2
  exit 1
}
