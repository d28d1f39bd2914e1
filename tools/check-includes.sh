#!/bin/sh
# Fails when an include runs upward through the layers, sideways between burnin/, config/ and
# osutil/, or from program code into test/. Usage: check-includes.sh [source-root]
cd "${1:-.}" || exit 2

# Prints the layer of a path: 0 platform, 1 load, 2 core, 3 ui, 4 burnin/config/osutil, 5 app,
# 9 test.
layer() {
  case "$1" in
    platform/*) echo 0 ;;
    load/*) echo 1 ;;
    core/*) echo 2 ;;
    ui/*) echo 3 ;;
    burnin/* | config/* | osutil/*) echo 4 ;;
    app/*) echo 5 ;;
    test/*) echo 9 ;;
    *) echo - ;;
  esac
}

bad=0
for file in $(find platform load core ui burnin config osutil app -name '*.[ch]pp' 2>/dev/null | sort); do
  from=$(layer "$file")
  grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
    sed 's/^\([0-9]*\):.*"\(.*\)".*/\1 \2/' >"${TMPDIR:-/tmp}/tervik-includes.$$"
  while read -r line target; do
    to=$(layer "$target")
    [ "$to" = - ] && continue
    upward=no
    if [ "$to" -gt "$from" ]; then upward=yes; fi
    # Siblings of layer 4 stay out of each other's folders.
    if [ "$to" = 4 ] && [ "$from" = 4 ] && [ "${target%%/*}" != "${file%%/*}" ]; then upward=yes; fi
    if [ "$upward" = yes ]; then
      echo "$file:$line: includes \"$target\", which its layer may not use" >&2
      bad=1
    fi
  done <"${TMPDIR:-/tmp}/tervik-includes.$$"
done
rm -f "${TMPDIR:-/tmp}/tervik-includes.$$"
[ "$bad" = 0 ] && echo "include direction: every include points downward"
exit "$bad"
