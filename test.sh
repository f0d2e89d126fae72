#!/usr/bin/env bash
# Builds the debug binaries and runs every test through ctest, then builds the browser client and
# runs its browser tests; non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# The include matrix of src/ first: a layer violation fails in a second, before any compiling.
./scripts/check_layers.sh
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/debug
(cd build/debug && ctest --output-on-failure --timeout 300 -j2 "$@")

# The browser client: typed from this server's API description, bundled into static/app/, then
# driven end to end in Debian's Chromium against real servers on temporary databases.
export QUORVIN_SERVER="$PWD/build/debug/quorvin-server"
client/scripts/build.sh
(cd client && npx playwright test)
