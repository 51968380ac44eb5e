#!/usr/bin/env bash
# The first run (every file to an empty drive folder) against `rsync -a` and `cp -a`, the
# no-change run against `find` over both trees, and the peak memory of each, measured
# side by side in one run on deterministic trees, with the machine's load beside every
# figure. Prints a Markdown table of medians and ratios (and writes it with --out).
#
# usage: bench/first_copy_bench.sh [options]
#   --sizes "A B"      tree sizes on the work folder's file system (default
#                      "10000 100000 1000000"; "" for none)
#   --fuse-sizes "A"   tree sizes for the first run onto an exFAT image mounted through
#                      FUSE (exfat-fuse; default "10000 100000"; "" for none). Needs root,
#                      losetup, mkfs.exfat and /dev/fuse: left out with the reason otherwise
#   --runs N           timed rounds per scenario (default 3)
#   --before CLI       also a tessarine-cli built elsewhere (the code before a change),
#                      in the same rounds
#   --no-build         use build-bench/ as it is
#   --work DIR         where the trees go (default: a new folder under ${TMPDIR:-/tmp})
#   --keep             keep the work folder afterwards
#   --out FILE         also write the table to FILE
#   --doc              put the table in docs/performance.md, in place of the section
#                      "## First copy, no change and memory" there (bench/run.sh keeps it)
#
# Each command runs once per round in turn, after its scenario's restore step (target
# and profile removed, `sync`; on exFAT the image made afresh), so that the noise of the
# shared machine falls on all alike. One untimed first run comes before each group and
# is checked: the drive folder holds every file with its size and time.
set -euo pipefail
trap 'echo "first_copy_bench.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here=$(cd "$(dirname "$0")" && pwd)
doc_heading="## First copy, no change and memory"
repo=$(cd "$here/.." && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"

sizes="10000 100000 1000000"
fuse_sizes="10000 100000"
runs=3
before=""
build=1
work=""
keep=0
out=""
doc=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sizes) sizes="$2"; shift ;;
    --fuse-sizes) fuse_sizes="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --before) before="$2"; shift ;;
    --no-build) build=0 ;;
    --work) work="$2"; shift ;;
    --keep) keep=1 ;;
    --out) out="$2"; shift ;;
    --doc) doc=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "first_copy_bench.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

bld="$repo/build-bench"  # the preset "bench"
if [[ $build -eq 1 ]]; then
  log "Release build in build-bench/"
  (cd "$repo" && cmake --preset bench -DTESS_BUILD_GUI=OFF >/dev/null)
  (cd "$repo" && cmake --build --preset bench -j"${TESS_JOBS:-4}" --target tessarine-cli make_tree)
fi
cli="$bld/bin/tessarine-cli"
mt="$bld/bin/make_tree"
for t in "$cli" "$mt" ${before:+"$before"}; do
  [[ -x "$t" ]] || { echo "first_copy_bench.sh: $t is missing" >&2; exit 1; }
done

setup_work tess-first

fuse_reason=""
if [[ -n "$fuse_sizes" ]]; then
  for t in losetup mkfs.exfat mount.exfat-fuse fusermount; do
    command -v "$t" >/dev/null || fuse_reason="$t is missing"
  done
  [[ -z "$fuse_reason" && $(id -u) -ne 0 ]] && fuse_reason="losetup needs root"
  [[ -z "$fuse_reason" && ! -c /dev/fuse ]] && fuse_reason="/dev/fuse is missing"
  [[ -n "$fuse_reason" ]] && echo "first_copy_bench.sh: leaving out exFAT: $fuse_reason" >&2
fi

tess() { echo "$1 --profile-dir $2 $3 bench </dev/null >/dev/null"; }

# first_run LABEL N SRC TGT PREP: the first run and its peers into TGT, made empty by PREP.
first_run() {
  local label=$1 n=$2 src=$3 tgt=$4 prep=$5 prof="$work/first.profile"
  prep="$prep && rm -rf $prof && mkdir -p $prof && sync"
  local cmds=("first.$label.tess.$n" "$(tess "$cli" "$prof" "--local $src --removable $tgt")"
              "first.$label.rsync.$n" "rsync -a $src/ $tgt/"
              "first.$label.cp.$n" "cp -a $src/. $tgt/")
  [[ -n "$before" ]] && cmds+=("first.$label.before.$n" "$(tess "$before" "$prof" "--local $src --removable $tgt")")
  once "$prep" "${cmds[1]}"
  same_files "$src" "$tgt" "first run"
  group "$prep" 0 "${cmds[@]}"
}

all_sizes=$(printf '%s\n' $sizes $fuse_sizes | sort -nu | tr '\n' ' ')
for n in $all_sizes; do
  src="$work/src$n"
  log "tree of $n files in 2000 folders"
  "$mt" create "$src" --files "$n" --folders 2000 --seed 1
  if [[ " $sizes " == *" $n "* ]]; then
    tgt="$work/first$n"
    first_run ext4 "$n" "$src" "$tgt" "rm -rf $tgt && mkdir -p $tgt"
    rm -rf "$tgt"

    # No change over the trees in step, stamped by a first run.
    R="$work/R$n"; P="$work/P$n"
    mkdir -p "$P"
    once "" "$(tess "$cli" "$P" "--local $src --removable $R")"
    cmds=(same.find.$n "find $src $R -type f -printf '%T@\n' >/dev/null"
          same.tess.$n "$(tess "$cli" "$P" "")")
    [[ -n "$before" ]] && cmds+=(same.before.$n "$(tess "$before" "$P" "")")
    group "" 1 "${cmds[@]}"
    rm -rf "$R" "$P"
  fi

  if [[ -z "$fuse_reason" && " $fuse_sizes " == *" $n "* ]]; then
    img="$work/exfat.img"; fuse_mnt="$work/exfat"
    # 4 KiB clusters: every small file takes one; room for the tree twice over.
    truncate -s $(( n * 4096 * 2 + 268435456 )) "$img"
    mkdir -p "$fuse_mnt"
    loop_dev=$(losetup -f --show "$img")
    fresh="{ fusermount -u $fuse_mnt 2>/dev/null || true; } && mkfs.exfat -c 4K $loop_dev >/dev/null && mount.exfat-fuse $loop_dev $fuse_mnt >/dev/null 2>&1"
    first_run exfat "$n" "$src" "$fuse_mnt" "$fresh"
    unmount_fuse
    rm -f "$img"
  fi
  rm -rf "$src"
