#!/usr/bin/env bash
# Encrypted against plain drive copies: the first run (every file to an empty removable
# root) and the no-change run of tessarine-cli, on the same deterministic tree, in turns
# round by round so that the noise of a shared machine falls on both alike. Prints the
# median wall time of each and the ratio encrypted / plain.
#
# usage: bench/cipher_bench.sh [--sizes "10000 100000"] [--runs N] [--bin DIR] [--work DIR]
#   --bin   folder with tessarine-cli and make_tree (default: build/bin of the repository)
#   --work  where the trees go (default: a new folder under ${TMPDIR:-/tmp}), kept only
#           when given
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
sizes="10000 100000"
runs=5
bin="$repo/build/bin"
work=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sizes) sizes="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --bin) bin="$2"; shift ;;
    --work) work="$2"; shift ;;
    *) echo "cipher_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
cli="$bin/tessarine-cli"
make_tree="$bin/make_tree"
[[ -x "$cli" && -x "$make_tree" ]] || { echo "build first: $cli, $make_tree" >&2; exit 2; }
if [[ -z "$work" ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/tess-cipher-bench-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

now() { date +%s.%N; }
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# Profile NAME for local L and removable R, with the key text KEY (empty: plain).
profile() {
  printf '[Path]\r\nLocal=%s/\r\nRemove=%s/\r\n' "$2" "$3" >"$work/prog/$1.ini"
  [[ -z "$4" ]] || printf 'Crypt=%s\r\n' "$4" >>"$work/prog/$1.ini"
}
# Wall time of one CLI run of profile NAME.
timed() {
  local t0 t1
  t0=$(now)
  "$cli" --profile-dir "$work/prog" "$1" >/dev/null 2>"$work/err.txt" || {
    cat "$work/err.txt" >&2
    exit 1
  }
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

printf '%-8s %-10s %12s %12s %8s\n' files scenario plain encrypted ratio
for n in $sizes; do
  rm -rf "$work/L" "$work/prog"
  mkdir -p "$work/prog"
  "$make_tree" create "$work/L" --files "$n" >/dev/null
  r=$runs
  ((n > 20000 && runs > 3)) && r=3
  first_plain=() first_enc=() same_plain=() same_enc=()
  for ((i = 0; i < r; i++)); do
    for kind in plain enc; do
      rm -rf "$work/R-$kind"
      mkdir -p "$work/R-$kind"
      key=""
      [[ $kind == enc ]] && key="bench key text"
      profile "$kind" "$work/L" "$work/R-$kind" "$key"
      sync
      t=$(timed "$kind")
      if [[ $kind == plain ]]; then first_plain+=("$t"); else first_enc+=("$t"); fi
    done
    for kind in plain enc; do
      t=$(timed "$kind")
      if [[ $kind == plain ]]; then same_plain+=("$t"); else same_enc+=("$t"); fi
    done
  done
  for scenario in first no-change; do
    if [[ $scenario == first ]]; then
      p=$(printf '%s\n' "${first_plain[@]}" | median); e=$(printf '%s\n' "${first_enc[@]}" | median)
    else
      p=$(printf '%s\n' "${same_plain[@]}" | median); e=$(printf '%s\n' "${same_enc[@]}" | median)
    fi
    printf '%-8s %-10s %11.2fs %11.2fs %7.2fx\n' "$n" "$scenario" "$p" "$e" "$(echo "$e / $p" | bc -l)"
  done
done
