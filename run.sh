#!/usr/bin/env bash
# Builds the release binaries and starts Quorvin on 127.0.0.1 through the desktop launcher.
#   ./run.sh [--browser | --app-window]   the launcher (see docs/launcher.md)
#   ./run.sh --server                     the server alone (QUORVIN_PORT, QUORVIN_DATABASE_URL)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null

# The browser client takes its API types from the server it is built for.
cmake --build build/release --target quorvin-server
QUORVIN_SERVER="$PWD/build/release/quorvin-server" client/scripts/build.sh

if [[ "${1:-}" == "--server" ]]; then
  shift
  exec ./build/release/quorvin-server "$@"
fi

cmake --build build/release --target quorvin
exec ./build/release/quorvin "$@"
