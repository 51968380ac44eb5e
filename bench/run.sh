#!/usr/bin/env bash
# Benchmarks of Tessarine against its peers (unison, rsync, cp) and the file-system floor
# (find), measured side by side on the same deterministic trees in one run. Prints a table
# of medians, ratios and peak memory and writes it, with the machine, to
# docs/performance.md.
#
# usage: bench/run.sh [options]
#   --quick         10,000 files only, 3 runs per command (a few minutes)
#   --sizes "A B"   tree sizes in files (default "10000 100000"); the smallest is the base
#                   size for the change and window scenarios, the largest the growth size
#   --runs N        timed rounds (default 5, and 3 above 20,000 files; --quick 3); in each
#                   round every command of a scenario runs once, after the scenario's
#                   restore step
#   --large         also the first run over 4 files of 256 MiB (copy throughput)
#   --no-gui        leave out the window scenario (and the Qt build)
#   --no-install    do not call scripts/install-deps.sh bench
#   --no-build      use build-bench/ as it is
#   --work DIR      where the trees go (default: a new folder under ${TMPDIR:-/tmp});
#                   its file system is the one measured
#   --keep          keep the work folder afterwards
#   --out FILE      the report (default docs/performance.md); --no-doc writes none; the
#                   table of the report it replaces is kept in it as the previous run
#   --before REV    also measure tessarine-cli built from git revision REV (the code
#                   before a change) in scenarios 1 and 2, in the same rounds
#   --fuse          also scenario 1 with the removable root on an exFAT image mounted
#                   through FUSE (root, losetup, mkfs.exfat and mount.exfat-fuse needed)
#
# Scenarios, each with tessarine-cli and its references:
#   1 no change: trees in step and stamped; find floor, unison -batch (archive built),
#     rsync -a --dry-run; tessarine-cli with one listing thread (TESS_LIST_THREADS=1);
#     and, on 4 or more cores, tessarine-cli and find held to 2 cores (taskset -c 0,1)
#   1f the same with the removable root on exFAT through FUSE (--fuse)
#   2 first run: every file copied to an empty removable root; rsync -a, cp -a (target
#     removed and dirty pages written back before each run)
#   3 changes: 1% changed on each side and 1% new on each side, from the same in-step
#     state restored before each run; unison -batch
#   4 window: the first run of 2 inside frmTessarine on the offscreen platform; the CLI
#   5 growth: 1 and 2 at the largest size over the smallest
set -euo pipefail
trap 'echo "run.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"

sizes="10000 100000"
runs=""
quick=0
large=0
gui=1
install=1
build=1
work=""
keep=0
out="$repo/docs/performance.md"
before=""
fuse=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) quick=1; sizes="10000" ;;
    --sizes) sizes="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --large) large=1 ;;
    --no-gui) gui=0 ;;
    --no-install) install=0 ;;
    --no-build) build=0 ;;
    --work) work="$2"; shift ;;
    --keep) keep=1 ;;
    --out) out="$2"; shift ;;
    --no-doc) out="" ;;
    --before) before="$2"; shift ;;
    --fuse) fuse=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
