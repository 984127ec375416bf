#!/bin/sh
# Unpacks dist/velkaro-windows-x64.zip into a scratch folder, opens
# velkaro.exe under wine on Xvfb, fills in the folders the way a user types
# them, starts a run over generated clips and waits for its "Xong!" box; the
# bundled ffmpeg.exe does the merging. Checks the result and saves a
# screenshot of the window to $1 (default docs/window-windows.png).
# Then checks what a user relies on between runs: the program asked Windows
# to keep the computer awake during the run and let go after it, and the
# folders, the group size and the trash box come back when velkaro.exe is
# started again.
# Builds the zip first when it is missing. Needs xvfb, xdotool, imagemagick.
set -e
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="xvfb xauth xdotool x11-utils imagemagick icoutils unzip" ./scripts/install-deps.sh
[ -f dist/velkaro-windows-x64.zip ] || ./scripts/build-windows.sh >/dev/null
. ./scripts/windows-env.sh
win_setup_wine
shot=$(realpath -m "${1:-docs/window-windows.png}")

win_demo_workspace

# Opens velkaro.exe at the screen's corner, with the arguments after $1;
# its wine log is $work/wine-$1.log, with ntdll's warnings: wine notes there
# each SetThreadExecutionState.
# Only the program's own folder: no WINEPATH, so ffmpeg.exe is the bundled one.
open_window() {
    log="$work/wine-$1.log"
    shift
    (cd "$work" && WINEDEBUG=-all,warn+ntdll WINEPATH= exec wine "$work/app/velkaro-windows-x64/velkaro.exe" "$@") \
        >"$log" 2>&1 &
    app=$!
    win=$(timeout 120 xdotool search --sync --onlyvisible --name Velkaro | head -1)
    [ -n "$win" ] || { echo "Cửa sổ Velkaro không mở ra" >&2; cat "$log" >&2; exit 1; }
    xdotool windowmove "$win" 0 0
    sleep 1
}
open_window first

# The window's icon (what the taskbar shows) is the exe's own: wine hands
# it to X as _NET_WM_ICON, here as a PAM picture of its first size.
xprop -id "$win" -notype 32c _NET_WM_ICON | sed 's/^[^=]*= //' | tr -d ' ' | tr ',' '\n' | awk '
    NR == 1 { w = $1 }
    NR == 2 { h = $1; printf "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h }
    NR > 2 && NR <= 2 + w * h { printf "%c%c%c%c", int($1 / 65536) % 256, int($1 / 256) % 256, $1 % 256, int($1 / 16777216) % 256 }
' > "$work/window-icon.pam"
wrestool -x --type=14 --name=IDI_ICON1 "$work/app/velkaro-windows-x64/velkaro.exe" > "$work/resource-icon.ico"
icon_size=$(identify -format '%w' "$work/window-icon.pam" 2>/dev/null || echo none)
frame=$(identify -format '%p %w\n' "$work/resource-icon.ico" | awk -v s="$icon_size" '$2 == s { print $1; exit }')
icon_differ=$( [ -n "$frame" ] && compare -metric AE -fuzz 3% "$work/window-icon.pam" "$work/resource-icon.ico[$frame]" null: 2>&1 || true)
echo "Window icon: ${icon_size}x${icon_size}, $icon_differ pixels differ from velkaro.exe's"
[ "$icon_differ" = 0 ] || { echo "Biểu tượng cửa sổ không phải của velkaro.exe" >&2; exit 1; }
# The clip folder's entry has the focus; Tab twice reaches the output entry,
# whose Enter starts the run.
win_focus "$win"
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

# Closing the box ends the run: the computer may sleep again.
# (ES_CONTINUOUS | ES_SYSTEM_REQUIRED, then ES_CONTINUOUS alone.)
win_focus "$box"
xdotool key Return
states() { sed -n 's/.*NtSetThreadExecutionState (0x\([0-9a-f]*\),.*/\1/p' "$work/wine-first.log" | tr '\n' ' '; }
for i in $(seq 50); do [ "$(states)" = "80000001 80000000 " ] && break; sleep 0.2; done
echo "SetThreadExecutionState: $(states)"
[ "$(states)" = "80000001 80000000 " ] \
    || { echo "velkaro.exe không giữ máy thức trong lúc chạy (SetThreadExecutionState: $(states))" >&2; exit 1; }

# Closed by the user; after a run the program may then keep wine waiting at
# its end (a wait inside the C++ runtime's unloading, seen under wine only):
# once the window is gone its settings are written, and wine is ended.
close_window() {
    win_focus "$win"
    xdotool key alt+F4
    for i in $(seq 100); do xdotool search --name Velkaro >/dev/null || break; sleep 0.2; done
    ! xdotool search --name Velkaro >/dev/null || { echo "Cửa sổ Velkaro không đóng" >&2; exit 1; }
    kill "$app" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    wineserver -w
}
# The top panel, with the focus in the log (a click there), away from it:
# the folder rows, and the size box with the trash box's tick (not its
# pictograph, which wine draws in colour one time and as a box the next).
panel_shot() {
    xdotool mousemove --sync 375 420 click 1
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$win")"
    import -window root -crop 750x100+0+0 +repage "$work/panel-$1.png"
    convert "$work/panel-$1.png" \( +clone -crop 750x62+0+0 \) \( -clone 0 -crop 345x38+0+62 \) -delete 0 \
        -append +repage "$work/panel-$1.png"
}
close_window

# The settings of a window come back in the next: other folders than the
# run's (the run's are there already), group size 4 and the trash box on.
open_window set
win_focus "$win"
xdotool key ctrl+a
xdotool type --delay 20 "$(win_path "$work/out")"
xdotool key Tab Tab ctrl+a
xdotool type --delay 20 "$(win_path "$work/in")"
xdotool key Tab Tab ctrl+a
xdotool type --delay 20 4
xdotool key Tab space
panel_shot before
close_window
open_window again
panel_shot after
differ=$(compare -metric AE -fuzz 5% "$work/panel-before.png" "$work/panel-after.png" null: 2>&1 || true)
echo "Settings after a restart: $differ pixels of the panel differ"
if [ "${differ%%.*}" -gt 10 ] 2>/dev/null || ! [ "${differ%%.*}" -ge 0 ] 2>/dev/null; then
    cp "$work/panel-before.png" "$work/panel-after.png" "$WIN_BUILD/" 2>/dev/null || true
    echo "velkaro.exe không nhớ thư mục, số video hay ô Thùng rác sau khi mở lại ($differ điểm ảnh khác)" >&2
    exit 1
fi
