#!/bin/sh
# Takes the README's screenshots of the real window under Xvfb: at its start
# size, and after a short run over generated clips. Needs xvfb, xdotool and
# imagemagick (installed here when missing).
set -e
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="xvfb xauth xdotool imagemagick" ./scripts/install-deps.sh
./scripts/build.sh >/dev/null
work=$(mktemp -d)
mkdir -p "$work/in" "$work/out" "$work/data"
./scripts/make-demo-clips.sh "$work/in" "Chuyến đi Đà Lạt"

Xvfb :77 -screen 0 900x650x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=:77
sleep 1
(cd "$work" && XDG_DATA_HOME="$work/data" "$OLDPWD/build/app/velkaro") &
app=$!
sleep 2
win=$(xdotool search --sync --name Velkaro | head -1)
xdotool windowmove "$win" 0 0
sleep 0.5
import -window root -crop 750x550+0+0 docs/window-start.png

# Fill the entries the way a user types, then press Enter to start.
xdotool mousemove 330 24 click 1 type --delay 5 "$work/in"
xdotool mousemove 330 62 click 1 type --delay 5 "$work/out"
# Tick the trash box, and give the census line under the panel its moment.
xdotool mousemove 520 86 click 1
sleep 1.5
import -window root -crop 750x550+0+0 docs/window-census.png
xdotool mousemove 375 155 click 1
box=$(xdotool search --sync --name "Xong!" | head -1)
sleep 0.5
import -window root -crop 750x550+0+0 docs/window-done.png
# Without a window manager the box has no frame: its OK button sits at the
# lower right corner.
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove $((X + WIDTH - 50)) $((Y + HEIGHT - 25)) click 1
sleep 0.5
import -window root -crop 750x550+0+0 docs/window.png
kill $app
