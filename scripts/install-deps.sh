#!/bin/sh
# Installs what building, running and testing need on Debian 12; does
# nothing when everything is already there.
set -e
# strace: a crash test watches the flushes a run makes through it.
packages="cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libxxhash-dev ffmpeg fonts-noto-color-emoji fonts-dejavu-core
strace"
missing=""
for p in $packages $EXTRA_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Cài đặt:$missing"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
