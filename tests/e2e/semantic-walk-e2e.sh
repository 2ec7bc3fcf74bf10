#!/usr/bin/env bash
# Walks a semantic shell on kelvo-test-host through the application, twice in one run. Each round
# opens a shell in the first instance and, in it: prints past several screens while a typed
# command waits behind the output; scrolls back into paged history while output runs and types
# there; sizes the window to 40x10 cells of the largest font and to 200x60 of the usual one and
# checks that the host's screen is drawn at the size the shell sees. A second instance, with a
# home of its own, then takes the shell over: the first refuses what is typed into it, the second
# runs it and draws the live screen. Last the host restarts on its state folder and port: the
# first instance reconnects and a new shell on it runs a typed command.
#
# Checks look at effects: files typed commands make, the size the shell sees, and grabbed frames
# of rows painted in a colour the renderer passes through unchanged.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
test_host=$2
seed=$3
require_tools Xvfb xdotool xwd python3 dbus-daemon gnome-keyring-daemon unshare
unshare -m sh -c 'mount -t tmpfs none /mnt' 2>/dev/null || { echo "skipped: no private mount namespace"; exit 77; }

make_work kelvo-semantic-walk-e2e
# Two instances of the application on a loaded machine start slowly.
live_wait_limit=180
fail_logs="host seed second-1-seed second-2-seed"
second_pid=""
trap 'kill "$second_pid" 2>/dev/null || true; cleanup' EXIT
# Room for a window of 200 columns and 60 rows.
screen_size=2600x1600
start_display

start_test_host "$test_host" --lifetime 900 --semantic
start_seeded_app "$app" "$seed"
first=$window
first_pid=$app_pid

step() { echo "[${SECONDS}s] $*"; }

# ---- Typing -------------------------------------------------------------------------------------

# A point in the terminal area of window $1, whatever its size: right of the sidebar, below the
# tab strip.
terminal_point() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
  echo "$((WIDTH * 3 / 4)) $((HEIGHT * 2 / 3))"
}

type_into() {
  local point
  point=$(terminal_point "$1")
  bring_forward "$1"
  # shellcheck disable=SC2086
  xdotool mousemove --window "$1" $point click 1
  xdotool type --delay 5 "$2"
  xdotool key Return
}

# Both instances' windows sit at the screen's origin: a click goes to the one on top.
bring_forward() {
  xdotool windowraise "$1"
  xdotool windowfocus --sync "$1"
}

# Types the command $2 into window $1 again until the file $3 is not empty; a click on the
# terminal gives it the keys once its tab is shown.
run_in() {
  typed_window=$1 typed_command=$2
  retry_until 'type_into "$typed_window" "$typed_command"' "[ -s '$3' ]" 5
}

# Opens the host's only shell in window $1 from its tab, which attaches it read-only, and takes its
# input over with the eye the tab then shows beside its close button.
claim_in() {
  local WIDTH
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^WIDTH=')"
  bring_forward "$1"
  xdotool mousemove --window "$1" 360 17 click 1
  sleep 1
  xdotool mousemove --window "$1" $((WIDTH - 85)) 17 click 1
}

# The notice a read-only shell shows when typed into sits centred over the page, right of the
# sidebar, its button at the bottom right; it stays until that is pressed.
dismiss_read_only_notice() {
  local WIDTH page=273
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^WIDTH=')"
  bring_forward "$1"
  xdotool mousemove --window "$1" $((page + (WIDTH - page) / 2 + 112)) 125 click 1
}

# ---- Grabbed frames -----------------------------------------------------------------------------

python=$(command -v /usr/bin/python3 || command -v python3)
# The runs of pixel lines of window $1 that hold the same number of pixels in the colour $2
# ("255 0 255" unless given), top to bottom, each as "lines pixels".
marked_runs() {
  xwd -id "$1" -silent 2>/dev/null | "$python" -c '
import struct, sys
data = sys.stdin.buffer.read()
if len(data) < 100:
    sys.exit(1)
f = struct.unpack(">25I", data[:100])
size, width, height, order, bpp, bpl, colours = f[0], f[4], f[5], f[7], f[11], f[12], f[19]
if bpp != 32:
    sys.exit(1)
start = size + colours * 12
red, green, blue = map(int, sys.argv[1].split())
colour, offset = (bytes((blue, green, red)), 0) if order == 0 else (bytes((red, green, blue)), 1)
runs = []
for y in range(height):
    line = data[start + y * bpl:start + y * bpl + 4 * width]
    count = sum(1 for x in range(offset, len(line), 4) if line[x:x + 3] == colour) if colour in line else 0
    if runs and runs[-1][1] == count:
        runs[-1][0] += 1
    else:
        runs.append([1, count])
for lines, count in runs:
    if count:
        print(lines, count)' "${2:-255 0 255}"
}
marked_pixels() { marked_runs "$1" | awk '{ total += $1 * $2 } END { print total + 0 }'; }
marked_shown() { [ "$(marked_pixels "$1")" -gt 200 ]; }
marked_gone() { [ "$(marked_pixels "$1")" -lt 50 ]; }
# The end row a command prints after its output, in 0x00FFFF: drawn once the view shows the end.
end_row='\033[48;2;0;255;255m%20s\033[0m\n'
end_shown() { [ "$(marked_runs "$1" "0 255 255" | awk '{ total += $1 * $2 } END { print total + 0 }')" -gt 200 ]; }

