#!/usr/bin/env bash
# The copy over an existing file, the two ways it could go: a new file renamed over the
# target (what the copy does) and the target rewritten in place, on the local disk (the
# temporary folder's file system) and on an exFAT drive image mounted through exfat-fuse
# on a loop device, as a USB stick is. Prints the medians of replace_bench for each.
# The exFAT half needs root (loop device, mount) and is left out with the reason otherwise.
#
# usage: bench/copy_path_bench.sh [--files N] [--size BYTES] [--rounds N] [--no-build]
#   --files N      files replaced a round (default 2000)
#   --size BYTES   size of each (default 4096)
#   --rounds N     timed rounds of each way (default 7), taken in turns
#   --no-build     use build-bench/ as it is
set -euo pipefail
trap 'echo "copy_path_bench.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
files=2000
size=4096
rounds=7
build=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --files) files="$2"; shift ;;
    --size) size="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    --no-build) build=0 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "copy_path_bench.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
log() { printf '\033[1m== %s\033[0m\n' "$*" >&2; }

bld="$repo/build-bench"
if [[ $build -eq 1 ]]; then
  log "Release build in build-bench/"
  cmake -S "$repo" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESS_BUILD_TESTS=OFF \
    -DTESS_BUILD_BENCH=ON -DTESS_BUILD_GUI=OFF >/dev/null
  cmake --build "$bld" -j"$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target replace_bench
fi
rb="$bld/bin/replace_bench"
[[ -x "$rb" ]] || { echo "copy_path_bench.sh: $rb is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tess-copy-bench.XXXXXX")
img="$work/drive.img"; mnt="$work/mnt"; loop=""
mkdir -p "$mnt" "$work/local"
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  for _ in $(seq 50); do pgrep -f "exfat-fuse $loop $mnt" >/dev/null || break; sleep 0.1; done
  [[ -n "$loop" ]] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
log "local disk ($(stat -f -c %T "$work/local"))"
"$rb" "$work/local" --files "$files" --size "$size" --rounds "$rounds"

if [[ $(id -u) -ne 0 ]]; then
  echo "exFAT: left out, needs root for the loop device and the mount"
elif ! command -v mount.exfat-fuse >/dev/null || ! command -v mkfs.exfat >/dev/null; then
  echo "exFAT: left out, exfat-fuse or exfatprogs is not installed (scripts/install-deps.sh bench)"
else
  log "exFAT image of 256 MiB on a loop device, mounted through exfat-fuse"
  truncate -s 256M "$img"
  mkfs.exfat "$img" >/dev/null
  loop=$(losetup --find --show "$img")
  mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1
  mountpoint -q "$mnt" || { echo "copy_path_bench.sh: the image did not mount" >&2; exit 1; }
  "$rb" "$mnt" --files "$files" --size "$size" --rounds "$rounds"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
