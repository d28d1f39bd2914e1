#!/bin/sh
# The menu bar as a user works it: the first screen, menus by key and click, toggles, the manual,
# and quitting.
. "$(dirname "$0")/lib.sh"

cp "$(dirname "$0")/../data/"* "$WORK/data/"
start_tervik
wait_for "Perform file and DOS operations."

expect_rows() {
  # $1: first row; stdin: the expected rows
  r=$1
  while IFS= read -r line; do
    assert_eq "$(row "$r")" "$line" "row $r"
    r=$((r + 1))
  done
}
expect_rows 1 <<'ROWS'
╔══════════╡ Use Mouse/Cursor/Letter/Number Keys To Make Selections ╞══════════╗
║ F)ile  C)onfigure  O)ptions  T)ests  R)un  U)tilities  D)rives  H)elp        ║
╚╗     ╔═══════════════════════════════════════════════════════════════════════╝
╔╝     ╚═══════════╗                                                            
║1.  Shell to DOS  ║                                                            
ROWS
expect_rows 15 <<'ROWS'
         ╔══════════════════════════════════════════════════════════╗           
         ║                   Tervik, Version 4.2                    ║           
         ║                                                          ║           
         ║                                                          ║           
         ╚══════════════════════════════════════════════════════════╝           
ROWS
assert_eq "$(row 25)" "                        Perform file and DOS operations.                        " "row 25"

# R opens the Run menu: nine items and its help line.
keys R
wait_for "9.  *Set Run Time [0] Hours"
for item in "1.  Run All Selected Tests" "7.  Run Memory Tests" "8.  *Continuous Run [ON]"; do
  screen | grep -qF "$item" || fail "Run menu lacks $item"
done
assert_eq "$(row 25)" "         Begin Testing -- Choose a Method.    * Saved in Config. File.          " "Run help line"

# A click on the Drives title opens it.
click 2 60
wait_for "8.  *Drive H: [OFF]"

# Toggling drive H shows the new value and reopens the Drives menu on item 1.
keys 8
wait_for "8.  *Drive H: [ON]"
case "$(screen_colors | grep -F '1.  *Drive A:')" in *"[97m"*) ;; *) fail "Drives item 1 not highlighted" ;; esac

# The memory test switch: off, and the Tests menu reopens on item 1.
keys T 6
wait_for "6.  *Memory Tests [OFF]"
case "$(screen_colors | grep -F '1.  *Disk Tests')" in *"[97m"*) ;; *) fail "Tests item 1 not highlighted" ;; esac

# Read Manual shows the shipped manual, and q returns to the menu.
keys H 1
wait_for "Tervik manual, page 1 of"
screen | grep -qF "TERVIK" || fail "the manual's first page is not shown"
keys q
wait_for "1.  Read Manual"

# Quit answered N reopens the File menu on item 2; Y ends the program.
keys F 2
wait_for "Are you sure you want to quit (Y/N)?"
keys n
wait_gone "Are you sure you want to quit (Y/N)?"
wait_for "Perform file and DOS operations."
case "$(screen_colors | grep -F '2.  Quit program')" in *"[97m"*) ;; *) fail "File item 2 not highlighted" ;; esac
keys 2
wait_for "Are you sure you want to quit (Y/N)?"
keys y
assert_eq "$(wait_for_exit)" 0 "exit status"
assert_terminal_restored
keys "pwd" Enter
wait_for "$WORK/start"
pass
