#!/bin/sh
# Runs every test program of the Windows build (scripts/build-windows.sh)
# under wine, headless, then the merge tests once more with FFmpeg 4.1's
# ffmpeg.exe first on PATH; then the window on wine's own platform plugin,
# in a clean prefix without and with a colour emoji font.
set -e
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="xvfb xauth xdotool imagemagick unzip fonts-noto-color-emoji fonts-dejavu-core" ./scripts/install-deps.sh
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

# The window as a user's Windows draws it: the windows platform plugin with
# Qt's default font engine, in a fresh prefix each, once without a colour
# emoji font and once with Noto Color Emoji, a bitmap font whose glyphs wine
# draws at their 128 pixels. The host's fonts reach wine through fontconfig:
# here only DejaVu does. velkaro.exe from the zip must open at 750x550 (the
# emoji at their bitmap's size made it 836 wide), and tst_extras' layout
# check runs on the same platform. (Under wine a QTest program does not reach
# the emoji font that velkaro.exe reaches; why is not known.) The
# screenshots stay in build-win/ to look at.
cd "$(dirname "$WIN_BUILD")"
fontwork=$(mktemp -d)
cat > "$fontwork/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>$fontwork/cache</cachedir></fontconfig>
CONF
unzip -q dist/velkaro-windows-x64.zip -d "$fontwork/app"
Xvfb -displayfd 3 -screen 0 1100x800x24 3>"$fontwork/display" >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null; rm -rf "$fontwork"' EXIT
while [ ! -s "$fontwork/display" ]; do sleep 0.2; done
test_path=$(win_test_path)
for fonts in no-emoji emoji; do
    (
        export DISPLAY=":$(cat "$fontwork/display")" FONTCONFIG_FILE="$fontwork/fonts.conf"
        export WINEPREFIX="$WIN_BUILD/wineprefix-$fonts"
        unset WINEQT_QPA_PLATFORM
        rm -rf "$WINEPREFIX"
        win_setup_wine
        if [ $fonts = emoji ]; then
            cp /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
            wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' \
                /v 'Noto Color Emoji (TrueType)' /t REG_SZ /d NotoColorEmoji.ttf /f >/dev/null 2>&1
            wineserver -w
        fi
        (cd "$fontwork" && WINEPATH= exec wine "$fontwork/app/velkaro-windows-x64/velkaro.exe") \
            >"$fontwork/wine-$fonts.log" 2>&1 &
        app=$!
        win=$(timeout 120 xdotool search --sync --name Velkaro | head -1)
        if [ -z "$win" ]; then
            echo "velkaro.exe ($fonts): cửa sổ không mở ra" >&2
            cat "$fontwork/wine-$fonts.log" >&2
            exit 1
        fi
        sleep 2
        eval "$(xdotool getwindowgeometry --shell "$win")"
        import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$WIN_BUILD/window-wine-$fonts.png"
        kill $app 2>/dev/null || true
        wineserver -k 2>/dev/null || true
        echo "velkaro.exe ($fonts): ${WIDTH}x${HEIGHT}, $WIN_BUILD/window-wine-$fonts.png"
        [ "${WIDTH}x${HEIGHT}" = 750x550 ] || { echo "velkaro.exe ($fonts): cửa sổ ${WIDTH}x${HEIGHT}, không phải 750x550" >&2; exit 1; }
        cd "$WIN_BUILD/build"
        WINEPATH=$test_path wine ./tst_extras.exe controls_keep_apart -platform windows
    ) || status=1
done
exit $status
