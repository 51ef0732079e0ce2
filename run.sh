#!/usr/bin/env bash
# Installs what is missing, builds Nuvarel and starts it.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNUVAREL_TESTS=OFF > /dev/null
cmake --build build/release -j"$(nproc)" --target nuvarel
exec build/release/nuvarel "$@"
