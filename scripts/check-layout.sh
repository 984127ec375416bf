#!/bin/sh
# Every source file and script is named in the Layout section of
# docs/layout.md, so that the map a newcomer reads is the tree they find; and
# every link of the README and of docs/ leads to a file that is there. Prints
# what it misses; exits 1 when anything is.
cd "$(dirname "$0")/.."
layout=$(sed -n '/^# Layout$/,/^## /p' docs/layout.md)
missing=0
for file in $(git ls-files engine ui app tests bench scripts); do
    case "$file" in */CMakeLists.txt) continue ;; esac
    base=$(basename "$file")
    stem=${base%.*}
    if ! printf '%s\n' "$layout" | grep -q -- "\`$stem\`\|\`$base\`\|\`$file\`"; then
        echo "docs/layout.md does not name $file"
        missing=1
    fi
done
# Links are relative to the page; a web address or a place in the page itself
# is not a file.
for page in README.md docs/*.md; do
    for target in $(grep -o '](\([^)#]*\)[^)]*)' "$page" | sed 's/^](\([^)#]*\).*/\1/'); do
        case "$target" in *://*|'') continue ;; esac
        if [ ! -e "$(dirname "$page")/$target" ]; then
            echo "$page links to $target, which is not there"
            missing=1
        fi
    done
done
exit $missing
