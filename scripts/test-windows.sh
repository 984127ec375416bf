#!/bin/sh
# Runs every test program of the Windows build (scripts/build-windows.sh)
# under wine, headless, then the merge tests once more with FFmpeg 4.1's
# ffmpeg.exe first on PATH; then the window on wine's windows platform,
# in a clean prefix without and with a colour emoji font; then the
# installer (check-installer-windows.sh), and how velkaro.exe ends
# (exit-check-windows.sh).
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
WINEPATH=$(win_test_path "$ffmpeg41") ctest --output-on-failure --timeout 900 -R 'tst_group_merge|tst_merge_run|tst_what_plays' \
    || status=1
counts

# The window as a user's Windows draws it, on the windows platform plugin,
# in a fresh prefix each: once without a colour emoji font and once with
# Noto Color Emoji, a bitmap font. The host's fonts reach wine through
# fontconfig: here only DejaVu does. Qt's default (GDI) engine draws no
# emoji from that font under wine; its FreeType engine draws them at their
# bitmap's 128 pixels (that made the window 836 pixels wide). With either
# engine velkaro.exe from the zip must open at 750x550, and tst_extras'
# layout check (no control covers another or leaves the window) must pass.
# The screenshots stay in build-win/ to look at.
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
        failed=0
        for engine in default freetype; do
            case=$fonts-$engine
            platform=windows
            [ $engine = freetype ] && platform=windows:fontengine=freetype
            (cd "$fontwork" && WINEPATH= exec wine "$fontwork/app/velkaro-windows-x64/velkaro.exe" -platform $platform) \
                >"$fontwork/wine-$case.log" 2>&1 &
            app=$!
            win=$(win_find_window 120 --onlyvisible --name Velkaro)
            if [ -z "$win" ]; then
                echo "velkaro.exe ($case): cửa sổ không mở ra" >&2
                cat "$fontwork/wine-$case.log" >&2
                exit 1
            fi
            sleep 2
            eval "$(xdotool getwindowgeometry --shell "$win")"
            import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$WIN_BUILD/window-wine-$case.png"
            kill $app 2>/dev/null || true
            wineserver -k 2>/dev/null || true
            echo "velkaro.exe ($case): ${WIDTH}x${HEIGHT}, $WIN_BUILD/window-wine-$case.png"
            if [ "${WIDTH}x${HEIGHT}" != 750x550 ]; then
                echo "velkaro.exe ($case): cửa sổ ${WIDTH}x${HEIGHT}, không phải 750x550" >&2
                failed=1
            fi
            (cd "$WIN_BUILD/build" && WINEPATH=$test_path wine ./tst_extras.exe controls_keep_apart -platform $platform) \
                || failed=1
            wineserver -k 2>/dev/null || true
        done
        exit $failed
    ) || status=1
done

# The title bar and the taskbar button as the program asks Windows for them:
# only windows of the windows platform have a handle to ask for.
(
    export DISPLAY=":$(cat "$fontwork/display")" FONTCONFIG_FILE="$fontwork/fonts.conf"
    export WINEPREFIX="$WIN_BUILD/wineprefix-no-emoji"
    unset WINEQT_QPA_PLATFORM
    cd "$WIN_BUILD/build" && WINEPATH=$test_path wine ./tst_window_desktop.exe \
        windows_draws_title_bar_and_taskbar_button -platform windows
) || status=1
wineserver -k 2>/dev/null || true

# The installer, in a prefix of its own.
./scripts/check-installer-windows.sh || status=1

# velkaro.exe ends by itself, after a run and when closed during one, with
# no access violation under wine's exception trace. The bound here is loose
# for a loaded machine; the script's own default is 3 s.
EXIT_LIMIT_MS=10000 ./scripts/exit-check-windows.sh 2 1 || status=1
exit $status
