# Shared by the bench scripts: the timed groups of commands and the checks of a
# result. Sourced; the caller sets runs (timed rounds) and res (a results folder).

log() { printf '\033[1m== %s\033[0m\n' "$*" >&2; }

declare -A median rss load
me=$(basename "$0")
# group "PREPARE" WARMUP ID COMMAND [ID COMMAND ...]: the commands run in turns, round by
# round (the first of each round moving on by one), each after PREPARE, so that the noise
# of a shared machine falls on all of them alike. WARMUP untimed rounds come first.
# Sets median[ID] (s), rss[ID] (KiB, the largest of the timed runs) and load[ID] (the
# median of the machine's 1-minute load average read just before each timed run).
group() {
  local prep=$1 warm=$2
  shift 2
  local ids=() cmds=()
  while [[ $# -gt 0 ]]; do ids+=("$1"); cmds+=("$2"); shift 2; done
  local k=${#ids[@]} round i j t0 t1
  log "${ids[*]}"
  for ((i = 0; i < k; i++)); do : >"$res/${ids[$i]}.times"; : >"$res/${ids[$i]}.rss"; : >"$res/${ids[$i]}.load"; done
  for ((round = 0; round < warm + runs; round++)); do
    for ((j = 0; j < k; j++)); do
      i=$(( (round + j) % k ))
      [[ -n "$prep" ]] && bash -c "$prep"
      [[ $round -ge $warm ]] && cut -d' ' -f1 /proc/loadavg >>"$res/${ids[$i]}.load"
      t0=$(date +%s%N)
      if ! /usr/bin/time -f %M -o "$res/rss.tmp" bash -c "${cmds[$i]}"; then
        echo "$me: ${ids[$i]} failed: ${cmds[$i]}" >&2
        exit 1
      fi
      t1=$(date +%s%N)
      if [[ $round -ge $warm ]]; then
        echo $(( t1 - t0 )) >>"$res/${ids[$i]}.times"
        tail -1 "$res/rss.tmp" >>"$res/${ids[$i]}.rss"
      fi
    done
  done
  for ((i = 0; i < k; i++)); do
    local id=${ids[$i]}
    median[$id]=$(sort -n "$res/$id.times" | awk '{ v[NR] = $1 } END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f", m / 1e9 }')
    rss[$id]=$(sort -n "$res/$id.rss" | tail -1)
    load[$id]=$(sort -n "$res/$id.load" | awk '{ v[NR] = $1 } END {
      printf "%.1f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    printf '   %-24s median %8.3f s   max RSS %7.1f MiB\n' "$id" "${median[$id]}" \
      "$(awk -v k="${rss[$id]}" 'BEGIN { print k / 1024 }')" >&2
  done
}
# once "PREPARE" COMMAND: one untimed run, for the checks of its result.
once() {
  [[ -n "$1" ]] && bash -c "$1"
  bash -c "$2" || { echo "$me: failed: $2" >&2; exit 1; }
}

# Files, sizes and last-write times of a tree (folders left out: the run copies files).
manifest() { (cd "$1" && find . -type f ! -name '.*' -printf '%P\t%s\t%T@\n' | LC_ALL=C sort); }
same_files() {
  if ! cmp -s <(manifest "$1") <(manifest "$2"); then
    echo "$me: $3: $1 and $2 differ" >&2
    diff <(manifest "$1") <(manifest "$2") | head -5 >&2
    exit 1
  fi
}
# The same content too (the change scenario rewrites files in place).
same_content() {
  same_files "$1" "$2" "$3"
  if ! cmp -s <(cd "$1" && find . -type f ! -name '.*' -print0 | LC_ALL=C sort -z | xargs -0 md5sum) \
              <(cd "$2" && find . -type f ! -name '.*' -print0 | LC_ALL=C sort -z | xargs -0 md5sum); then
    echo "$me: $3: contents of $1 and $2 differ" >&2
    exit 1
  fi
}

fmt_s() { awk -v v="$1" 'BEGIN { if (v < 1) printf "%.1f ms", v * 1000; else printf "%.2f s", v }'; }
fmt_m() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# setup_work PREFIX: the work folder $work (a new PREFIX.XXXXXX under ${TMPDIR:-/tmp} when
# empty), its results folder $res, and at exit the clean-up: the FUSE mount $fuse_mnt and
# the loop device $loop_dev when set, then the folder unless $keep is 1.
loop_dev=""
fuse_mnt=""
unmount_fuse() {
  [[ -n "$fuse_mnt" ]] && { fusermount -u "$fuse_mnt" 2>/dev/null || true; fuse_mnt=""; }
  [[ -n "$loop_dev" ]] && { losetup -d "$loop_dev" 2>/dev/null || true; loop_dev=""; }
  return 0
}
cleanup() { unmount_fuse; [[ $keep -eq 1 ]] && echo "work folder kept: $work" >&2 || rm -rf "$work"; }
setup_work() {
  if [[ -z "$work" ]]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  else
    mkdir -p "$work"
    work=$(cd "$work" && pwd)
  fi
  [[ "$work" == *[[:space:]]* ]] && { echo "$me: the work folder path must hold no blanks" >&2; exit 2; }
  trap cleanup EXIT
  res="$work/results"
  mkdir -p "$res"
}
