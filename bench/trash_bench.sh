#!/usr/bin/env bash
# What the Trash costs a run: tessarine-cli over two trees in step of N files (default
# 100,000) whose run deletes 1% of them (half deleted on the drive, so the run deletes the
# local copies on "y"; half deleted locally, so the run deletes the drive's copies), once
# with the Trash (the default) and once with Trash=0 in the profile (plain deletion).
# The rounds alternate the two, each from the same restored state; prints the medians and
# the ratio trash / plain.
#
# usage: bench/trash_bench.sh [--files N] [--runs R] [--work DIR] [--no-build] [--keep]
#   --work DIR   where the trees and the trash go (default: a new folder under
#                ${TMPDIR:-/tmp}); its file system is the one measured
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
files=100000
runs=5
work=""
build=1
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --files) files="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --work) work="$2"; shift ;;
    --no-build) build=0 ;;
    --keep) keep=1 ;;
    *) echo "trash_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

bld="$repo/build-bench"
if [[ $build -eq 1 ]]; then
  echo "== Release build in build-bench/"
  cmake -S "$repo" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESS_BUILD_TESTS=OFF \
    -DTESS_BUILD_BENCH=ON -DTESS_BUILD_GUI=OFF >/dev/null
  cmake --build "$bld" -j8 --target tessarine-cli make_tree >/dev/null
fi
cli="$bld/bin/tessarine-cli"
make_tree="$bld/bin/make_tree"

[[ -n "$work" ]] || work=$(mktemp -d "${TMPDIR:-/tmp}/tess-trash-bench-XXXXXX")
mkdir -p "$work"
[[ $keep -eq 1 ]] || trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"  # the run's home trash; never the user's
export LC_ALL=C.UTF-8
L="$work/local"
R="$work/removable"
P="$work/programs"
S="$work/saved"
mkdir -p "$P" "$S/local" "$S/removable" "$XDG_DATA_HOME"

echo "== $files files in $work"
"$make_tree" create "$L" --files "$files" >/dev/null
"$cli" --profile-dir "$P" --local "$L/" --removable "$R/" bench >/dev/null
sleep 3  # the stamps are whole seconds: the copies are then clearly not newer

# 1% of the files, every 100th of the sorted list: the even ones deleted on the drive,
# the odd ones locally. Their copies are saved to put back before each round.
(cd "$L" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/all.txt"
awk 'NR % 100 == 0' "$work/all.txt" >"$work/doomed.txt"
awk 'NR % 2 == 0' "$work/doomed.txt" >"$work/on-drive.txt"   # run deletes local copies
awk 'NR % 2 == 1' "$work/doomed.txt" >"$work/locally.txt"    # run deletes drive copies
(cd "$L" && xargs -d '\n' cp --parents -p -t "$S/local" <"$work/on-drive.txt")
(cd "$R" && xargs -d '\n' cp --parents -p -t "$S/removable" <"$work/locally.txt")
yes_count=$(wc -l <"$work/on-drive.txt")
answers=$(for ((k = 0; k < yes_count; ++k)); do echo y; done)
cp "$P/bench.ini" "$S/trash.ini"
sed 's/^\[Path\]\r$/[Path]\r\nTrash=0\r/' "$P/bench.ini" >"$S/plain.ini"
grep -q '^Trash=0' "$S/plain.ini" || { echo "trash_bench.sh: no [Path] line" >&2; exit 1; }

restore() {  # restore MODE: the in-step state with the deletions made, the trash empty
  (cd "$S/local" && xargs -d '\n' cp --parents -p -t "$L" <"$work/on-drive.txt")
  (cd "$S/removable" && xargs -d '\n' cp --parents -p -t "$R" <"$work/locally.txt")
  (cd "$R" && xargs -d '\n' rm -f <"$work/on-drive.txt")
  (cd "$L" && xargs -d '\n' rm -f <"$work/locally.txt")
  rm -rf "$XDG_DATA_HOME/Trash"
  cp "$S/$1.ini" "$P/bench.ini"
  sync
}

timed() {  # timed MODE: one run; appends its seconds to $work/MODE.times
  restore "$1"
  local start end
  start=$(date +%s%N)
  printf '%s\n' "$answers" | "$cli" --profile-dir "$P" bench >"$work/$1.out" 2>/dev/null
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc >>"$work/$1.times"
  # Every doomed file went, and with the Trash each one is in it.
  local deleted inTrash
  deleted=$(grep -c '削除$' "$work/$1.out" || true)
  inTrash=0
  [[ -d "$XDG_DATA_HOME/Trash/files" ]] && inTrash=$(find "$XDG_DATA_HOME/Trash/files" -type f | wc -l)
  [[ $deleted -eq $(wc -l <"$work/doomed.txt") ]] ||
    { echo "trash_bench.sh: $1 run deleted $deleted files" >&2; exit 1; }
  [[ $1 == plain && $inTrash -eq 0 || $1 == trash && $inTrash -eq $deleted ]] ||
    { echo "trash_bench.sh: $1 run left $inTrash files in the trash" >&2; exit 1; }
}

: >"$work/trash.times"
: >"$work/plain.times"
timed trash  # a warm-up round of each, not counted
timed plain
: >"$work/trash.times"
: >"$work/plain.times"
for ((i = 1; i <= runs; ++i)); do
  if ((i % 2)); then timed trash; timed plain; else timed plain; timed trash; fi
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mt=$(median "$work/trash.times")
mp=$(median "$work/plain.times")
echo "== $runs rounds, $(wc -l <"$work/doomed.txt") of $files files deleted per run"
echo "   trash runs (s): $(tr '\n' ' ' <"$work/trash.times")"
echo "   plain runs (s): $(tr '\n' ' ' <"$work/plain.times")"
printf '   median with the Trash   %7.3f s\n' "$mt"
printf '   median plain deletion   %7.3f s\n' "$mp"
printf '   ratio trash / plain     %7.3f (target: at most 1.2)\n' "$(echo "scale=4; $mt / $mp" | bc)"
