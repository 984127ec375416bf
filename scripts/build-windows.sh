#!/bin/sh
# Cross-compiles the program and its tests for 64-bit Windows
# (build-win/build) with the mingw-w64 bundle, and lays out what a user
# downloads: dist/velkaro-windows-x64/ and dist/velkaro-windows-x64.zip.
# Installs what is missing (Debian 12, as root). See windows-env.sh for where
# the bundle is found.
set -e
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix wine wine64 zstd zip" ./scripts/install-deps.sh
. ./scripts/windows-env.sh
win_unpack_bundle

cmake -S . -B "$WIN_BUILD/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$WIN_TC/mingw64.cmake" \
    -DCMAKE_PREFIX_PATH="$WIN_TC/prefix/qt" -DQT_HOST_PATH=/usr >/dev/null
cmake --build "$WIN_BUILD/build" --parallel 2

# Where the DLLs that the programs import come from; Windows' own are not here.
dll_dirs="$WIN_TC/prefix/qt/bin $WIN_TC/prefix/ffmpeg/bin $(win_gcc_runtime_dir) /usr/$MINGW/lib"

# Copies into $1 every DLL that the programs and plugins under $1 import,
# and what those import in turn (what windeployqt does for the libraries).
copy_imported_dlls() {
    while :; do
        added=0
        for module in $(find "$1" -iname '*.exe' -o -iname '*.dll'); do
            for dll in $($MINGW-objdump -p "$module" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
                [ -n "$(find "$1" -maxdepth 1 -iname "$dll")" ] && continue
                for dir in $dll_dirs; do
                    found=$(find "$dir" -maxdepth 1 -iname "$dll" | head -1)
                    if [ -n "$found" ]; then
                        cp "$found" "$1/"
                        added=1
                        break
                    fi
                done
            done
        done
        [ $added = 0 ] && break
    done
}

# The test programs find the C++ runtime here, Qt and FFmpeg in the bundle
# (Qt finds its plugins from where Qt6Core.dll is).
rm -rf "$WIN_BUILD/runtime"
mkdir -p "$WIN_BUILD/runtime"
cp "$(win_gcc_runtime_dir)/libstdc++-6.dll" "$(win_gcc_runtime_dir)/libgcc_s_seh-1.dll" \
    "/usr/$MINGW/lib/libwinpthread-1.dll" "$WIN_BUILD/runtime/"

# What the user gets: the program, ffmpeg.exe beside it (the program looks
# in its own folder first), the DLLs and the Qt plugins it loads (platform;
# the icon's image format; the Fusion style is built into Qt Widgets).
rm -rf "$WIN_DIST" "$WIN_DIST.zip"
mkdir -p "$WIN_DIST/platforms" "$WIN_DIST/imageformats"
# On Windows Qt puts the programs at the top of the build tree, beside DLLs.
cp "$WIN_BUILD/build/velkaro.exe" "$WIN_TC/prefix/ffmpeg/bin/ffmpeg.exe" "$WIN_DIST/"
cp "$WIN_TC/prefix/qt/plugins/platforms/qwindows.dll" "$WIN_DIST/platforms/"
cp "$WIN_TC/prefix/qt/plugins/imageformats/qico.dll" "$WIN_DIST/imageformats/"
copy_imported_dlls "$WIN_DIST"
# Debian's runtime DLLs carry debug information (libstdc++ 23 MB).
$MINGW-strip --strip-unneeded "$WIN_DIST"/*.dll
cp scripts/windows-LICENSES.txt "$WIN_DIST/LICENSES.txt"
mkdir -p "$WIN_DIST/licenses"
cp /usr/share/common-licenses/GPL-2 "$WIN_DIST/licenses/GPL-2.txt"
cp /usr/share/common-licenses/GPL-3 "$WIN_DIST/licenses/GPL-3.txt"
cp /usr/share/common-licenses/LGPL-3 "$WIN_DIST/licenses/LGPL-3.txt"
# Debian's copyright files of the compiler (libstdc++, libgcc and the GCC
# Runtime Library Exception) and of the mingw-w64 runtime (winpthreads).
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$WIN_DIST/licenses/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$WIN_DIST/licenses/mingw-w64.txt"
# Windows' own line ends for the text files a user opens.
for f in "$WIN_DIST/LICENSES.txt" "$WIN_DIST"/licenses/*.txt; do sed -i 's/\r*$/\r/' "$f"; done
(cd "$(dirname "$WIN_DIST")" && zip -qr9 "$(basename "$WIN_DIST").zip" "$(basename "$WIN_DIST")")
echo "Windows: $(du -h "$WIN_DIST.zip" | cut -f1) $WIN_DIST.zip"
