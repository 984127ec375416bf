#!/bin/sh
# Takes the README's screenshots of the real window under Xvfb: at its start
# size, after a short run over generated clips, and after a run that converts
# clips of other formats. Needs xvfb, xdotool and imagemagick (installed here
# when missing).
set -e
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="xvfb xauth xdotool imagemagick" ./scripts/install-deps.sh
./scripts/build.sh >/dev/null
work=$(mktemp -d)
mkdir -p "$work/in" "$work/odd" "$work/out" "$work/data" "$work/config"
./scripts/make-demo-clips.sh "$work/in" "Chuyến đi Đà Lạt"
# Five clips of one format, and two that no copy joins: upright, and at 50
# pictures a second.
./scripts/make-demo-clips.sh "$work/odd" "Phố cổ Hội An"
for odd in "240x320:rate=25 dọc" "320x240:rate=50 50 hình"; do
    ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=${odd%% *}:duration=0.4" \
        -f lavfi -i "sine=frequency=700:duration=0.4" -c:v libx264 -preset ultrafast \
        -pix_fmt yuv420p -c:a aac "$work/odd/Phố cổ Hội An (${odd#* }).mp4"
done

# A display of its own, so that another Xvfb does not get in the way.
Xvfb -displayfd 3 -screen 0 900x650x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
while [ ! -s "$work/display" ]; do sleep 0.2; done
export DISPLAY=":$(cat "$work/display")"
# Settings and records of its own: a user's remembered folders stay out of it.
(cd "$work" && XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" "$OLDPWD/build/app/velkaro") &
app=$!
xdotool search --sync --onlyvisible --name Velkaro >/dev/null
sleep 2
# The main window: the widest one of the program's.
main=$(for w in $(xdotool search --onlyvisible --name Velkaro); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    echo "$WIDTH $w"
done | sort -n | tail -1 | cut -d' ' -f2)
xdotool windowmove "$main" 0 0
sleep 0.5
# The window as large as it is (750x550 unless something widened it).
shoot() {
    eval "$(xdotool getwindowgeometry --shell "$main")"
    import -window root -crop "${WIDTH}x${HEIGHT}+0+0" "$1"
}
# Waits for the closing box, shoots with it when asked, and closes it.
# Without a window manager the box has no frame: its OK button sits at the
# lower right corner.
close_box() {
    box=$(xdotool search --sync --onlyvisible --name "Xong!" | head -1)
    sleep 0.5
    [ -z "$1" ] || shoot "$1"
    eval "$(xdotool getwindowgeometry --shell "$box")"
    xdotool mousemove $((X + WIDTH - 50)) $((Y + HEIGHT - 25)) click 1
    sleep 0.5
}
shoot docs/window-start.png

# Fill the entries the way a user types, then press Enter to start.
xdotool mousemove 330 24 click 1 type --delay 5 "$work/in"
xdotool mousemove 330 52 click 1 type --delay 5 "$work/out"
# Tick the trash box, and give the census line under the panel its moment.
xdotool mousemove 520 86 click 1
sleep 1.5
shoot docs/window-census.png
xdotool mousemove 330 52 click 1 key Return
close_box docs/window-done.png
shoot docs/window.png

# The clips of other formats: the trash box off, the conversion on.
xdotool mousemove 330 24 click 1 key ctrl+a type --delay 5 "$work/odd"
xdotool mousemove 520 86 click 1
xdotool mousemove 480 112 click 1
sleep 1.5
xdotool mousemove 330 52 click 1 key Return
close_box
shoot docs/window-convert.png
kill $app
