#!/usr/bin/env bash
# Configures build/ with the preset "default" (RelWithDebInfo, Ninja, warnings as errors)
# and builds it; extra CMake arguments pass through to the configure step, for example
# -DTESS_WERROR=OFF. TESS_JOBS sets the parallel jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TESS_JOBS:-$(nproc)}
cmake --preset default "$@" >/dev/null
cmake --build --preset default -j"$jobs"
