#!/usr/bin/env bash
# MB/s from typing `cat FILE` in the application's local shell until its work ended (the CPU time it
# used stops growing: every byte parsed and drawn), for the workloads of make-workloads.py, on a private Xvfb,
# by drawing path and window size, with the application's PSS once it is idle after start, and how
# long the cat (timed-cat.py) was blocked on a full terminal. Several builds may be given; they run
# in alternating rounds, so their figures come from one run side by side; each round first reads
# the same cat with a bare pseudo-terminal reader.
#   bench/LocalFlood/run-local-output.sh [rounds] [application ...]
# OUTPUT_PATHS (default "default cpu gpu"): default, cpu (TERVEX_FORCE_CPU_RENDERING=1) or gpu
# (the preference asks for GL, a software rasteriser included). OUTPUT_SIZES (default
# "100x30 full"): columns x rows, or the whole 1920x1080 screen. OUTPUT_CASES (default "glyphs
# yes-lines"; also top, bottom and small: line feeds in a scroll region of the grid's top half, its
# bottom half and five rows in its middle). OUTPUT_GLYPH_MIB (default 32): the size of the glyph
# pages; OUTPUT_LINES_MIB (default 32): the size of each case of line feeds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/e2e/e2e-common.sh"
rounds=${1:-1}
shift || true
apps=("$@")
[ ${#apps[@]} -gt 0 ] || apps=("$here/../../build/apps/kelvo-shell/kelvo-shell")
paths=(${OUTPUT_PATHS:-default cpu gpu})
sizes=(${OUTPUT_SIZES:-100x30 full})
cases=(${OUTPUT_CASES:-glyphs yes-lines})
require_tools Xvfb xdotool python3

make_work kelvo-local-output
fail_logs=app
python3 "$here/make-workloads.py" "$work" 0
# The glyph pages and the scroll regions fit the grid they are drawn on, made once for each grid.
workload() {
  local name=$1 grid=$2
  [ "$name" != yes-lines ] || { echo "$work/$name"; return; }
  [ -e "$work/glyphs-$grid" ] || python3 "$here/make-workloads.py" "$work" "${OUTPUT_GLYPH_MIB:-32}" "${grid%x*}" "${grid#*x}"
  echo "$work/$name-$grid"
}
screen_size=1920x1080
start_display
# PSS shares each library's pages among the processes mapping it, so it moves with whatever else
# runs; the private pages beside it do not.
pss_mib() {
  awk '/^Pss:/ {s += $2} /^Private_(Clean|Dirty):/ {p += $2} END {printf "%6.1f MiB (private %6.1f MiB)", s / 1024, p / 1024}' \
    "/proc/$app_pid/smaps_rollup"
}

# The application's CPU time in clock ticks every 5 ms, each reading after its wall-clock time.
sample_cpu() {
  exec python3 - "/proc/$app_pid/stat" <<'PY'
import sys, time
path = sys.argv[1]
while True:
    try:
        with open(path) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        break
    print(f"{time.time():.4f} {int(fields[11]) + int(fields[12])}", flush=True)
    time.sleep(0.005)
PY
}

# When the work that began at $1 ended, from sample_cpu's readings: the first reading after
# which the application used at most two ticks in the next half second (a reading every tenth
# of a second and an idle second of up to five ticks, as wait_until_idle reads them, would put
# the end up to a tenth of a second away, a sixth of a fast run); and the CPU seconds the
# application used until then, which the machine's load moves less than the wall clock.
work_ended() {
  python3 -c '
import sys
started = float(sys.argv[1])
readings = [tuple(map(float, line.split())) for line in sys.stdin if len(line.split()) == 2]
readings = [r for r in readings if r[0] >= started]
for i, (at, ticks) in enumerate(readings):
    later = [t for when, t in readings[i:] if when <= at + 0.5]
    if readings[-1][0] >= at + 0.5 and later[-1] - ticks <= 2:
        break
print(f"{at:.4f} {(ticks - readings[0][1]) / 100:.2f}")
' "$1"
}

# The terminal's rows and columns, as its shell reads them.
grid() {
  rm -f "$work/grid"
  type_line "stty size >'$work/grid.part'; mv '$work/grid.part' '$work/grid'"
  wait_for '[ -s "$work/grid" ]' || fail "no grid size"
  cat "$work/grid"
}

# Grows or shrinks the window a cell at a time until the grid is the one asked for.
fit_window() {
  local want_cols=$1 want_rows=$2 rows cols width height cell_w cell_h
  read -r width height < <(xdotool getwindowgeometry "$window" | awk '/Geometry/ {split($2, g, "x"); print g[1], g[2]}')
  read -r rows cols < <(grid)
  xdotool windowsize --sync "$window" $((width + 100)) $((height + 100))
  sleep 0.3
  local rows2 cols2
  read -r rows2 cols2 < <(grid)
  cell_w=$((100 / (cols2 - cols))); cell_h=$((100 / (rows2 - rows)))
  width=$((width + 100)); height=$((height + 100))
  for _ in 1 2 3 4; do
    read -r rows cols < <(grid)
    [ "$rows" = "$want_rows" ] && [ "$cols" = "$want_cols" ] && return 0
    width=$((width + (want_cols - cols) * cell_w + (cols > want_cols ? 0 : 1)))
    height=$((height + (want_rows - rows) * cell_h + (rows > want_rows ? 0 : 1)))
    xdotool windowsize --sync "$window" "$width" "$height"
    sleep 0.3
  done
  read -r rows cols < <(grid)
  [ "$rows" = "$want_rows" ] && [ "$cols" = "$want_cols" ] || fail "the grid is ${cols}x$rows, not ${want_cols}x$want_rows"
}

# One application started on one path at one size, every case once.
run_app() {
  local app=$1 label=$2 path=$3 size=$4
  rm -rf "$work/home" "$work/run"
  make_fresh_home
  local -a env=()
  [ "$path" = cpu ] && env+=(TERVEX_FORCE_CPU_RENDERING=1)
  if [ "$path" = gpu ]; then
    mkdir -p "$work/home/.config/Kelvo"
    printf '[General]\nterminal.gpuRendering=true\n' >"$work/home/.config/Kelvo/Kelvo Shell.conf"
  fi
  "${fresh_home[@]}" "${env[@]}" "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  await_main_window
  wait_for 'pgrep -P "$app_pid" >/dev/null' || fail "the local shell did not start"
  xdotool windowfocus --sync "$window"
  wait_until_idle || fail "not idle after start"
  if [ "$size" = full ]; then
    xdotool windowmove --sync "$window" 0 0 windowsize --sync "$window" 1920 1080
    sleep 0.3
  else
    fit_window "${size%x*}" "${size#*x}"
  fi
  local grid_size
  grid_size=$(grid | awk '{print $2 "x" $1}')
  wait_until_idle || fail "not idle after sizing"
  printf '%-14s %-8s %-9s PSS %s idle\n' "$label" "$path" "$grid_size" "$(pss_mib)"
  local name file started mib sampler ended
  for name in "${cases[@]}"; do
    file=$(workload "$name" "$grid_size")
    rm -f "$work/printed"
    bare_reader "$file" "$label"
    wait_until_idle || fail "not idle before $name"
    sample_cpu >"$work/cpu" &
    sampler=$!
    type_line "clear; python3 '$here/timed-cat.py' '$file' '$work/child'; touch '$work/printed'"
    started=$EPOCHREALTIME
    wait_for '[ -e "$work/printed" ]' || fail "$name: cat did not finish"
    wait_until_idle || fail "$name: not idle after cat"
    kill "$sampler"
    wait "$sampler" 2>/dev/null || true
    read -r ended cpu < <(work_ended "$started" <"$work/cpu")
    mib=$(awk -v s="$(stat -c %s "$file")" 'BEGIN {print s / 1048576}')
    printf '%-14s %-8s %-9s %-10s %6.2f MiB  done %6.2f s  %7.2f MB/s  CPU %5.2f s  %s\n' "$label" "$path" "$grid_size" "$name" \
      "$mib" "$(awk -v a="$ended" -v b="$started" 'BEGIN {print a - b}')" \
      "$(awk -v a="$ended" -v b="$started" -v m="$mib" 'BEGIN {print m * 1.048576 / (a - b)}')" "$cpu" "$(tail -n1 "$work/child")"
  done
  printf '%-14s %-8s %-9s PSS %s after\n' "$label" "$path" "$grid_size" "$(pss_mib)"
  quit_app
}

# The same cat on a pseudo-terminal of its own whose master is read and dropped as it comes,
# just before the application's. Both cats are timed-cat.py: how long the child was blocked is
# how long its reader kept it waiting.
bare_reader() {
  python3 - "$1" "$2" "$here/timed-cat.py" "$work/child" <<'PY'
import os, pty, sys, time
path, label, timed_cat, report = sys.argv[1:5]
started = time.monotonic()
pid, fd = pty.fork()
if pid == 0:
    os.execvp("sh", ["sh", "-c", 'stty -echo; exec python3 "$1" "$0" "$2"', path, timed_cat, report])
while True:
    try:
        if not os.read(fd, 131072):
            break
    except OSError:
        break
os.waitpid(pid, 0)
seconds = time.monotonic() - started
mib = os.path.getsize(path) / 1048576
with open(report) as lines:
    child = lines.read().splitlines()[-1]
print(f"{label:<14} {'reader':<8} {'':<9} {os.path.basename(path):<10} {mib:6.2f} MiB  done {seconds:6.2f} s  {mib * 1.048576 / seconds:7.2f} MB/s  {'':12} {child}")
PY
}

for round in $(seq "$rounds"); do
  for size in "${sizes[@]}"; do
    for path in "${paths[@]}"; do
      for i in "${!apps[@]}"; do
        run_app "${apps[$i]}" "app$((i + 1))/r$round" "$path" "$size"
      done
    done
  done
done
