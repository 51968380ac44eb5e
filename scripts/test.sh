#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: under the machine's zone and
# two other time zones with the C.UTF-8 locale, then again with AddressSanitizer and
# UndefinedBehaviorSanitizer; then the crash harness and bounded fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

scripts/build.sh -DTESS_WERROR=ON
ctest --test-dir build --output-on-failure -j"$jobs"
for tz in Asia/Tokyo America/New_York; do
  echo "== TZ=$tz LC_ALL=C.UTF-8"
  TZ=$tz LANG=C.UTF-8 LC_ALL=C.UTF-8 ctest --test-dir build --output-on-failure -j"$jobs"
done

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESS_WERROR=ON \
  -DTESS_SANITIZE=ON -DTESS_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
TZ=Asia/Tokyo LANG=C.UTF-8 LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
echo "== crash harness and bounded fuzzing"
TESS_BUILD_DIR=build scripts/reliability.sh
echo "== all tests passed"
