#!/bin/sh
# How options may be spelled: in full only, the value after "=" or in the next argument, in the
# order given; anything else is an unknown option, with status 2 and one line.
. "$(dirname "$0")/lib.sh"

hint=" (try --help)"
# Each case: the arguments (split at blanks; "|" stands for an empty argument), then the error.
while IFS='	' read -r args want; do
  set --
  for a in $args; do
    [ "$a" = "|" ] && a=""
    set -- "$@" "$a"
  done
  set +e
  out=$("$TERVIK_BIN" "$@" 2>"$WORK/err" </dev/null)
  status=$?
  set -e
  assert_eq "$status" 2 "exit status for [$args]"
  assert_eq "$(cat "$WORK/err")" "tervik: $want$hint" "error for [$args]"
  assert_eq "$out" "" "standard output for [$args]"
done <<'CASES'
--vers	unknown option '--vers'
--print	unknown option '--print'
--dri D=/tmp	unknown option '--dri'
--printer	--printer needs a value
--adapter vga -- --adapter vga	unexpected argument '--adapter' after --
-- stray	unexpected argument 'stray' after --
stray	unknown option 'stray'
-	unknown option '-'
-hx	unknown option '-hx'
-h=1	unknown option '-h=1'
-x	unknown option '-x'
--help=1	unknown option '--help=1'
--json=1 --run all	unknown option '--json=1'
--adapter=hercules	unknown adapter 'hercules'; use mono, cga, ega, mcga or vga
--adapter hercules --bogus	unknown adapter 'hercules'; use mono, cga, ega, mcga or vga
--bogus --adapter hercules	unknown option '--bogus'
--pace=	--pace: unknown ''; use on or off
--pace |	--pace: unknown ''; use on or off
--drive=	--drive needs a mapping such as D=/mnt/usb
--printer=	--printer needs a device, file or |command
--graphics=sixel=1	--graphics: unknown 'sixel=1'; use auto, blocks or sixel
--run bogus --printer --json	--run: unknown test 'bogus'; use all or a comma list of disk, text, math, printer, graphics, memory
--run disk,cpu	--run: unknown test 'cpu' in 'disk,cpu'; use all or a comma list of disk, text, math, printer, graphics, memory
--run disk,	--run: an empty name in 'disk,'; use all or a comma list of disk, text, math, printer, graphics, memory
--run all,math	--run: 'all' stands alone in 'all,math'; use all or a comma list of disk, text, math, printer, graphics, memory
--run math --load classic --threads 2	--threads goes with the full load (--load full)
--math-seconds 5 --run math --load=classic	--math-seconds goes with the full load (--load full)
--disk-size 1G	--disk-size goes with the full load (--load full); the menus run the classic load unless told
--drives=D	--hours, --drives, --config, --json, --junit and --report go with --run
CASES

# --json anywhere but as an option's value makes even a usage error one JSON object.
set +e
out=$("$TERVIK_BIN" --bogus --json 2>/dev/null </dev/null)
status=$?
set -e
assert_eq "$status" 2 "exit status for --bogus --json"
assert_eq "$out" '{"verdict":"ERROR","message":"unknown option '"'"'--bogus'"'"'"}' "JSON for --bogus --json"

# The value of an option may itself look like an option.
set +e
"$TERVIK_BIN" --adapter=vga --printer --json --pace off 2>"$WORK/err" </dev/null
status=$?
set -e
assert_eq "$status" 2 "exit status for a printer named --json"
assert_eq "$(cat "$WORK/err")" "tervik: needs a terminal for its screen and keyboard" \
  "a printer named --json is no switch"

# "--" ends the options: those before it are taken.
set +e
"$TERVIK_BIN" --adapter=vga -- 2>"$WORK/err" </dev/null
status=$?
set -e
assert_eq "$status" 2 "exit status for options ended by --"
assert_eq "$(cat "$WORK/err")" "tervik: needs a terminal for its screen and keyboard" \
  "options ended by -- are taken"

out=$("$TERVIK_BIN" --adapter mono -h --bogus) || fail "-h after an option failed"
case "$out" in "Usage: tervik [options]"*) ;; *) fail "-h does not show the usage" ;; esac
pass
