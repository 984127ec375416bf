#!/bin/sh
# Installs dist/velkaro-windows-x64-setup.exe silently (/S) into a fresh wine
# prefix, as a user without administrator rights, and checks what a user
# relies on: every file of the zip in %LOCALAPPDATA%\Programs\Velkaro, the
# "Apps & features" entry with version and publisher, the Start-menu
# shortcut, started as the Start menu starts it (on Xvfb), running a merge
# with list.txt in its start folder, which the user can write; then that the
# uninstaller removes the program, its shortcut and its entry and leaves the
# settings and run records, and with /ALL removes those too.
# Builds the installer first when it is missing. Needs xvfb and xdotool.
set -e
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="xvfb xauth xdotool nsis" ./scripts/install-deps.sh
[ -f dist/velkaro-windows-x64-setup.exe ] || ./scripts/build-windows.sh >/dev/null
. ./scripts/windows-env.sh
# The window as a user sees it, whatever the caller set for test programs.
unset WINEQT_QPA_PLATFORM WINEPATH
setup=$PWD/dist/velkaro-windows-x64-setup.exe
version=$(sed -n 's/^project(velkaro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export WINEPREFIX="$WIN_BUILD/wineprefix-installer"
rm -rf "$WINEPREFIX"
win_setup_wine

work=$(mktemp -d)
mkdir -p "$work/in" "$work/out"
./scripts/make-demo-clips.sh "$work/in" "Cài đặt"
Xvfb -displayfd 3 -screen 0 1100x800x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$*" >&2
    exit 1
}
while [ ! -s "$work/display" ]; do sleep 0.2; done

# Windows' own names of the user's folders, as Unix paths.
folder() { winepath -u "$(DISPLAY= wine cmd /c echo "%$1%" | tr -d '\r')" 2>/dev/null; }
local_appdata=$(folder LOCALAPPDATA) && [ -n "$local_appdata" ] || fail "wine: không đọc được %LOCALAPPDATA%"
appdata=$(folder APPDATA) && [ -n "$appdata" ] || fail "wine: không đọc được %APPDATA%"
program="$local_appdata/Programs/Velkaro"
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Velkaro.lnk"
data="$local_appdata/Velkaro/Velkaro"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkaro'

install() {
    DISPLAY= wine "$setup" /S
    wineserver -w
    [ -f "$program/velkaro.exe" ] || fail "Trình cài đặt không đặt velkaro.exe vào $program"
    (cd dist/velkaro-windows-x64 && find . -type f) | while read -r f; do
        cmp -s "dist/velkaro-windows-x64/$f" "$program/$f" || fail "Trình cài đặt: $f khác hoặc thiếu"
    done
}
# A value of the uninstall entry, as reg.exe prints it.
entry() {
    DISPLAY= wine reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' \
        | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
# The start folder (working directory) and the target of a .lnk file.
shortcut_part() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
flags = struct.unpack_from('<I', data, 0x14)[0]
at = 0x4C
if flags & 0x1:  # HasLinkTargetIDList
    at += 2 + struct.unpack_from('<H', data, at)[0]
target = ''
if flags & 0x2:  # HasLinkInfo
    size, header = struct.unpack_from('<II', data, at)
    base = struct.unpack_from('<I', data, at + 0x10)[0]
    if base:
        target = data[at + base:data.index(b'\0', at + base)].decode('latin-1')
    at += size
strings = {}
for bit, name in ((0x4, 'name'), (0x8, 'relative'), (0x10, 'workdir'), (0x20, 'arguments'), (0x40, 'icon')):
    if flags & bit:
        count = struct.unpack_from('<H', data, at)[0]
        unicode = flags & 0x80
        width = 2 if unicode else 1
        raw = data[at + 2:at + 2 + count * width]
        strings[name] = raw.decode('utf-16-le' if unicode else 'latin-1')
        at += 2 + count * width
print(target if sys.argv[2] == 'target' else strings.get(sys.argv[2], ''))
PY
}

install
echo "Đã cài: $program ($(du -sh "$program" | cut -f1))"
[ "$(entry DisplayName)" = Velkaro ] || fail "Apps & features: DisplayName \"$(entry DisplayName)\""
[ "$(entry DisplayVersion)" = "$version" ] || fail "Apps & features: DisplayVersion \"$(entry DisplayVersion)\""
[ "$(entry Publisher)" = Velkaro ] || fail "Apps & features: Publisher \"$(entry Publisher)\""
[ -n "$(entry UninstallString)" ] || fail "Apps & features: không có UninstallString"
printf 'Apps & features: %s %s, %s, %s\n' "$(entry DisplayName)" "$(entry DisplayVersion)" "$(entry Publisher)" \
    "$(entry UninstallString)"

