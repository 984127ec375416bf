#!/bin/sh
# Every source file and script is named in the README's Layout section, so
# that the map a newcomer reads is the tree they find. Prints the names it
# misses; exits 1 when there are any.
cd "$(dirname "$0")/.."
layout=$(sed -n '/^## Layout/,/^## /p' README.md)
missing=0
for file in $(git ls-files engine ui app tests bench scripts); do
    case "$file" in */CMakeLists.txt) continue ;; esac
    base=$(basename "$file")
    stem=${base%.*}
    if ! printf '%s\n' "$layout" | grep -q -- "\`$stem\`\|\`$base\`\|\`$file\`"; then
        echo "README's Layout does not name $file"
        missing=1
    fi
done
exit $missing
