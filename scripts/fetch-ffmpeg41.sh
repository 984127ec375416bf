#!/bin/sh
# Fetches a second, older ffmpeg (4.1, static builds for Linux and Windows,
# shipped in the npm packages @ffmpeg-installer/linux-x64 and win32-x64) into
# build-ffmpeg41/, once. The merge tests run once more with it: users have
# whatever ffmpeg they have. Prints the two folders: Linux, then Windows.
set -e
cd "$(dirname "$0")/.."
dir=$PWD/build-ffmpeg41
if [ ! -x "$dir/linux/package/ffmpeg" ] || [ ! -f "$dir/win32/package/ffmpeg.exe" ]; then
    command -v npm >/dev/null || EXTRA_PACKAGES=npm ./scripts/install-deps.sh >&2
    rm -rf "$dir"
    mkdir -p "$dir"
    for p in linux win32; do
        (cd "$dir" && npm pack --silent "@ffmpeg-installer/$p-x64@4.1.0" >/dev/null)
        mkdir -p "$dir/$p"
        tar -C "$dir/$p" -xzf "$dir/ffmpeg-installer-$p-x64-4.1.0.tgz"
        rm "$dir/ffmpeg-installer-$p-x64-4.1.0.tgz"
    done
    chmod +x "$dir/linux/package/ffmpeg"
fi
echo "$dir/linux/package"
echo "$dir/win32/package"
