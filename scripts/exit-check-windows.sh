#!/bin/sh
# How velkaro.exe from the zip ends under wine, watched with wine's
# exception trace (WINEDEBUG=+seh): $1 times a run over a few clips, its
# "Xong!" box closed and then the window (default 3), and $2 times the
# window closed while a merge runs (default 2). Each time the process must be
# gone within 3 s of the window's close, with no access violation
# (c0000005) in its log. Prints one line per time and a summary; exits 1 on
# the first failure. Needs the zip (scripts/build-windows.sh).
set -e
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="xvfb xauth xdotool unzip imagemagick" ./scripts/install-deps.sh
[ -f dist/velkaro-windows-x64.zip ] || ./scripts/build-windows.sh >/dev/null
. ./scripts/windows-env.sh
# The program as a user starts it, whatever the caller set for test
# programs (the zip has no offscreen platform).
unset WINEQT_QPA_PLATFORM WINEPATH
win_setup_wine
# The window as a new user first sees it: other scripts in this prefix leave
# their settings behind, and the screenshots tick the trash box, which wine
# cannot move a file of a Unix folder into.
DISPLAY= wine reg delete 'HKCU\Software\Velkaro' /f >/dev/null 2>&1 || true
wineserver -w
runs=${1:-3}
closes=${2:-2}

work=$(mktemp -d)
mkdir -p "$work/app"
unzip -q dist/velkaro-windows-x64.zip -d "$work/app"
exe="$work/app/velkaro-windows-x64/velkaro.exe"
win_open_display "$work"

# Clips made once: short ones for the runs that finish, longer ones for the
# runs that are closed while ffmpeg copies. Each has its own tone, so that
# none is a copy of another.
make_clips() { # folder, count, seconds, size
    mkdir -p "$1"
    for i in $(seq "$2"); do
        ffmpeg -v error -f lavfi -i "testsrc=size=$4:rate=25" -f lavfi -i "sine=frequency=$((200 + 50 * i))" \
            -t "$3" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$1/clip $i.mp4"
    done
}
make_clips "$work/short" 4 1 320x240
make_clips "$work/long" 6 20 1280x720
fill() { # folder, clips
    rm -rf "$1" && cp -r "$2" "$1"
}

# Opens the window on $1 and $2 and starts the run; wine's log is $work/wine.log.
start_run() {
    (cd "$work" && WINEDEBUG=-all,+seh WINEPATH= exec wine "$exe") >"$work/wine.log" 2>&1 &
    app=$!
    win=$(timeout 120 xdotool search --sync --onlyvisible --name Velkaro | head -1)
    [ -n "$win" ] || { echo "Cửa sổ Velkaro không mở ra" >&2; exit 1; }
    xdotool windowmove "$win" 0 0
    sleep 1
    win_focus "$win"
    xdotool key ctrl+a
    xdotool type --delay 10 "$(win_path "$1")"
    xdotool key Tab Tab ctrl+a
    xdotool type --delay 10 "$(win_path "$2")"
    xdotool key Return
}
# What the screen and wine showed when the "Xong!" box did not come.
no_box() {
    import -window root "$WIN_BUILD/exit-check-no-box.png" 2>/dev/null || true
    tail -20 "$work/wine.log" >&2
    echo "Không thấy hộp \"Xong!\" (màn hình: $WIN_BUILD/exit-check-no-box.png)" >&2
    exit 1
}
# Closes the window (answering its question, if it asks one, with "Dừng và
# đóng") and waits for the process: prints how long it took, or fails after
# 3 s (EXIT_LIMIT_MS).
close_and_time() {
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    xdotool key alt+F4
    closed=$(date +%s%N)
    window_gone=
    while kill -0 "$app" 2>/dev/null; do
        [ -z "$window_gone" ] && ! xdotool getwindowname "$win" >/dev/null 2>&1 && window_gone=$(date +%s%N)
        if question=$(xdotool search --name "Velkaro" 2>/dev/null | grep -v "^$win\$" | head -1) && [ -n "$question" ]; then
            xdotool windowfocus --sync "$question" 2>/dev/null && xdotool key alt+d || true
        fi
        if [ $(( ($(date +%s%N) - closed) / 1000000 )) -gt "${EXIT_LIMIT_MS:-3000}" ]; then
            echo "velkaro.exe vẫn chạy 3 giây sau khi đóng cửa sổ ($1)" >&2
            exit 1
        fi
        sleep 0.05
    done
    app=
    ms=$(( ($(date +%s%N) - closed) / 1000000 ))
    if grep -q 'c0000005' "$work/wine.log"; then
        grep -m 3 'c0000005' "$work/wine.log" >&2
        echo "Lỗi truy cập bộ nhớ trong velkaro.exe ($1)" >&2
        exit 1
    fi
    after_window=$(( ($(date +%s%N) - ${window_gone:-$closed}) / 1000000 ))
    echo "$1: gone ${ms} ms after the close, ${after_window} ms after its window, no access violation"
    wineserver -w
}

for i in $(seq "$runs"); do
    fill "$work/in" "$work/short"
    rm -rf "$work/out" && mkdir -p "$work/out"
    start_run "$work/in" "$work/out"
    box=$(timeout 300 xdotool search --sync --name "Xong!" | head -1)
    [ -n "$box" ] || no_box
    win_focus "$box"
    xdotool key Return
    sleep 0.5
    close_and_time "run $i"
done
for i in $(seq "$closes"); do
    fill "$work/in" "$work/long"
    rm -rf "$work/out" && mkdir -p "$work/out"
    start_run "$work/in" "$work/out"
    # Past the duplicate pass, into the first merge.
    for t in $(seq 100); do ls "$work/out" | grep -q . && break; sleep 0.1; done
    close_and_time "close during a run $i"
done
echo "velkaro.exe ended by itself: $runs runs and $closes closes during a run"
