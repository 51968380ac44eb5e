#!/usr/bin/env bash
# Reliability checks that take longer than the unit tests:
#   1. the crash harness: kills tessarine-cli with SIGKILL at 60 moments of a run over
#      3,200 files and checks after every kill that nothing is lost or half-written, and
#      that the next runs bring the trees in step (about a minute);
#   2. bounded libFuzzer runs (AddressSanitizer + UndefinedBehaviorSanitizer) of the
#      profile reader/writer, of operation sequences through a long-lived store against
#      a fresh store per operation, of the stamp text parser and of the change records
#      file, over the seed corpus in tests/fuzz/corpus/, TESS_FUZZ_SECONDS each (default 25).
# Uses the build folder "build" (TESS_BUILD_DIR to change it; configured with the preset
# "default" when it is not configured yet) for the harness and the preset "fuzz"
# (build-fuzz/, clang++) for the fuzz targets. TESS_JOBS sets the parallel build jobs
# (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TESS_BUILD_DIR:-build}
seconds=${TESS_FUZZ_SECONDS:-25}
jobs=${TESS_JOBS:-$(nproc)}

echo "== crash harness"
# What the runs delete goes to a trash of the harness's own, not the user's.
trash_home=$(mktemp -d)
trap 'rm -rf "$trash_home"' EXIT
export XDG_DATA_HOME=$trash_home
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake --preset default -B "$build" -DTESS_BUILD_GUI=OFF -DTESS_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"$jobs" --target tess_crash_harness tessarine-cli
TESS_BIN_DIR="$PWD/$build/bin" "$build/bin/tess_crash_harness"

echo "== fuzzing, ${seconds} s per target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
for target in profile profile_sequence datetime records; do
  work=$(mktemp -d)
  cp tests/fuzz/corpus/"$target"/* "$work"/
  log=build-fuzz/fuzz_"$target".log
  if ! build-fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix=build-fuzz/crash-"$target"- "$work" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$target failed; the input is in build-fuzz/crash-$target-*" >&2
    rm -rf "$work"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz_$target: $runs executions in ${seconds} s, no crash, no hang;" \
    "corpus $(ls tests/fuzz/corpus/"$target" | wc -l) seeds -> $(ls "$work" | wc -l) inputs"
  rm -rf "$work"
done
echo "== reliability checks passed"
