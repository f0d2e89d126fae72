#!/usr/bin/env bash
# Builds the release binaries and starts Quorvin on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
cmake --build build/release --target quorvin-server

exec ./build/release/quorvin-server "$@"