runs_given=$runs
[[ -z "$runs" ]] && { [[ $quick -eq 1 ]] && runs=3 || runs=5; }
base_runs=$runs
read -r -a size_list <<<"$(tr ' ' '\n' <<<"$sizes" | sort -n | tr '\n' ' ')"
base=${size_list[0]}
top=${size_list[${#size_list[@]}-1]}


# ---- peers and build ----
if [[ $install -eq 1 ]]; then
  log "installing the peers and the build tools"
  "$repo/scripts/install-deps.sh" bench
fi
bld="$repo/build-bench"  # the preset "bench"
jobs=${TESS_JOBS:-8}
if [[ $build -eq 1 ]]; then
  log "Release build in build-bench/"
  gui_opt=OFF; [[ $gui -eq 1 ]] && gui_opt=ON
  (cd "$repo" && cmake --preset bench -DTESS_BUILD_GUI=$gui_opt >/dev/null)
  (cd "$repo" && cmake --build --preset bench -j"$jobs" --target tessarine-cli make_tree)
  if [[ $gui -eq 1 ]] && ! (cd "$repo" && cmake --build --preset bench -j"$jobs" --target window_bench); then
    echo "run.sh: the window bench does not build: leaving out the window scenario" >&2
    gui=0
  fi
fi
cli="$bld/bin/tessarine-cli"
mt="$bld/bin/make_tree"
wb="$bld/bin/window_bench"
# The earlier code, built the same way from its own sources, after the work folder exists.
build_before() {
  [[ -n "$before" ]] || return 0
  local src="$work/before-src"
  log "Release build of $before"
  mkdir -p "$src"
  git -C "$repo" archive "$before" | tar -x -C "$src"
  # Flags, not a preset: the earlier revision may predate CMakePresets.json.
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESS_BUILD_TESTS=OFF \
    -DTESS_BUILD_GUI=OFF >/dev/null
  cmake --build "$src/build" -j"$jobs" --target tessarine-cli >/dev/null
  cli_before="$src/build/bin/tessarine-cli"
  before_rev=$(git -C "$repo" rev-parse --short "$before")
}
for t in "$cli" "$mt"; do [[ -x "$t" ]] || { echo "run.sh: $t is missing" >&2; exit 1; }; done
if [[ $gui -eq 1 && ! -x "$wb" ]]; then
  echo "run.sh: $wb is missing (no Qt build?): leaving out the window scenario" >&2
  gui=0
fi

# ---- work folder ----
setup_work tess-bench
# The window writes its per-user setting and wants a runtime folder: keep both in here.
export XDG_CONFIG_HOME="$work/xdg-config" XDG_RUNTIME_DIR="$work/xdg-runtime"
mkdir -p "$XDG_CONFIG_HOME" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
build_before
started=$(date +%s)
two_cores=0
[[ $(nproc) -ge 4 ]] && command -v taskset >/dev/null && two_cores=1
if [[ $fuse -eq 1 ]]; then
  for t in losetup mkfs.exfat mount.exfat-fuse fusermount; do
    command -v "$t" >/dev/null || { echo "run.sh: --fuse needs $t: leaving out 1f" >&2; fuse=0; }
  done
  [[ $(id -u) -eq 0 ]] || { echo "run.sh: --fuse needs root (losetup): leaving out 1f" >&2; fuse=0; }
fi


unison_cmd() {  # unison_cmd HOME L R
  echo "env HOME=$1 UNISONLOCALHOSTNAME=tessbench unison $2 $3 -batch -times -log=false -silent"
}
tess() { echo "$cli --profile-dir $1 $2 bench </dev/null >/dev/null"; }
tess_before() { echo "$cli_before --profile-dir $1 $2 bench </dev/null >/dev/null"; }
tess1() { echo "env TESS_LIST_THREADS=1 $(tess "$@")"; }

for n in "${size_list[@]}"; do
  runs=$base_runs
  [[ -z "$runs_given" && $n -gt 20000 ]] && runs=3
  src="$work/src$n"
  log "tree of $n files in 2000 folders"
  "$mt" create "$src" --files "$n" --folders 2000 --seed 1

  # ---- 2: first run to an empty removable root ----
  tgt="$work/first$n"; prof="$work/first$n.profile"
  prep="rm -rf $tgt $prof && mkdir -p $tgt $prof && sync"
  cmd_tess=$(tess "$prof" "--local $src --removable $tgt")
  once "$prep" "$cmd_tess"
  same_files "$src" "$tgt" "first run"
  grep -q . "$prof/bench.ini" || { echo "run.sh: no profile written" >&2; exit 1; }
  cmds=(first.tess.$n "$cmd_tess"
        first.rsync.$n "rsync -a $src/ $tgt/"
        first.rsyncsync.$n "rsync -a $src/ $tgt/ && sync -f $tgt"
        first.cp.$n "cp -a $src/. $tgt/")
  [[ -n "$before" ]] && cmds+=(first.before.$n "$(tess_before "$prof" "--local $src --removable $tgt")")
  if [[ $gui -eq 1 && ( $n -eq $base || $n -eq $top ) ]]; then
    cmd_win="QT_QPA_PLATFORM=offscreen $wb --program-dir $prof --local $src --removable $tgt --profile bench >$res/window.$n.out 2>&1"
    once "$prep" "$cmd_win"
    same_files "$src" "$tgt" "window run"
    cmds+=(first.window.$n "$cmd_win")
  fi
  group "$prep" 0 "${cmds[@]}"
  rm -rf "$tgt" "$prof"

  # ---- 1: no change over stamped trees in step ----
  L="$work/L$n"; R="$work/R$n"; P="$work/P$n"; U="$work/U$n"
  cp -a "$src" "$L"
  mkdir -p "$P" "$U"
  bash -c "$(tess "$P" "--local $L --removable $R")"
  $(unison_cmd "$U" "$L" "$R") >/dev/null 2>&1  # builds the archive; the trees are in step
  same_files "$L" "$R" "in-step state"
  cmds=(same.find.$n "find $L $R -type f -printf '%T@\n' >/dev/null"
        same.tess.$n "$(tess "$P" "")"
        same.unison.$n "$(unison_cmd "$U" "$L" "$R")"
        same.rsync.$n "rsync -a --dry-run $L/ $R/"
        same.tess1.$n "$(tess1 "$P" "")")
  [[ -n "$before" ]] && cmds+=(same.before.$n "$(tess_before "$P" "")")
  if [[ $two_cores -eq 1 ]]; then
    cmds+=(same.find2c.$n "taskset -c 0,1 find $L $R -type f -printf '%T@\n' >/dev/null"
           same.tess2c.$n "taskset -c 0,1 $(tess "$P" "")")
    [[ -n "$before" ]] && cmds+=(same.before2c.$n "taskset -c 0,1 $(tess_before "$P" "")")
  fi
  group "" 1 "${cmds[@]}"

  # ---- 1f: no change with the removable root on exFAT through FUSE ----
  if [[ $fuse -eq 1 ]]; then
    img="$work/exfat$n.img"; fuse_mnt="$work/exfat$n"; FP="$work/FP$n"
    # 4 KiB clusters: every small file takes one; room for the tree twice over.
    truncate -s $(( n * 4096 * 3 + 268435456 )) "$img"
    mkfs.exfat -c 4K "$img" >/dev/null
    loop_dev=$(losetup -f --show "$img")
    mkdir -p "$fuse_mnt" "$FP"
    mount.exfat-fuse "$loop_dev" "$fuse_mnt" >/dev/null 2>&1
    log "exFAT through FUSE: first run of $n files (untimed)"
    bash -c "$(tess "$FP" "--local $L --removable $fuse_mnt/R")"
    same_files "$L" "$fuse_mnt/R" "exFAT in-step state"
    cmds=(fuse.find.$n "find $L $fuse_mnt/R -type f -printf '%T@\n' >/dev/null"
          fuse.tess.$n "$(tess "$FP" "")"
          fuse.tess1.$n "$(tess1 "$FP" "")")
    [[ -n "$before" ]] && cmds+=(fuse.before.$n "$(tess_before "$FP" "")")
    group "" 1 "${cmds[@]}"
    unmount_fuse
    rm -rf "$img" "$work/exfat$n" "$FP"
  fi

  # ---- 3: 1% changed on each side, 1% new on each side ----
  if [[ $n -eq $base ]]; then
    for d in L R P U; do cp -a "${!d}" "${!d}.snap"; done
    # The changed files must be later than the stamps by more than the 2 s slack.
    mtime=$(( $(date +%s) + 3 )); sleep 4
    restore="rsync -a --delete $L.snap/ $L/ && rsync -a --delete $R.snap/ $R/ && rm -rf $P $U && cp -a $P.snap $P && cp -a $U.snap $U"
    prep="$restore && $mt mutate $L $R --percent 1 --seed 7 --mtime $mtime && sync"
    once "$prep" "$(tess "$P" "")"
    same_content "$L" "$R" "change run"
    bash -c "$prep"
    lines=$($cli --profile-dir "$P" bench </dev/null | wc -l)
    echo "   $lines log lines for $n files" >&2
    once "$prep" "$(unison_cmd "$U" "$L" "$R")"
    same_content "$L" "$R" "unison change run"
    group "$prep" 0 change.tess.$n "$(tess "$P" "")" change.unison.$n "$(unison_cmd "$U" "$L" "$R")"
    rm -rf "$L.snap" "$R.snap" "$P.snap" "$U.snap"
  fi
  rm -rf "$L" "$R" "$P" "$U" "$src"
done

if [[ $large -eq 1 ]]; then
  src="$work/large"; tgt="$work/large.tgt"; prof="$work/large.profile"
  log "tree of 4 files of 256 MiB"
  "$mt" create "$src" --files 0 --folders 1 --large 4 --large-mib 256 --seed 3
  prep="rm -rf $tgt $prof && mkdir -p $tgt $prof && sync"
  once "$prep" "$(tess "$prof" "--local $src --removable $tgt")"
  same_files "$src" "$tgt" "large first run"
  group "$prep" 0 first.tess.large "$(tess "$prof" "--local $src --removable $tgt")" \
    first.rsync.large "rsync -a $src/ $tgt/" \
    first.rsyncsync.large "rsync -a $src/ $tgt/ && sync -f $tgt" \
    first.cp.large "cp -a $src/. $tgt/"
  rm -rf "$src" "$tgt" "$prof"
fi
elapsed=$(( $(date +%s) - started ))

# ---- the report ----
# check VALUE OP LIMIT -> "met" / "NOT met"
check() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? v <= l : (op == ">=") ? v >= l : v < l; print ok ? "met" : "**NOT met**" }'; }

rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }
# row for measurement ID against reference REF: label, median, ratio tess/ref, RSS
add() {
  local label=$1 id=$2 ref=${3:-} r="–"
  [[ -n "${median[$id]:-}" ]] || return 0
  [[ -n "$ref" && -n "${median[$ref]:-}" ]] && r="$(ratio "${median[$ref]}" "${median[$id]}")"
  row "$label" "$4" "$(fmt_s "${median[$id]}")" "$r" "$(fmt_m "${rss[$id]}")" "${5:-}"
}

targets=()
target() { targets+=("| $1 | $2 | $3 | $4 |"); }

for n in "${size_list[@]}"; do
  t=same.tess.$n
  add "1 no change" same.tess.$n "" "$n" "tessarine-cli"
  add "1 no change" same.find.$n $t "$n" "find floor"
  add "1 no change" same.unison.$n $t "$n" "unison -batch"
  add "1 no change" same.rsync.$n $t "$n" "rsync -a --dry-run"
  add "1 no change" same.tess1.$n $t "$n" "tessarine-cli, one listing thread"
  add "1 no change" same.before.$n $t "$n" "tessarine-cli before (${before_rev:-})"
  add "1 no change, 2 cores" same.tess2c.$n "" "$n" "tessarine-cli"
  add "1 no change, 2 cores" same.find2c.$n same.tess2c.$n "$n" "find floor"
  add "1 no change, 2 cores" same.before2c.$n same.tess2c.$n "$n" "tessarine-cli before (${before_rev:-})"
  add "1f exFAT, FUSE" fuse.tess.$n "" "$n" "tessarine-cli"
  add "1f exFAT, FUSE" fuse.find.$n fuse.tess.$n "$n" "find floor"
  add "1f exFAT, FUSE" fuse.tess1.$n fuse.tess.$n "$n" "tessarine-cli, one listing thread"
  add "1f exFAT, FUSE" fuse.before.$n fuse.tess.$n "$n" "tessarine-cli before (${before_rev:-})"
done
for n in "${size_list[@]}" large; do
  t=first.tess.$n
  add "2 first run" first.tess.$n "" "$n" "tessarine-cli"
  add "2 first run" first.rsync.$n $t "$n" "rsync -a"
  add "2 first run" first.rsyncsync.$n $t "$n" "rsync -a; sync -f (same flush)"
  add "2 first run" first.cp.$n $t "$n" "cp -a"
  add "2 first run" first.before.$n $t "$n" "tessarine-cli before (${before_rev:-})"
done
add "3 changes" change.tess.$base "" "$base" "tessarine-cli"
add "3 changes" change.unison.$base change.tess.$base "$base" "unison -batch"
for n in "${size_list[@]}"; do
  add "4 window" first.window.$n "" "$n" "frmTessarine, offscreen"
  [[ -n "${median[first.window.$n]:-}" ]] && add "4 window" first.tess.$n first.window.$n "$n" "tessarine-cli"
done

m() { echo "${median[$1]:-}"; }
for n in "${size_list[@]}"; do
  [[ -n "$(m same.tess.$n)" ]] || continue
  v=$(ratio "$(m same.tess.$n)" "$(m same.find.$n)")
  lim=0.6; [[ $(nproc) -lt 4 ]] && lim=1.0
  target "1: CLI / find floor, $(nproc) cores ($n)" "≤ $lim" "$v" "$(check "$v" "<=" $lim)"
  if [[ -n "$(m same.tess2c.$n)" ]]; then
    v=$(ratio "$(m same.tess2c.$n)" "$(m same.find2c.$n)")
    target "1: CLI / find floor, 2 cores ($n)" "≤ 1.0" "$v" "$(check "$v" "<=" 1.0)"
  fi
  if [[ -n "$(m fuse.tess.$n)" ]]; then
    v=$(ratio "$(m fuse.tess.$n)" "$(m fuse.find.$n)")
    target "1f: CLI / find floor, exFAT through FUSE ($n)" "–" "$v" "(for comparison)"
  fi
  v=$(ratio "$(m same.unison.$n)" "$(m same.tess.$n)")
  target "1: unison / CLI ($n)" "≥ 3" "$v" "$(check "$v" ">=" 3)"
  v=$(ratio "$(m first.tess.$n)" "$(m first.rsync.$n)")
  target "2: CLI / rsync -a ($n)" "≤ 1.2" "$v" "$(check "$v" "<=" 1.2)"
  v=$(ratio "$(m first.tess.$n)" "$(m first.rsyncsync.$n)")
  target "2: CLI / (rsync -a; sync -f) ($n)" "≤ 1.0" "$v" "$(check "$v" "<=" 1.0)"
done
if [[ -n "$(m change.tess.$base)" ]]; then
  v=$(ratio "$(m change.tess.$base)" "$(m change.unison.$base)")
  target "3: CLI / unison ($base)" "< 1" "$v" "$(check "$v" "<" 1)"
fi
for n in "${size_list[@]}"; do
  [[ -n "$(m first.window.$n)" ]] || continue
  v=$(ratio "$(m first.window.$n)" "$(m first.tess.$n)")
  target "4: window / CLI ($n)" "≤ 1.2" "$v" "$(check "$v" "<=" 1.2)"
done
if [[ $top -ne $base ]]; then
  f=$(( top / base ))
  lim=$(awk -v f="$f" 'BEGIN { print f * 1.1 }')
  for s in same first; do
    v=$(ratio "$(m $s.tess.$top)" "$(m $s.tess.$base)")
    target "5: scenario $([[ $s == same ]] && echo 1 || echo 2) at $top / at $base" "≤ $lim" "$v" "$(check "$v" "<=" "$lim")"
  done
  for id in same.tess.$top first.tess.$top change.tess.$top; do
    [[ -n "${rss[$id]:-}" ]] || continue
    v=$(fmt_m "${rss[$id]}")
    target "peak memory, $id" "< 64 MiB" "$v MiB" "$(check "$v" "<" 64)"
  done
fi

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
fstype=$(df --output=fstype "$work" | tail -1)
mem=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
table=$(
  echo "| Scenario | Files | Median | Tessarine / this | Max RSS (MiB) | Command |"
  echo "|---|---:|---:|---:|---:|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "| Target | Limit | Measured | |"
  echo "|---|---|---|---|"
  printf '%s\n' "${targets[@]}"
)
machine="$(nproc) cores, $cpu, $mem RAM; temp folder on $fstype ($(uname -sr)); commit $commit;"
rounds="$base_runs rounds"
[[ -z "$runs_given" && $top -gt 20000 ]] && rounds+=" (3 above 20,000 files)"
machine+=" $rounds per scenario, harness time ${elapsed} s"
versions="$(unison -version 2>/dev/null | head -1); $(rsync --version | head -1 | sed 's/  protocol.*//'); $(find --version | head -1); $(cp --version | head -1)"

echo
echo "$machine"
echo "$table"

if [[ -n "$out" ]]; then
  mkdir -p "$(dirname "$out")"
  # The report replaced keeps its place below the new one: its opening, machine and
  # tables (everything before its first "## " heading).
  previous=""
  [[ -f "$out" ]] && previous=$(awk '/^## /{ exit } NR > 2' "$out")
  # The section of bench/first_copy_bench.sh stays as that script wrote it.
  kept=""
  [[ -f "$out" ]] && kept=$(awk -v head="## First copy, no change and memory" '
    $0 == head { on = 1; print; next } on && /^## / { exit } on { print }' "$out")
  {
    echo "# Performance"
    echo
    echo "Tessarine measured against its peers on the same trees, side by side in one run of"
    echo "\`bench/run.sh\`$([[ $quick -eq 1 ]] && echo " --quick" || true) on $(date -u +%Y-%m-%d)."
    echo
    echo "Machine: $machine."
    echo
    echo "Peers: $versions."
    echo
    echo "$table"
    if [[ -n "$kept" ]]; then
      echo
      echo "$kept"
    fi
    if [[ -n "$previous" ]]; then
      echo
      echo "## The previous run"
      echo
      echo "$previous"
    fi
    echo
    cat "$here/performance-notes.md"
  } >"$out"
  echo "written: $out" >&2
fi
