#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: under the machine's zone and
# two other time zones with the C.UTF-8 locale, then again with AddressSanitizer and
# UndefinedBehaviorSanitizer; then the crash harness and bounded fuzz runs. The builds
# and test runs use TESS_JOBS parallel jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=${TESS_JOBS:-$(nproc)}
export TESS_JOBS=$jobs

scripts/build.sh
ctest --preset default -j"$jobs"
for tz in Asia/Tokyo America/New_York; do
  echo "== TZ=$tz LC_ALL=C.UTF-8"
  TZ=$tz LANG=C.UTF-8 LC_ALL=C.UTF-8 ctest --preset default -j"$jobs"
done

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
TZ=Asia/Tokyo LANG=C.UTF-8 LC_ALL=C.UTF-8 ctest --preset asan -j"$jobs"
echo "== crash harness and bounded fuzzing"
TESS_BUILD_DIR=build scripts/reliability.sh
echo "== all tests passed"
