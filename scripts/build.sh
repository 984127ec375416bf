#!/bin/sh
# Configures and builds into ./build; arguments go to the configure step
# (-DVELKARO_BUILD_BENCH=ON, say).
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build --parallel "$(nproc 2>/dev/null || echo 2)"
