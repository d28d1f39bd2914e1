#!/bin/sh
# TKDOCS - shows the Tervik manual, TERVIK.DOC from this script's directory, a page at a time.
# Keys: Space, Enter, N, Down, PgDn: next page; B, P, Up, PgUp: back; Q or Esc: quit.

doc="$(dirname -- "$0")/TERVIK.DOC"
if [ ! -r "$doc" ]; then
  echo "TKDOCS: the manual $doc is missing or cannot be read." >&2
  exit 1
fi

# Not a terminal (a pipe, a file): no pages and no keys, just the text.
if [ ! -t 0 ] || [ ! -t 1 ]; then
  cat -- "$doc"
  exit 0
fi

esc=$(printf '\033')
saved=$(stty -g)

# The pages go to the terminal's alternate screen, like other pagers, so that what was on the
# screen before comes back on the way out.
# shellcheck disable=SC2317 # called by the traps
restore() {
  printf '%s[?1049l' "$esc"
  stty "$saved" 2>/dev/null || stty sane 2>/dev/null
}
trap restore EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

printf '%s[?1049h' "$esc"
stty -icanon -echo min 1 time 0

# Rows and columns of the terminal; stty first, tput when stty cannot tell, else 24 x 80.
rows=0
cols=0
measure() {
  # shellcheck disable=SC2046 # the two numbers are meant to be split
  set -- $(stty size 2>/dev/null)
  rows=${1:-0}
  cols=${2:-0}
  case $rows in '' | *[!0-9]*) rows=0 ;; esac
  case $cols in '' | *[!0-9]*) cols=0 ;; esac
  if [ "$rows" -le 0 ] && command -v tput >/dev/null 2>&1; then
    rows=$(tput lines 2>/dev/null) || rows=0
    case $rows in '' | *[!0-9]*) rows=0 ;; esac
  fi
  if [ "$cols" -le 0 ] && command -v tput >/dev/null 2>&1; then
    cols=$(tput cols 2>/dev/null) || cols=0
    case $cols in '' | *[!0-9]*) cols=0 ;; esac
  fi
  [ "$rows" -gt 2 ] || rows=24
  [ "$cols" -gt 19 ] || cols=80
}

# The manual cut to the terminal's width, so that one text line is one screen row.
text=""
lines=0
layout() {
  text=$(awk -v w="$cols" '{
    sub(/\r$/, "")
    while (length($0) > w) { print substr($0, 1, w); $0 = substr($0, w + 1) }
    print
  }' "$doc")
  lines=$(printf '%s\n' "$text" | awk 'END { print NR }')
}

# One byte from the keyboard as two hex digits; "" when none came in time.
readByte() {
  dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \n'
}

# The key pressed, as a word: next, back, quit or other.
readKey() {
  byte=$(readByte)
  case $byte in
    20 | 0a | 0d | 6e | 4e | 66 | 46) echo next ;;
    62 | 42 | 70 | 50) echo back ;;
    71 | 51 | 04) echo quit ;;
    1b)
      # A lone Esc quits; Esc followed at once by more bytes is a cursor or page key.
      stty min 0 time 1
      second=$(readByte)
      if [ -z "$second" ]; then
        stty min 1 time 0
        echo quit
        return
      fi
      sequence=""
      if [ "$second" = 5b ] || [ "$second" = 4f ]; then
        while :; do
          byte=$(readByte)
          [ -n "$byte" ] || break
          sequence="$sequence$byte"
          # A byte from @ to ~ ends the sequence.
          case $byte in 4? | 5? | 6? | 7[0-9a-e]) break ;; esac
        done
      fi
      stty min 1 time 0
      case $sequence in
        42 | 367e) echo next ;;  # Down, PgDn
        41 | 357e) echo back ;;  # Up, PgUp
        *) echo other ;;
      esac
      ;;
    *) echo other ;;
  esac
}

measure
layout
height=$((rows - 1))
top=1

while :; do
  pages=$(((lines + height - 1) / height))
  [ "$pages" -ge 1 ] || pages=1
  page=$(((top - 1) / height + 1))
  last=$((top + height - 1))

  printf '%s[H%s[2J' "$esc" "$esc"
  shown=$(printf '%s\n' "$text" | sed -n "${top},${last}p")
  count=0
  if [ -n "$shown" ]; then
    printf '%s\n' "$shown"
    count=$(printf '%s\n' "$shown" | awk 'END { print NR }')
  fi
  while [ "$count" -lt "$height" ]; do
    echo
    count=$((count + 1))
  done
  if [ "$page" -ge "$pages" ]; then
    action="close"
  else
    action="next"
  fi
  prompt="-- Tervik manual, page $page of $pages -- Space/Enter: $action  B: back  Q: quit"
  printf '%s' "$prompt" | cut -c "1-$((cols - 1))" | tr -d '\n'

  key=other
  while [ "$key" = other ]; do
    key=$(readKey)
  done

  # The terminal may have been resized while the page was shown.
  oldRows=$rows
  oldCols=$cols
  measure
  if [ "$cols" -ne "$oldCols" ]; then
    layout
  fi
  if [ "$rows" -ne "$oldRows" ] || [ "$cols" -ne "$oldCols" ]; then
    height=$((rows - 1))
    top=$(((top - 1) / height * height + 1))
  fi

  case $key in
    quit) break ;;
    back)
      top=$((top - height))
      [ "$top" -ge 1 ] || top=1
      ;;
    next)
      [ $((top + height)) -le "$lines" ] || break
      top=$((top + height))
      ;;
  esac
done

exit 0
