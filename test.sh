#!/usr/bin/env bash
# Builds the debug binaries and runs every test through ctest; non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/debug
cd build/debug
ctest --output-on-failure --timeout 300 -j2 "$@"
