#!/bin/sh
# Installs what is missing, builds and opens the window.
set -e
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh
exec ./build/app/velkaro
