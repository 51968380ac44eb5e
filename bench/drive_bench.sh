#!/usr/bin/env bash
# Tessarine with the removable root on an exFAT drive image mounted through exfat-fuse
# on a loop device, as a USB stick is: the first run and the no-change run over a tree of
# 10,000 files, beside rsync -a to the same mount and find over both trees, measured in
# turns in one run. Prints medians and ratios. Needs root (loop device, mount).
#
# usage: bench/drive_bench.sh [--files N] [--runs N] [--no-install] [--no-build]
#   --files N      files in the tree (default 10000, in 2000 folders)
#   --runs N       timed rounds (default 5); each round runs every command once
#   --no-install   do not call scripts/install-deps.sh bench
#   --no-build     use build-bench/ as it is
set -euo pipefail
trap 'echo "drive_bench.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
files=10000
runs=5
install=1
build=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --files) files="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --no-install) install=0 ;;
    --no-build) build=0 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "drive_bench.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[[ $(id -u) -eq 0 ]] || { echo "drive_bench.sh: needs root for the loop device and the mount" >&2; exit 2; }
log() { printf '\033[1m== %s\033[0m\n' "$*" >&2; }

if [[ $install -eq 1 ]]; then
  log "installing rsync, exfatprogs, exfat-fuse and the build tools"
  "$repo/scripts/install-deps.sh" bench
fi
bld="$repo/build-bench"
if [[ $build -eq 1 ]]; then
  log "Release build in build-bench/"
  cmake -S "$repo" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESS_BUILD_TESTS=OFF \
    -DTESS_BUILD_BENCH=ON -DTESS_BUILD_GUI=OFF >/dev/null
  cmake --build "$bld" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target tessarine-cli make_tree
fi
cli="$bld/bin/tessarine-cli"
mt="$bld/bin/make_tree"
for t in "$cli" "$mt"; do [[ -x "$t" ]] || { echo "drive_bench.sh: $t is missing" >&2; exit 1; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/tess-drive-bench.XXXXXX")
img="$work/drive.img"; mnt="$work/mnt"; loop=""; res="$work/results"
mkdir -p "$mnt" "$res"
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  # The driver writes what it holds when unmounted; the loop device goes after it.
  for _ in $(seq 50); do pgrep -f "exfat-fuse $loop $mnt" >/dev/null || break; sleep 0.1; done
  [[ -n "$loop" ]] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

log "exFAT image of 512 MiB on a loop device, mounted through exfat-fuse"
truncate -s 512M "$img"
mkfs.exfat "$img" >/dev/null
loop=$(losetup --find --show "$img")
mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1
mountpoint -q "$mnt" || { echo "drive_bench.sh: the image did not mount" >&2; exit 1; }

log "tree of $files files in 2000 folders"
src="$work/src"
"$mt" create "$src" --files "$files" --folders 2000 --seed 1

declare -A median
# group "PREPARE" WARMUP ID COMMAND [ID COMMAND ...]: the commands in turns, round by
# round, each after PREPARE; sets median[ID] in seconds.
group() {
  local prep=$1 warm=$2
  shift 2
  local ids=() cmds=() k round i j t0 t1
  while [[ $# -gt 0 ]]; do ids+=("$1"); cmds+=("$2"); shift 2; done
  k=${#ids[@]}
  log "${ids[*]}"
  for ((i = 0; i < k; i++)); do : >"$res/${ids[$i]}.times"; done
  for ((round = 0; round < warm + runs; round++)); do
    for ((j = 0; j < k; j++)); do
      i=$(( (round + j) % k ))
      [[ -n "$prep" ]] && bash -c "$prep"
      t0=$(date +%s%N)
      bash -c "${cmds[$i]}" || { echo "drive_bench.sh: ${ids[$i]} failed" >&2; exit 1; }
      t1=$(date +%s%N)
      [[ $round -ge $warm ]] && echo $(( t1 - t0 )) >>"$res/${ids[$i]}.times"
    done
  done
  for ((i = 0; i < k; i++)); do
    median[${ids[$i]}]=$(sort -n "$res/${ids[$i]}.times" | awk '{ v[NR] = $1 } END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m / 1e9 }')
  done
}
tess() { echo "$cli --profile-dir $1 $2 bench </dev/null >/dev/null"; }
count() { find "$1" -type f -not -name '.*' | wc -l; }

# ---- first run onto the empty drive folder ----
tgt="$mnt/first"; prof="$work/first.profile"
prep="rm -rf $tgt $prof && mkdir -p $tgt $prof && sync"
bash -c "$prep"; bash -c "$(tess "$prof" "--local $src --removable $tgt")"
[[ $(count "$tgt") -eq $files ]] || { echo "drive_bench.sh: the first run copied $(count "$tgt") files" >&2; exit 1; }
group "$prep" 0 \
  first.tess "$(tess "$prof" "--local $src --removable $tgt")" \
  first.rsync "rsync -a $src/ $tgt/" \
  first.rsyncsync "rsync -a $src/ $tgt/ && sync -f $tgt"
rm -rf "$tgt" "$prof"

# ---- no change over stamped trees in step ----
L="$work/L"; R="$mnt/R"; P="$work/P"
cp -a "$src" "$L"; mkdir -p "$P"
bash -c "$(tess "$P" "--local $L --removable $R")"
# A run with nothing to do writes its summary and its completion line, nothing else.
lines=$($cli --profile-dir "$P" bench </dev/null | grep -cv '^  *\(変更はありませんでした\|同期完了!!\)' || true)
[[ $lines -eq 0 ]] || { echo "drive_bench.sh: the no-change run wrote $lines decision lines" >&2; exit 1; }
group "" 1 \
  same.find "find $L $R -type f -printf '%T@\n' >/dev/null" \
  same.tess "$(tess "$P" "")" \
  same.rsync "rsync -a --dry-run $L/ $R/"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "exFAT (exfat-fuse on a loop device), $files files, medians of $runs runs, $(nproc) cores"
printf '%-34s %9s\n' "command" "median s"
for id in first.tess first.rsync first.rsyncsync same.find same.tess same.rsync; do
  printf '%-34s %9s\n' "$id" "${median[$id]}"
done
echo
r1=$(ratio "${median[first.tess]}" "${median[first.rsync]}")
r2=$(ratio "${median[first.tess]}" "${median[first.rsyncsync]}")
r3=$(ratio "${median[same.tess]}" "${median[same.find]}")
r4=$(ratio "${median[same.tess]}" "${median[same.rsync]}")
echo "first run / rsync -a:               $r1  (goal ≤ 1.3)"
echo "first run / (rsync -a; sync -f):    $r2  (the same final flush)"
echo "no change / find over both trees:   $r3"
echo "no change / rsync -a --dry-run:     $r4"
