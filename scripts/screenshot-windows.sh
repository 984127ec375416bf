#!/bin/sh
# Unpacks dist/velkaro-windows-x64.zip into a scratch folder, opens
# velkaro.exe under wine on Xvfb, fills in the folders the way a user types
# them, starts a run over generated clips and waits for its "Xong!" box; the
# bundled ffmpeg.exe does the merging. Checks the result and saves a
# screenshot of the window to $1 (default docs/window-windows.png).
# Builds the zip first when it is missing. Needs xvfb, xdotool, imagemagick.
set -e
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="xvfb xauth xdotool imagemagick unzip" ./scripts/install-deps.sh
[ -f dist/velkaro-windows-x64.zip ] || ./scripts/build-windows.sh >/dev/null
. ./scripts/windows-env.sh
win_setup_wine
shot=$(realpath -m "${1:-docs/window-windows.png}")

work=$(mktemp -d)
mkdir -p "$work/app" "$work/in" "$work/out"
unzip -q dist/velkaro-windows-x64.zip -d "$work/app"
./scripts/make-demo-clips.sh "$work/in" "Chuyến đi Hội An"

Xvfb -displayfd 3 -screen 0 1100x800x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
while [ ! -s "$work/display" ]; do sleep 0.2; done
export DISPLAY=":$(cat "$work/display")"

# Only the program's own folder: no WINEPATH, so ffmpeg.exe is the bundled one.
(cd "$work" && WINEPATH= exec wine "$work/app/velkaro-windows-x64/velkaro.exe") >"$work/wine.log" 2>&1 &
app=$!
win=$(timeout 120 xdotool search --sync --name Velkaro | head -1)
[ -n "$win" ] || { echo "Cửa sổ Velkaro không mở ra" >&2; cat "$work/wine.log" >&2; exit 1; }
xdotool windowmove "$win" 0 0
sleep 1
# The clip folder's entry has the focus; Tab twice reaches the output entry,
# whose Enter starts the run.
xdotool windowfocus --sync "$win"
xdotool type --delay 20 "$(win_path "$work/in")"
xdotool key Tab Tab
xdotool type --delay 20 "$(win_path "$work/out")"
xdotool key Return
box=$(timeout 300 xdotool search --sync --name "Xong!" | head -1)
[ -n "$box" ] || { echo "Không thấy hộp \"Xong!\"" >&2; exit 1; }
# The screenshot shows the window with its "Xong!" box over the log.
sleep 1
eval "$(xdotool getwindowgeometry --shell "$win")"
import -window root -crop "${WIDTH}x${HEIGHT}+0+0" "$shot"

# The copy is gone, the five clips are in merged results, nothing is lost.
left=$(ls "$work/in" | wc -l)
made=$(ls "$work/out" | wc -l)
frames=0
for f in "$work"/out/*.mp4; do
    frames=$((frames + $(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
        -of csv=p=0 "$f")))
done
echo "Windows window run: $made merged, $left left, $frames pictures; screenshot $shot"
[ "$left" -le 1 ] && [ "$made" -ge 2 ] && [ "$frames" -eq $(( (5 - left) * 10 )) ]
