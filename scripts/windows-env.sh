# Sourced by the Windows scripts from the repository's top folder: where the
# bundle, the build and wine's private prefix are, and how wine is set up.
#
# The bundle (Qt 6.4 and FFmpeg 5.1 for mingw-w64) is $VELKARO_WIN_TOOLCHAIN,
# its folder or the .tar.zst itself, else shared/win-toolchain/ beside the
# repository. It is unpacked into build-win/toolchain, never into the sources.

WIN_BUILD=$PWD/build-win
WIN_DIST=$PWD/dist/velkaro-windows-x64
MINGW=x86_64-w64-mingw32
export WINEPREFIX="$WIN_BUILD/wineprefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer dialogs, ever: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

win_bundle_file() {
    b=${VELKARO_WIN_TOOLCHAIN:-$(dirname "$PWD")/shared/win-toolchain}
    [ -d "$b" ] && b="$b/velkaro-win-toolchain.tar.zst"
    if [ ! -f "$b" ]; then
        echo "Không tìm thấy bộ công cụ Windows: $b (đặt VELKARO_WIN_TOOLCHAIN)" >&2
        return 1
    fi
    echo "$b"
}

# Unpacks the bundle once per bundle file; sets WIN_TC to the folder that
# holds mingw64.cmake and prefix/.
win_unpack_bundle() {
    bundle=$(win_bundle_file) || return 1
    stamp="$(stat -c '%s %Y' "$bundle") $bundle"
    if [ "$(cat "$WIN_BUILD/toolchain/.stamp" 2>/dev/null)" != "$stamp" ]; then
        rm -rf "$WIN_BUILD/toolchain"
        mkdir -p "$WIN_BUILD/toolchain"
        tar -C "$WIN_BUILD/toolchain" -I zstd -xf "$bundle"
        echo "$stamp" > "$WIN_BUILD/toolchain/.stamp"
    fi
    WIN_TC=$(dirname "$(find "$WIN_BUILD/toolchain" -maxdepth 2 -name mingw64.cmake | head -1)")
    [ -f "$WIN_TC/mingw64.cmake" ]
}

# The folder of the mingw-w64 C++ runtime DLLs (libstdc++, libgcc).
win_gcc_runtime_dir() {
    dirname "$($MINGW-g++-posix -print-file-name=libstdc++-6.dll)"
}

# A wine command without a display and its output, once more after the
# wine server has gone when it fails.
win_twice() {
    DISPLAY= "$@" >/dev/null 2>&1 && return 0
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    DISPLAY= "$@" >/dev/null 2>&1
}

# A wine prefix of our own, made once; wine's crash dialog stays off so that
# nothing ever waits for a click. Windows' interface fonts come from a font
# that has Vietnamese letters, as Segoe UI and Tahoma have on Windows: wine
# has no Segoe UI and its own Tahoma lacks them, and Qt then draws them in
# the first family that has them, which here may be a math font whose line
# box is four times its size (a line edit's text then falls outside it).
win_setup_wine() {
    if [ ! -f "$WINEPREFIX/.velkaro-ready-2" ]; then
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        # Asked twice: the wine server of a prefix just left may still be
        # going. A step that fails says so (callers run under set -e).
        win_twice wineboot -i || { echo "wine: không tạo được $WINEPREFIX" >&2; return 1; }
        win_twice wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            || { echo "wine: không đặt được ShowCrashDialog" >&2; return 1; }
        for font in "Segoe UI" "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
            win_twice wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ \
                /d "DejaVu Sans" /f || { echo "wine: không thay được phông $font" >&2; return 1; }
        done
        wineserver -w
        touch "$WINEPREFIX/.velkaro-ready-2"
    fi
}

# A Unix path as Windows programs under wine see it (drive Z: is /).
win_path() {
    printf 'Z:%s' "$(realpath -m "$1")" | tr / '\\'
}

# WINEPATH for the test programs: Qt (with QtTest), the C++ runtime, then
# the bundle's FFmpeg with ffmpeg.exe. Arguments go first (another ffmpeg).
win_test_path() {
    p=""
    for d in "$@" "$WIN_TC/prefix/qt/bin" "$WIN_BUILD/runtime" "$WIN_TC/prefix/ffmpeg/bin"; do
        p="$p${p:+;}$(win_path "$d")"
    done
    printf '%s\n' "$p"
}

# Gives window $1 the keyboard. A window wine has only just made may not be
# mapped yet (X refuses its focus with BadMatch), and on a loaded machine a
# focus can be late: tries again for up to 10 s. A window that took the
# focus request but that X reports under another id is taken as focused.
win_focus() {
    took=
    for _ in $(seq 40); do
        if xdotool windowfocus "$1" 2>/dev/null; then
            took=1
            sleep 0.1
            [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
        fi
        sleep 0.15
    done
    [ -n "$took" ] && return 0
    echo "Không đưa được bàn phím vào cửa sổ $1" >&2
    return 1
}

# Waits up to $1 seconds for a window that `xdotool search` finds with the
# other arguments, and prints its id (nothing if none came). xdotool dies of
# an X error (BadWindow) when a window it looks at goes meanwhile, as wine's
# windows of a program just ended do: then it is asked again.
win_find_window() {
    win_until=$(( $(date +%s) + $1 ))
    shift
    while [ "$(date +%s)" -lt "$win_until" ]; do
        found=$(timeout $(( win_until - $(date +%s) + 1 )) xdotool search --sync "$@" 2>/dev/null | head -1)
        if [ -n "$found" ]; then
            echo "$found"
            return 0
        fi
        sleep 0.2
    done
}

# Starts an Xvfb for a check's wine windows and exports its DISPLAY; when
# the script exits, the program started as $app, wine, the Xvfb and the
# scratch folder $1 go.
win_open_display() {
    win_work=$1
    Xvfb -displayfd 3 -screen 0 1100x800x24 3>"$win_work/display" >/dev/null 2>&1 &
    win_xvfb=$!
    app=
    trap win_close_display EXIT
    while [ ! -s "$win_work/display" ]; do sleep 0.2; done
    export DISPLAY=":$(cat "$win_work/display")"
}
win_close_display() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    wineserver -k 2>/dev/null || true
    kill "$win_xvfb" 2>/dev/null
    rm -rf "$win_work"
}

# The scratch folder $work of a check of the zip's program: the zip
# unpacked in app/, the demo clips in in/, an empty out/, a display, and
# nothing remembered from an earlier run in this prefix. (Wine is ended
# before the window opens: its desktop, started without a display, would
# keep it.)
win_demo_workspace() {
    work=$(mktemp -d)
    mkdir -p "$work/app" "$work/in" "$work/out"
    unzip -q dist/velkaro-windows-x64.zip -d "$work/app"
    ./scripts/make-demo-clips.sh "$work/in" "Chuyến đi Hội An"
    win_open_display "$work"
    DISPLAY= wine reg delete 'HKCU\Software\Velkaro' /f >/dev/null 2>&1 || true
    wineserver -w
}