# A row of 10 marked cells above a row of marked cells as wide as the shell's screen.
print_width_rows() {
  run_in "$1" "clear; c=\$(stty size | cut -d' ' -f2); printf \"\\033[48;2;255;0;255m%10s\\033[0m\\n\\033[48;2;255;0;255m%\${c}s\\033[0m\\n\" '' ''; echo \$c > $2" "$2"
}

# Whether window $1 draws the rows of print_width_rows as two runs of one cell's height, the second
# $2 cells wide: a screen drawn narrower than the shell's wraps that row, a wider one stretches it.
width_rows_drawn() {
  marked_runs "$1" | awk -v columns="$2" '
    { height[NR] = $1; widest[NR] = $2 }
    END {
      if (NR != 2 || height[1] < 4 || height[2] < height[1] - 1 || height[2] > height[1] + 1) exit 1
      cell = widest[1] / 10
      if (widest[2] < (columns - 0.5) * cell || widest[2] > (columns + 0.5) * cell) exit 1
    }'
}

# ---- Window sizes -------------------------------------------------------------------------------

# The size the shell in window $1 sees, "rows columns", written to the file $2.
shell_size() {
  rm -f "$2"
  run_in "$1" "stty size > $2" "$2" || fail "no command ran to read the shell's size"
  cat "$2"
}

# Sizes window $1 until its shell sees $2 columns and $3 rows, or as few rows as the window's
# smallest height leaves: measures the pixels a cell takes from two sizes, then corrects by the
# cells still missing.
size_window_cells() {
  local rows columns width height cell_width cell_height rows_a columns_a before
  rm -f "$work/size-c"
  xdotool windowsize --sync "$1" 1200 800
  read -r rows_a columns_a < <(wait_size "$1" "$work/size-a" "")
  xdotool windowsize --sync "$1" 1400 900
  read -r rows columns < <(wait_size "$1" "$work/size-b" "$rows_a $columns_a")
  cell_width=$((200 / (columns - columns_a)))
  cell_height=$((100 / (rows - rows_a)))
  width=1400 height=900
  for _ in 1 2 3 4 5; do
    [ "$columns" = "$2" ] && { [ "$rows" = "$3" ] || at_smallest_height "$1" "$height"; } && return 0
    width=$((width + ($2 - columns) * cell_width))
    height=$((height + ($3 - rows) * cell_height))
    xdotool windowsize --sync "$1" "$width" "$height"
    before="$rows $columns"
    read -r rows columns < <(wait_size "$1" "$work/size-c" "$before")
  done
  fail "the window did not give the shell ${2}x$3 cells: it sees ${columns}x$rows at ${width}x$height pixels"
}

# Whether window $1 is taller than the height $2 asked for: it stops at its smallest.
at_smallest_height() {
  local HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^HEIGHT=')"
  [ "$HEIGHT" -gt "$2" ]
}

# The shell's size once it differs from $3 (or at once when $3 is empty); the same size after a
# few tries, for a window already at its smallest or a resize that changed nothing.
wait_size() {
  local size
  for _ in 1 2 3 4 5; do
    size=$(shell_size "$1" "$2")
    [ -z "$3" ] || [ "$size" != "$3" ] && break
    sleep 1
  done
  echo "$size"
}

# ---- The walk -----------------------------------------------------------------------------------