[ -f "$shortcut" ] || fail "Không có lối tắt trong menu Start: $shortcut"
start_dir=$(winepath -u "$(shortcut_part "$shortcut" workdir)" 2>/dev/null)
target=$(shortcut_part "$shortcut" target)
printf 'Lối tắt: %s, thư mục bắt đầu %s\n' "$target" "$(shortcut_part "$shortcut" workdir)"
[ "$(realpath -m "$start_dir")" = "$(realpath -m "$data")" ] || fail "Lối tắt bắt đầu ở \"$start_dir\", không phải $data"
touch "$start_dir/.writable" && rm "$start_dir/.writable" || fail "Không ghi được vào thư mục bắt đầu $start_dir"
case $target in *'\Programs\Velkaro\velkaro.exe' | '') ;; *) fail "Lối tắt trỏ tới \"$target\"" ;; esac

# The folders as the last window left them, so that Enter in the clip
# folder's entry starts the run.
for pair in "input_folder $work/in" "output_folder $work/out"; do
    DISPLAY= wine reg add 'HKCU\Software\Velkaro\Velkaro' /v "${pair%% *}" /t REG_SZ /d "$(win_path "${pair#* }")" /f \
        >/dev/null 2>&1
done
wineserver -w

# Started the way the Start menu starts a shortcut.
export DISPLAY=":$(cat "$work/display")"
(cd "$work" && WINEPATH= exec wine start /unix "$shortcut") >"$work/wine.log" 2>&1
win=$(win_find_window 120 --onlyvisible --name Velkaro)
[ -n "$win" ] || { cat "$work/wine.log" >&2; fail "Lối tắt không mở được cửa sổ Velkaro"; }
win_focus "$win"
sleep 2
xdotool key Return
box=$(win_find_window 300 --name "Xong!")
[ -n "$box" ] || fail "Không thấy hộp \"Xong!\" sau khi ghép"
made=$(ls "$work/out" | wc -l)
[ "$made" -ge 2 ] || fail "Lần ghép từ lối tắt chỉ tạo $made video"
[ -e "$start_dir/list.txt" ] || [ -e "$start_dir/list.txt.lock" ] \
    || fail "list.txt không nằm trong thư mục bắt đầu của lối tắt ($start_dir)"
echo "Chạy từ lối tắt: $made video ghép, $(ls "$start_dir" | tr '\n' ' ')trong thư mục bắt đầu"
win_focus "$box"
xdotool key Return
sleep 1
win_focus "$win"
xdotool key alt+F4
for i in $(seq 100); do xdotool search --name Velkaro >/dev/null || break; sleep 0.2; done
# The program may keep wine waiting after its window is gone (docs/windows.md).
wineserver -k 2>/dev/null || true
wineserver -w
unset DISPLAY
ls "$data/logs"/*.txt >/dev/null 2>&1 || fail "Không có nhật ký chạy trong $data/logs"

# The uninstaller removes what was installed, and keeps what the user made.
DISPLAY= wine "$program/uninstall.exe" /S
wineserver -w
[ ! -e "$program" ] || fail "Gỡ cài đặt để lại $program: $(ls -A "$program" | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "Gỡ cài đặt để lại lối tắt"
[ -z "$(entry DisplayName)" ] || fail "Gỡ cài đặt để lại mục Apps & features"
DISPLAY= wine reg query 'HKCU\Software\Velkaro\Velkaro' /v input_folder >/dev/null 2>&1 || fail "Gỡ cài đặt đã xóa thiết lập"
ls "$data/logs"/*.txt >/dev/null 2>&1 || fail "Gỡ cài đặt đã xóa nhật ký chạy"
[ ! -e "$data/list.txt" ] && [ ! -e "$data/list.txt.lock" ] || fail "Gỡ cài đặt để lại list.txt"
[ ! -e "$data/locks" ] || fail "Gỡ cài đặt để lại khóa thư mục video: $(ls -A "$data/locks" | tr '\n' ' ')"
echo "Gỡ cài đặt (/S): chương trình, lối tắt và mục Apps & features đã gỡ; thiết lập và $(ls "$data/logs" | wc -l) nhật ký còn"

# Asked to (/ALL), it removes the settings and the run records as well.
install
DISPLAY= wine "$program/uninstall.exe" /S /ALL
wineserver -w
[ ! -e "$program" ] || fail "Gỡ cài đặt (/ALL) để lại $program"
! DISPLAY= wine reg query 'HKCU\Software\Velkaro' >/dev/null 2>&1 || fail "Gỡ cài đặt (/ALL) để lại thiết lập"
[ ! -e "$local_appdata/Velkaro" ] || fail "Gỡ cài đặt (/ALL) để lại $local_appdata/Velkaro: $(ls -AR "$local_appdata/Velkaro")"
echo "Gỡ cài đặt (/ALL): thiết lập và nhật ký chạy cũng đã xóa"
