#!/bin/sh
# Checks that velkaro.exe, when a run ends while another program is in
# front, tells the user through the notification area: a run over the demo
# clips is started, Notepad is brought to the front, and when the "Xong!"
# box comes the program must have handed Windows a balloon message
# (Shell_NotifyIcon with NIF_INFO; wine's systray trace shows its flags as
# 90). Saves a screenshot with the balloon to $1 (default
# build-win/notify-windows.png). Builds the zip first when it is missing.
set -e
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="xvfb xauth xdotool x11-utils imagemagick unzip" ./scripts/install-deps.sh
[ -f dist/velkaro-windows-x64.zip ] || ./scripts/build-windows.sh >/dev/null
. ./scripts/windows-env.sh
unset WINEQT_QPA_PLATFORM WINEPATH
win_setup_wine
shot=$(realpath -m "${1:-build-win/notify-windows.png}")

win_demo_workspace

log="$work/wine.log"
(cd "$work" && WINEDEBUG=-all,trace+systray exec wine "$work/app/velkaro-windows-x64/velkaro.exe") >"$log" 2>&1 &
app=$!
win=$(win_find_window 120 --onlyvisible --name Velkaro)
[ -n "$win" ] || { echo "Cửa sổ Velkaro không mở ra" >&2; cat "$log" >&2; exit 1; }
xdotool windowmove "$win" 0 0
sleep 1
win_focus "$win"
xdotool type --delay 20 "$(win_path "$work/in")"
xdotool key Tab Tab
xdotool type --delay 20 "$(win_path "$work/out")"
xdotool key Return
# Another program in front while the run goes on.
(WINEDEBUG=-all exec wine notepad) >/dev/null 2>&1 &
pad=$(win_find_window 60 --onlyvisible --name Notepad)
[ -n "$pad" ] || { echo "Notepad không mở ra" >&2; exit 1; }
xdotool windowmove "$pad" 760 560
win_focus "$pad"
box=$(win_find_window 300 --name "Xong!")
[ -n "$box" ] || { echo "Không thấy hộp \"Xong!\"" >&2; import -window root "$shot"; exit 1; }
sleep 2
import -window root "$shot"
balloons=$(grep -c 'modify_icon .* flags=90' "$log" || true)
echo "Windows notification: $balloons balloon message(s); screenshot $shot"
[ "$balloons" -ge 1 ] || {
    echo "velkaro.exe không báo qua vùng thông báo khi chạy xong sau một cửa sổ khác" >&2
    grep systray "$log" | tail -20 >&2
    exit 1
}