done

# ---- the table ----
fmt_load() { echo "${load[$1]:-–}"; }
rows=()
# add LABEL N COMMAND ID [REF]: a row for ID, with the ratio Tessarine / ID when REF (the
# Tessarine figure) is given.
add() {
  local label=$1 n=$2 what=$3 id=$4 ref=${5:-} r="–"
  [[ -n "${median[$id]:-}" ]] || return 0
  [[ -n "$ref" && -n "${median[$ref]:-}" ]] && r="$(ratio "${median[$ref]}" "${median[$id]}")"
  rows+=("| $label | $n | $what | $(fmt_s "${median[$id]}") | $r | $(fmt_m "${rss[$id]}") | $(fmt_load "$id") |")
}
for n in $all_sizes; do
  for fs in ext4 exfat; do
    t=first.$fs.tess.$n
    label="first run, $([[ $fs == ext4 ]] && df --output=fstype "$work" | tail -1 || echo "exFAT through FUSE")"
    add "$label" "$n" "tessarine-cli" "$t"
    add "$label" "$n" "rsync -a" "first.$fs.rsync.$n" "$t"
    add "$label" "$n" "cp -a" "first.$fs.cp.$n" "$t"
    add "$label" "$n" "tessarine-cli before" "first.$fs.before.$n" "$t"
  done
  add "no change" "$n" "tessarine-cli" "same.tess.$n"
  add "no change" "$n" "find over both trees" "same.find.$n" "same.tess.$n"
  add "no change" "$n" "tessarine-cli before" "same.before.$n" "same.tess.$n"
done

# The goals, each against the figures of this run.
check() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l) ? "met" : "**NOT met**" }'; }
targets=()
target() {  # target WHAT LIMIT VALUE
  targets+=("| $1 | ≤ $2 | $3 | $(check "$3" "$2") |")
}
m() { echo "${median[$1]:-}"; }
for n in $all_sizes; do
  for fs in ext4 exfat; do
    [[ -n "$(m first.$fs.tess.$n)" ]] || continue
    fsname=$([[ $fs == ext4 ]] && df --output=fstype "$work" | tail -1 || echo "exFAT")
    target "first run / rsync -a, $fsname ($n)" 1.0 "$(ratio "$(m first.$fs.tess.$n)" "$(m first.$fs.rsync.$n)")"
    [[ $fs == ext4 && $n -eq 100000 ]] &&
      target "first run / cp -a, $fsname ($n)" 1.15 "$(ratio "$(m first.$fs.tess.$n)" "$(m first.$fs.cp.$n)")"
  done
  [[ -n "$(m same.tess.$n)" ]] || continue
  target "no change / find ($n)" 0.6 "$(ratio "$(m same.tess.$n)" "$(m same.find.$n)")"
  case $n in
    100000) target "no change, peak MiB ($n)" 24 "$(fmt_m "${rss[same.tess.$n]}")" ;;
    1000000) target "no change, peak MiB ($n)" 160 "$(fmt_m "${rss[same.tess.$n]}")" ;;
  esac
done

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
table=$(
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores, $cpu; commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown); rounds per scenario: $runs.${fuse_reason:+ exFAT left out: $fuse_reason.}"
  echo
  echo "| Run | Files | Command | Median | Tessarine / this | Max RSS (MiB) | Load (1 min) |"
  echo "|---|---:|---|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
  if [[ ${#targets[@]} -gt 0 ]]; then
    echo
    echo "| Goal | Limit | Measured | |"
    echo "|---|---|---:|---|"
    printf '%s\n' "${targets[@]}"
  fi
)
echo
echo "$table"
if [[ -n "$out" ]]; then
  echo "$table" >"$out"
  echo "written: $out" >&2
fi
if [[ $doc -eq 1 ]]; then
  perf="$repo/docs/performance.md"
  section="$work/section.md"
  {
    echo "$doc_heading"
    echo
    echo "\`bench/first_copy_bench.sh\`: the first run (every file to an empty drive folder) beside"
    echo "\`rsync -a\` and \`cp -a\`, the no-change run beside \`find\` over both trees, and the peak"
    echo "memory of each; medians of the rounds, ratios \"Tessarine / this\" from the same run, and"
    echo "the machine's 1-minute load average (median over the rounds) beside every figure."
    echo
    echo "$table"
    echo
  } >"$section"
  # The section replaced, or put before the notes on how the figures are made.
  awk -v head="$doc_heading" -v file="$section" '
    function put() { while ((getline line < file) > 0) print line; done = 1 }
    $0 == head { put(); skip = 1; next }
    skip && /^## / { skip = 0 }
    skip { next }
    !done && /^## How the figures are made/ { put() }
    { print }
    END { if (!done) put() }' "$perf" >"$perf.new"
  mv "$perf.new" "$perf"
  echo "written: $perf" >&2
fi
