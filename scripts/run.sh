#!/usr/bin/env bash
# Installs what is needed, builds (scripts/build.sh, TESS_JOBS jobs), and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/bin/tessarine "$@"