xdotool windowfocus --sync "$first"
xdotool key ctrl+shift+k
for round in 1 2; do
  step "round $round: a shell"
  shells=$(host_shells)
  retry_until 'xdotool windowfocus --sync "$first"; xdotool key ctrl+shift+t' "[ \"\$(host_shells)\" -gt $shells ]" 2 \
    || fail "round $round: no shell started on the test host"
  run_in "$first" "echo started-$round > $work/started-$round" "$work/started-$round" \
    || fail "round $round: the typed command did not run in the new shell"

  step "round $round: output past several screens, typing behind it"
  type_into "$first" "seq 1 60000; echo done-$round > $work/printed-$round"
  type_into "$first" "echo typed-during-output > $work/during-$round"
  wait_for "[ -s $work/printed-$round ]" || fail "round $round: the output did not end"
  wait_for "[ -s $work/during-$round ]" 30 || fail "round $round: what was typed during the output was lost"

  step "round $round: scrolling back into paged history"
  # The marked row, then more lines than a state carries above the screen.
  run_in "$first" "printf '\\033[48;2;255;0;255m%60s\\033[0m\\n' mark$round; seq 1 1000; printf '$end_row' ''; echo done-$round > $work/marked-$round" \
    "$work/marked-$round" || fail "round $round: the command printing the marked row did not run"
  wait_for "end_shown $first && marked_gone $first" 20 || fail "round $round: the marked row is still on screen after the output"
  xdotool mousemove --window "$first" $(terminal_point "$first")
  scrolled=0
  until marked_shown "$first"; do
    [ "$scrolled" -lt 1500 ] || fail "round $round: the marked row did not come back while scrolling up"
    # Fewer lines than the screen has rows between two looks.
    xdotool click --repeat 5 --delay 10 4
    scrolled=$((scrolled + 5))
  done
  step "round $round: marked row drawn again after $scrolled wheel steps"
  # While the user reads history, more output arrives and keys typed then still reach the shell.
  xdotool type --delay 5 "seq 1 20000; echo scrolled > $work/scrolled-$round"
  xdotool key Return
  xdotool click --repeat 5 --delay 20 4
  xdotool type --delay 5 "echo typed-while-scrolled > $work/while-scrolled-$round"
  xdotool key Return
  wait_for "[ -s $work/scrolled-$round ] && [ -s $work/while-scrolled-$round ]" 60 \
    || fail "round $round: what was typed while scrolled back was lost"

  # The window's smallest size holds more than 40x10 cells of the usual font: the largest font first.
  for cells in "40 10 19" "200 60 0"; do
    read -r columns rows zoom <<<"$cells"
    xdotool windowfocus --sync "$first"
    [ "$zoom" -eq 0 ] || xdotool key --repeat "$zoom" --delay 50 ctrl+equal
    size_window_cells "$first" "$columns" "$rows"
    step "round $round: ${columns} columns, $(cut -d' ' -f1 "$work/size-c" 2>/dev/null || cut -d' ' -f1 "$work/size-b") rows"
    print_width_rows "$first" "$work/width-$round-$columns"
    [ "$(cat "$work/width-$round-$columns")" = "$columns" ] || fail "round $round: the shell is not $columns columns wide"
    wait_for "width_rows_drawn $first $columns" 20 \
      || fail "round $round: the host's ${columns}-column screen is not drawn at its size: $(marked_runs "$first" | tr '\n' ' ')"
    [ "$zoom" -eq 0 ] || xdotool key ctrl+0
  done
  xdotool windowsize --sync "$first" 1400 900

  step "round $round: a second instance takes the shell over"
  start_seeded_app "$app" "$seed" "second-$round"
  second=$window second_pid=$app_pid
  app_pid=$first_pid
  take_over_command="echo taken-$round > $work/taken-$round"
  retry_until 'xdotool windowfocus --sync "$second"; xdotool key ctrl+shift+k; claim_in "$second"; type_into "$second" "$take_over_command"' \
    "[ -s $work/taken-$round ]" 5 || fail "round $round: the second instance did not take the shell over"
  type_into "$first" "echo still-typing > $work/refused-$round"
  run_in "$second" "printf '\\033[48;2;255;0;255m%60s\\033[0m\\n' live$round; echo shown > $work/live-$round" "$work/live-$round" \
    || fail "round $round: the second instance stopped running commands"
  wait_for "marked_shown $second" 20 || fail "round $round: the second instance does not draw the live screen"
  [ ! -e "$work/refused-$round" ] || fail "round $round: the first instance still typed into the shell after it was taken over"
  dismiss_read_only_notice "$first"
  xdotool windowfocus --sync "$second"
  xdotool key ctrl+shift+q
  wait_for '! kill -0 "$second_pid" 2>/dev/null' || fail "round $round: the second instance did not quit"
  wait "$second_pid" || fail "round $round: the second instance ended with status $?"
  second_pid=""

  step "round $round: the host restarts"
  restart_test_host "$test_host" --lifetime 900 --semantic
  # The first instance's shell ended with the host; once it is connected again, a new one runs.
  retry_until 'xdotool windowfocus --sync "$first"; xdotool key ctrl+shift+t' '[ "$(host_shells)" -gt 0 ]' 3 \
    || fail "round $round: the first instance did not reconnect to the restarted host"
  run_in "$first" "echo reconnected-$round > $work/reconnected-$round" "$work/reconnected-$round" \
    || fail "round $round: no typed command ran after the host restarted"
done

xdotool windowfocus --sync "$first"
quit_app
echo "PASS"
