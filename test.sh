#!/bin/sh
# Installs what is missing, builds and runs every test: the Linux suite, its
# merge tests once more with FFmpeg 4.1, then the Windows build, its suite
# under wine, the zip, and a run through the Windows window under wine.
set -e
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh
ffmpeg41=$(./scripts/fetch-ffmpeg41.sh | sed -n 1p)
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900)
echo "== FFmpeg 4.1 (@ffmpeg-installer/linux-x64) =="
(cd build && PATH="$ffmpeg41:$PATH" QT_QPA_PLATFORM=offscreen \
    ctest --output-on-failure --timeout 900 -R 'tst_group_merge|tst_merge_run|tst_what_plays')

start=$(date +%s)
./scripts/build-windows.sh
./scripts/test-windows.sh
./scripts/screenshot-windows.sh build-win/window-windows.png
./scripts/notify-check-windows.sh build-win/notify-windows.png
echo "Windows part: $(( $(date +%s) - start )) s"
