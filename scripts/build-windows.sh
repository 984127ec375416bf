#!/bin/sh
# Cross-compiles the program and its tests for 64-bit Windows
# (build-win/build) with the mingw-w64 bundle, and lays out what a user
# downloads: dist/velkaro-windows-x64/, dist/velkaro-windows-x64.zip and the
# per-user installer dist/velkaro-windows-x64-setup.exe (NSIS) of the same files.
# Installs what is missing (Debian 12, as root). See windows-env.sh for where
# the bundle is found.
set -e
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix wine wine64 zstd unzip imagemagick icoutils nsis python3" ./scripts/install-deps.sh
. ./scripts/windows-env.sh
win_unpack_bundle

cmake -S . -B "$WIN_BUILD/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$WIN_TC/mingw64.cmake" \
    -DCMAKE_PREFIX_PATH="$WIN_TC/prefix/qt" -DQT_HOST_PATH=/usr >/dev/null
cmake --build "$WIN_BUILD/build" --parallel 2

# Where the DLLs that the programs import come from; Windows' own are not here.
# The zip gets the GPL FFmpeg, with libx264: the conversion encodes H.264
# with its ffmpeg.exe (Velkaro's GPL-3.0-or-later allows it).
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
# the image format of the optional velkaro.ico beside the working directory;
# the Fusion style is built into Qt Widgets).
rm -rf "$WIN_DIST" "$WIN_DIST.zip"
mkdir -p "$WIN_DIST/platforms" "$WIN_DIST/imageformats"
# On Windows Qt puts the programs at the top of the build tree, beside DLLs.
cp "$WIN_BUILD/build/velkaro.exe" "$WIN_TC/prefix/ffmpeg/bin/ffmpeg.exe" "$WIN_DIST/"
cp "$WIN_TC/prefix/qt/plugins/platforms/qwindows.dll" "$WIN_DIST/platforms/"
cp "$WIN_TC/prefix/qt/plugins/imageformats/qico.dll" "$WIN_DIST/imageformats/"
copy_imported_dlls "$WIN_DIST"
# The program loads FFmpeg's DLLs at their first use, so only ffmpeg.exe's
# imports name them; they must be there all the same.
for lib in avutil avcodec avformat swscale; do
    ls "$WIN_DIST/$lib"-*.dll >/dev/null 2>&1 || { echo "velkaro.exe: thiếu $lib-*.dll" >&2; exit 1; }
