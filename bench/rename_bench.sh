#!/usr/bin/env bash
# What a folder rename costs a run, and what the change records cost a run that finds
# nothing to do: tessarine-cli over two trees in step of N files (default 100,000) plus
# a folder of 1,000 files of 1 MB. Measured in one run, side by side:
#   no-change   the run over the trees in step, against find over both trees (the floor),
#               with its peak memory;
#   rename      the run after the folder was renamed locally (every file renamed on the
#               drive, none copied), against the no-change run; and the entries it put
#               in the drive's Trash (none).
# Each rename round starts from the same saved state (trees, profile, records).
#
# usage: bench/rename_bench.sh [--files N] [--runs R] [--work DIR] [--no-build] [--keep]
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
    *) echo "rename_bench.sh: unknown option $1" >&2; exit 2 ;;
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

[[ -n "$work" ]] || work=$(mktemp -d "${TMPDIR:-/tmp}/tess-rename-bench-XXXXXX")
mkdir -p "$work"
[[ $keep -eq 1 ]] || trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
export LC_ALL=C.UTF-8
L="$work/local"
R="$work/removable"
P="$work/programs"
S="$work/saved"
mkdir -p "$P" "$S" "$XDG_DATA_HOME"

echo "== $files files and a folder of 1,000 files of 1 MB in $work"
"$make_tree" create "$L" --files "$files" >/dev/null
mkdir -p "$L/photos"
for ((i = 0; i < 1000; ++i)); do
  head -c 1048576 /dev/urandom >"$L/photos/p$i.jpg"
done
"$cli" --profile-dir "$P" --local "$L/" --removable "$R/" bench >/dev/null
cp "$P/bench.ini" "$P/.bench.ini.records" "$S/"
sync

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { echo "scale=3; ($2 - $1) / 1000000000" | bc; }

: >"$work/find.times"
: >"$work/still.times"
: >"$work/rename.times"
: >"$work/still.kib"
restore() {  # the saved in-step state
  [[ -d "$L/photos-旅行" ]] && mv "$L/photos-旅行" "$L/photos"
  if [[ -d "$R/photos-旅行" ]]; then  # the run left the old folder, empty
    rmdir "$R/photos"
    mv "$R/photos-旅行" "$R/photos"
  fi
  [[ -d "$R/photos" ]] || { echo "rename_bench.sh: the drive lost its folder" >&2; exit 1; }
  cp "$S/bench.ini" "$S/.bench.ini.records" "$P/"
  rm -rf "$R/.Trash-$(id -u)" "$XDG_DATA_HOME/Trash"
}
for ((i = 0; i <= runs; ++i)); do  # round 0 warms the cache and is not counted
  restore
  a=$(date +%s%N); find "$L" "$R" >/dev/null; b=$(date +%s%N)
  ((i)) && seconds "$a" "$b" >>"$work/find.times"
  a=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/kib" "$cli" --profile-dir "$P" bench </dev/null >"$work/still.out"
  b=$(date +%s%N)
  ((i)) && { seconds "$a" "$b" >>"$work/still.times"; cat "$work/kib" >>"$work/still.kib"; }
  # Decision lines start with their path; the completion and summary lines with blanks.
  if grep -qv '^  ' "$work/still.out"; then echo "rename_bench.sh: the no-change run did something" >&2; exit 1; fi
  mv "$L/photos" "$L/photos-旅行"
  a=$(date +%s%N)
  "$cli" --profile-dir "$P" bench </dev/null >"$work/rename.out"
  b=$(date +%s%N)
  ((i)) && seconds "$a" "$b" >>"$work/rename.times"
  renamed=$(grep -c '名前を変更' "$work/rename.out" || true)
  [[ $renamed -eq 1000 ]] || { echo "rename_bench.sh: $renamed renames" >&2; exit 1; }
  trashed=0
  [[ -d "$R/.Trash-$(id -u)/files" ]] && trashed=$(find "$R/.Trash-$(id -u)/files" -type f | wc -l)
  [[ $trashed -eq 0 ]] || { echo "rename_bench.sh: $trashed files in the drive's Trash" >&2; exit 1; }
done

mf=$(median "$work/find.times")
ms=$(median "$work/still.times")
mr=$(median "$work/rename.times")
mk=$(median "$work/still.kib")
echo "== $runs rounds over $files + 1,000 files a side; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "   find (s):      $(tr '\n' ' ' <"$work/find.times")"
echo "   no-change (s): $(tr '\n' ' ' <"$work/still.times")"
echo "   rename (s):    $(tr '\n' ' ' <"$work/rename.times")"
printf '   no-change / find        %7.3f (target: at most 0.6)\n' "$(echo "scale=4; $ms / $mf" | bc)"
printf '   no-change peak memory   %7.1f MiB\n' "$(echo "scale=2; $mk / 1024" | bc)"
printf '   rename / no-change      %7.3f (target: at most 1.2), 0 entries in the Trash\n' \
  "$(echo "scale=4; $mr / $ms" | bc)"
