#!/bin/sh
# Makes the screenshots' clips in folder $1: five short clips named "$2 N.mp4"
# and an exact copy of the first, for the duplicate pass to find.
set -e
for i in 1 2 3 4 5; do
    ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=320x240:rate=25:duration=0.4" \
        -f lavfi -i "sine=frequency=$((300 + 40 * i)):duration=0.4" -c:v libx264 -preset ultrafast \
        -pix_fmt yuv420p -c:a aac "$1/$2 $i.mp4"
done
cp "$1/$2 1.mp4" "$1/$2 1 (bản sao).mp4"