done
# Debian's runtime DLLs carry debug information (libstdc++ 23 MB); the
# program its symbols. Its resources stay.
$MINGW-strip --strip-unneeded "$WIN_DIST"/*.dll
$MINGW-strip --strip-all "$WIN_DIST/velkaro.exe"
for resource in "--type=14 --name='IDI_ICON1'" "--type=16" "--type=24"; do
    wrestool -l "$WIN_DIST/velkaro.exe" | grep -q -- "$resource" \
        || { echo "velkaro.exe: tài nguyên $resource bị thiếu" >&2; exit 1; }
done
# The version information in English and in Vietnamese (its text decoded
# from the resource's UTF-16: the .rc file's UTF-8 read as such), and the
# manifest's long paths.
version_text=$(wrestool -x --raw --type=16 "$WIN_DIST/velkaro.exe" | iconv -c -f UTF-16LE -t UTF-8 | tr -c '[:print:]\200-\377' '\n')
for text in 040904B0 "Velkaro - removes duplicate MP4 clips and merges the rest" \
    042A04B0 "Velkaro - xóa video MP4 trùng lặp và ghép các video còn lại" "GNU GPL phiên bản 3 trở lên"; do
    printf '%s\n' "$version_text" | grep -qxF "$text" \
        || { echo "velkaro.exe: thông tin phiên bản thiếu \"$text\"" >&2; exit 1; }
done
wrestool -x --raw --type=24 "$WIN_DIST/velkaro.exe" | tr -d '\r\n' \
    | grep -q '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    || { echo "velkaro.exe: manifest không có longPathAware" >&2; exit 1; }

# The FFmpeg of the zip must be the GPL build with libx264 (the conversion's
# encoder), never one with non-free parts, which nobody may distribute.
win_setup_wine
ffmpeg_version=$(cd "$WIN_DIST" && DISPLAY= WINEPATH= wine ./ffmpeg.exe -hide_banner -version | tr -d '\r')
ffmpeg_encoders=$(cd "$WIN_DIST" && DISPLAY= WINEPATH= wine ./ffmpeg.exe -hide_banner -encoders | tr -d '\r')
wineserver -w
configuration=$(printf '%s\n' "$ffmpeg_version" | sed -n 's/^configuration: //p')
if [ -z "$configuration" ] || printf '%s' "$configuration" | grep -q -e '--enable-nonfree' \
    || ! printf '%s' "$configuration" | grep -q -e '--enable-gpl' \
    || ! printf '%s' "$configuration" | grep -q -e '--enable-libx264' \
    || ! printf '%s\n' "$ffmpeg_encoders" | grep -q ' libx264 '; then
    echo "ffmpeg.exe của bản zip không phải bản GPL có libx264: $configuration" >&2
    exit 1
fi

mkdir -p "$WIN_DIST/licenses" "$WIN_DIST/source"
# Velkaro's source as it was built: the commit, with the local changes and
# new files when there are any (a scratch index; the real one is untouched).
commit=$(git rev-parse --short=12 HEAD 2>/dev/null) \
    || { echo "build-windows.sh: cần một bản git của mã nguồn (git clone)" >&2; exit 1; }
version=$(sed -n 's/^project(velkaro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
scratch_index=$(mktemp)
rm -f "$scratch_index"
GIT_INDEX_FILE=$scratch_index git read-tree HEAD
GIT_INDEX_FILE=$scratch_index git add -A .
source_tree=$(GIT_INDEX_FILE=$scratch_index git write-tree)
rm -f "$scratch_index"
[ "$source_tree" = "$(git rev-parse 'HEAD^{tree}')" ] || commit="$commit (with local changes)"
git archive --format=zip --prefix="velkaro-$version/" -o "$WIN_DIST/source/velkaro-source.zip" "$source_tree"
# How the bundle's Qt and FFmpeg were built (its script sits beside the
# bundle, or in it): what the LGPL asks for the modified Qt.
toolchain_script=0
for dir in "$(dirname "$(win_bundle_file)")" "$WIN_TC"; do
    if [ -f "$dir/build-toolchain.sh" ]; then
        cp "$dir/build-toolchain.sh" "$WIN_DIST/source/"
        cp "$WIN_TC/mingw64.cmake" "$WIN_DIST/source/"
        cp "$WIN_TC/README.txt" "$WIN_DIST/source/toolchain-README.txt"
        toolchain_script=1
        break
    fi
done
[ -f "$WIN_DIST/source/build-toolchain.sh" ] || echo "build-windows.sh: build-toolchain.sh không có bên cạnh bộ công cụ" >&2
ffmpeg_copyright_version=$(dpkg-query -W -f='${Version}' ffmpeg)
x264_copyright_version=$(dpkg-query -W -f='${Version}' libx264-164)
sed -e "s|@VELKARO_VERSION@|$version|" -e "s|@VELKARO_COMMIT@|$commit|" \
    -e "s|@FFMPEG_VERSION_LINE@|$(printf '%s\n' "$ffmpeg_version" | head -1)|" \
    -e "s|@FFMPEG_COPYRIGHT_VERSION@|$ffmpeg_copyright_version|" \
    -e "s|@X264_COPYRIGHT_VERSION@|$x264_copyright_version|" \
    scripts/windows-LICENSES.txt \
    | awk -v c="$configuration" -v script=$toolchain_script '
        $0 == "@FFMPEG_CONFIGURATION@" { n = split(c, o, " "); for (i = 1; i <= n; i++) print "        " o[i]; next }
        $0 == "@IF_TOOLCHAIN_SCRIPT@" { part = 1; next }
        $0 == "@ELSE@" { part = 2; next }
        $0 == "@END@" { part = 0; next }
        part == 0 || (part == 1 && script) || (part == 2 && !script) { print }' \
    > "$WIN_DIST/LICENSES.txt"
cp LICENSE "$WIN_DIST/licenses/GPL-3.txt"
cp /usr/share/common-licenses/LGPL-3 "$WIN_DIST/licenses/LGPL-3.txt"
cp /usr/share/common-licenses/GPL-2 "$WIN_DIST/licenses/GPL-2.txt"
# Debian's copyright file of the Qt source the DLLs are built from: Qt's own
# third-party parts with their licence texts.
cp /usr/share/doc/libqt6core6/copyright "$WIN_DIST/licenses/qt6-base-copyright.txt"
# The same for FFmpeg: its authors, and the licences of its few files under
# other terms (the IJG's DCT code among them).
cp /usr/share/doc/ffmpeg/copyright "$WIN_DIST/licenses/ffmpeg-copyright.txt"
# x264, built into avcodec-59.dll: its authors.
cp /usr/share/doc/libx264-164/copyright "$WIN_DIST/licenses/x264-copyright.txt"
# xxHash's licence, as its header (compiled into velkaro.exe) carries it.
sed -n '1,/\*\//p' "$(sed -n 's/^XXHASH_INCLUDE_DIR:PATH=//p' "$WIN_BUILD/build/CMakeCache.txt")/xxhash.h" \
    > "$WIN_DIST/licenses/xxhash.txt"
# Debian's copyright files of the compiler (libstdc++, libgcc and the GCC
# Runtime Library Exception) and of the mingw-w64 runtime (winpthreads).
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$WIN_DIST/licenses/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$WIN_DIST/licenses/mingw-w64.txt"
cp "$WIN_TC/qt-gdi-outline-metrics.patch" "$WIN_DIST/source/"
# How to start and what is kept where, for the user who has just unzipped
# it; the byte order mark tells every Notepad that it is UTF-8.
readme="ĐỌC TÔI.txt"
{ printf '\357\273\277'; cat scripts/windows-DOC-TOI.txt; } > "$WIN_DIST/$readme"

# LICENSES.txt names every file of the zip (but itself and the readme, whose
# licence it gives), and every file it names is there.
listed=$(tr -d '\r' < "$WIN_DIST/LICENSES.txt" | grep -o '[A-Za-z0-9_.\\+-]*\.\(dll\|exe\|txt\|patch\|zip\|sh\|cmake\)' | sort -u)
missing_in_text=$(cd "$WIN_DIST" && find . -type f ! -name LICENSES.txt ! -name "$readme" | sed 's|^\./||' | tr / '\\' | while read -r f; do
    printf '%s\n' "$listed" | grep -qxF "$f" || printf '%s\n' "$f"
done)
missing_in_zip=$(printf '%s\n' "$listed" | while read -r f; do
    case $f in *\\*|*.dll|*.exe|*.zip) [ -e "$WIN_DIST/$(printf '%s' "$f" | tr '\\' /)" ] || printf '%s\n' "$f" ;; esac
done)
if [ -n "$missing_in_text$missing_in_zip" ]; then
    printf 'LICENSES.txt không khớp với bản zip. Không có trong LICENSES.txt: %s; không có trong zip: %s\n' \
        "$missing_in_text" "$missing_in_zip" >&2
    exit 1
fi
# The source it points to is the one that builds this archive.
for f in LICENSE CMakeLists.txt scripts/build-windows.sh scripts/windows-LICENSES.txt app/main.cpp; do
    unzip -l "$WIN_DIST/source/velkaro-source.zip" "velkaro-$version/$f" >/dev/null \
        || { printf 'source\\velkaro-source.zip: thiếu %s\n' "$f" >&2; exit 1; }
done

# Windows' own line ends for the text files a user opens.
for f in "$WIN_DIST/LICENSES.txt" "$WIN_DIST/$readme" "$WIN_DIST"/licenses/*.txt "$WIN_DIST"/source/*.txt; do sed -i 's/\r*$/\r/' "$f"; done
# Python's zipfile marks a name that is not ASCII as UTF-8, as Explorer
# reads it; Info-ZIP's zip leaves it unmarked, shown in the OEM code page.
python3 - "$WIN_DIST" <<'PY'
import os, sys, zipfile
dist = sys.argv[1]
top = os.path.dirname(dist)
with zipfile.ZipFile(dist + '.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for folder, subfolders, files in os.walk(dist):
        subfolders.sort()
        archive.write(folder, os.path.relpath(folder, top))
        for name in sorted(files):
            path = os.path.join(folder, name)
            archive.write(path, os.path.relpath(path, top))
PY
# The readme in the zip: under its own name, byte for byte as written, with
# Windows' line ends.
python3 - "$WIN_DIST" "$readme" <<'PY'
import os, sys, zipfile
dist, readme = sys.argv[1], sys.argv[2]
entry = os.path.basename(dist) + '/' + readme
with zipfile.ZipFile(dist + '.zip') as archive:
    if entry not in archive.namelist():
        sys.exit(f'{dist}.zip: thiếu "{entry}" (hay tên của nó không được đánh dấu UTF-8)')
    data = archive.read(entry)
with open(os.path.join(dist, readme), 'rb') as written:
    if data != written.read() or b'\n' in data.replace(b'\r\n', b''):
        sys.exit(f'{dist}.zip: "{entry}" khác tệp đã ghi, hoặc có dòng không kết thúc bằng CRLF')
PY
echo "Windows: $(du -h "$WIN_DIST.zip" | cut -f1) $WIN_DIST.zip"

# The installer of the same files. Its uninstaller deletes each of them by
# name, then the folders they were in when those are left empty, never
# anything else a user may have put there.
uninstall_list="$WIN_BUILD/installer-files.nsh"
(
    cd "$WIN_DIST"
    find . -type f | sort | sed 's|^\./||' | tr / '\\' | sed 's/.*/    Delete "$INSTDIR\\&"/'
    find . -mindepth 1 -type d | sort -r | sed 's|^\./||' | tr / '\\' | sed 's/.*/    RMDir "$INSTDIR\\&"/'
) > "$uninstall_list"
rm -f "$WIN_DIST-setup.exe"
# makensis crashes on a file name that is not ASCII unless the locale is UTF-8.
LC_ALL=C.UTF-8 makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DVI_VERSION="$(printf '%s.0.0.0' "$version" | cut -d. -f1-4)" \
    -DDIST="$WIN_DIST" -DICON="$WIN_BUILD/build/app/velkaro.ico" -DUNINSTALL_LIST="$uninstall_list" \
    -DOUTFILE="$WIN_DIST-setup.exe" scripts/windows-installer.nsi
echo "Windows: $(du -h "$WIN_DIST-setup.exe" | cut -f1) $WIN_DIST-setup.exe"
