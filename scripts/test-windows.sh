#!/bin/sh
# Runs every test program of the Windows build (scripts/build-windows.sh)
# under wine, headless, then the merge tests once more with FFmpeg 4.1's
# ffmpeg.exe first on PATH.
set -e
cd "$(dirname "$0")/.."
. ./scripts/windows-env.sh
win_unpack_bundle
win_setup_wine
ffmpeg41=$(./scripts/fetch-ffmpeg41.sh | sed -n 2p)

# Wine hides QT_* from Windows programs and hands them WINEQT_* as QT_*.
# QtTest writes to the debugger, not stdout, unless told otherwise.
export WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1
unset DISPLAY
trap 'wineserver -k 2>/dev/null || true' EXIT
cd "$WIN_BUILD/build"
status=0
# What each program counted and skipped, and why: skips differ from Linux.
counts() {
    grep -h '^\*\*\*\*\*\*\*\*\* Start testing of\|^SKIP\|^Totals' Testing/Temporary/LastTest.log || true
}
WINEPATH=$(win_test_path) ctest --output-on-failure --timeout 900 || status=1
counts
echo "== FFmpeg 4.1 (ffmpeg.exe of @ffmpeg-installer/win32-x64) =="
WINEPATH=$(win_test_path "$ffmpeg41") ctest --output-on-failure --timeout 900 -R 'tst_group_merge|tst_merge_run' \
    || status=1
counts
exit $status
