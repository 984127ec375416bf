#!/bin/bash
# Measures the duplicate pass, probing and whole runs against the tools users would
# otherwise reach for, on data it makes itself (about 16 GB under bench/data,
# kept for later runs; BENCH_DATA moves it, BENCH_RUNS sets the repeats).
set -euo pipefail
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="jdupes time qt6-base-private-dev" ./scripts/install-deps.sh
./scripts/build.sh -DVELKARO_BUILD_BENCH=ON >/dev/null
# BENCH_PROGRAM: another build's velkaro_bench, measured with this script (before and after).
BENCH=${BENCH_PROGRAM:-$PWD/build/bench/velkaro_bench}
# BENCH_BEFORE: an earlier build's velkaro_bench, timed in turn with this one
# in the duplicate-pass tables (a "before" column).
BEFORE=${BENCH_BEFORE:-}
DATA=${BENCH_DATA:-$PWD/bench/data}
RUNS=${BENCH_RUNS:-5}
# BENCH_TWO_CORES: the two cores of the pinned rows (taskset -c; 0,1 by default).
TWO_CORES=${BENCH_TWO_CORES:-0,1}
# BENCH_ONLY=hd: just the 1080p clips (probe, whole runs, list lock, the
# decoded joins), without the 16 GB of the other rows; BENCH_ONLY=cycle: just
# velkaro's own CPU per cycle in groups of 10 over 300 and 10,000 clips;
# BENCH_ONLY=log: just the cost of a log line through the window;
# BENCH_ONLY=dupes: just the duplicate pass (its 8 GB of folders);
# BENCH_ONLY=yield: just the merge yield over a folder of kinds of clips.
# BENCH_ONLY=convert: just the conversion of a folder of mixed clips.
# BENCH_ONLY=start: just the start to the first painted window.
# BENCH_ONLY=memory: just the peak memory of runs over 1 GB and 4 GB of clips.
# BENCH_ONLY=runs: just the whole runs over 30 and 300 small clips and 12
# clips of 1080p, on the whole machine and pinned to two cores.
ONLY=${BENCH_ONLY:-}
all() { [ -z "$ONLY" ]; }
dupes() { [ -z "$ONLY" ] || [ "$ONLY" = dupes ]; }
want() { [ -z "$ONLY" ] || [ "$ONLY" = "$1" ]; }
MiB=1048576
mkdir -p "$DATA"

# No process started to read the clock: it would be timed too.
now() { echo "${EPOCHREALTIME/,/.}"; }
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.4f\n", e - s }'; }
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else printf "%.4f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v r="$1" -v g="$2" -v op="$3" 'BEGIN { ok = (op == "<" ? r < g : r <= g); print (ok ? "reached" : "NOT reached") }'; }
time_once() {
    local s e
    s=$(now)
    "$@" >/dev/null 2>&1
    e=$(now)
    elapsed "$s" "$e"
}
median_of() { for _ in $(seq "$RUNS"); do time_once "$@"; done | median; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- data -------------------------------------------------------------------
if dupes && [ ! -f "$DATA/dupes.ready" ]; then
    echo "Making the duplicate-pass folders (3 x 1.1 GB)..."
    rm -rf "$DATA/distinct" "$DATA/lastblock" "$DATA/copies"
    mkdir -p "$DATA/distinct" "$DATA/lastblock" "$DATA/copies"
    head -c $((26 * MiB - 4096)) /dev/urandom > "$DATA/base.bin"
    for i in $(seq 0 39); do
        head -c $((26 * MiB + i * 4099)) /dev/urandom > "$DATA/distinct/v$i.mp4"
        { cat "$DATA/base.bin"; head -c 4096 /dev/urandom; } > "$DATA/lastblock/v$i.mp4"
    done
    for i in $(seq 0 19); do
        head -c $((26 * MiB + i * 4099)) /dev/urandom > "$DATA/copies/v$i.mp4"
        cp "$DATA/copies/v$i.mp4" "$DATA/copies/w$i.mp4"
    done
    rm -f "$DATA/base.bin"
    touch "$DATA/dupes.ready"
fi
DUPE_DATA=$PWD/build/bench/dupe_data
if dupes && [ ! -f "$DATA/dupes-shapes.ready" ]; then
    echo "Making the folders of many small files, of alike and of identical files (7 GB)..."
    rm -rf "$DATA/small1k" "$DATA/small20k" "$DATA/tail200" "$DATA/same200"
    "$DUPE_DATA" make small "$DATA/small1k" 1000
    "$DUPE_DATA" make small "$DATA/small20k" 20000
    "$DUPE_DATA" make tail "$DATA/tail200"
    "$DUPE_DATA" make same "$DATA/same200"
    touch "$DATA/dupes-shapes.ready"
fi
if dupes && [ ! -f "$DATA/copies4k.ready" ]; then
    echo "Making a folder of 4,000 copies of one 100 KiB file (400 MB)..."
    rm -rf "$DATA/copies4k"
    "$DUPE_DATA" make copies "$DATA/copies4k" 4000 100
    touch "$DATA/copies4k.ready"
fi

if want log && [ ! -f "$DATA/small4k.ready" ]; then
    echo "Making a folder of 4,000 small files (420 MB)..."
    rm -rf "$DATA/small4k"
    "$DUPE_DATA" make small "$DATA/small4k" 4000
    touch "$DATA/small4k.ready"
fi

clip() { # clip FILE SECONDS SIZE TONE CODEC-ARGS...
    local file=$1 seconds=$2 size=$3 tone=$4
    shift 4
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=30:duration=$seconds" \
        -f lavfi -i "sine=frequency=$tone:duration=$seconds" "$@" -c:a aac "$file" </dev/null
}
if { want cycle || want runs; } && [ ! -f "$DATA/clips30.ready" ]; then
    echo "Making 30 small clips..."
    rm -rf "$DATA/clips30" && mkdir -p "$DATA/clips30"
    for i in $(seq -w 0 29); do
        clip "$DATA/clips30/c$i.mp4" 2 320x240 $((300 + 10 * 10#$i)) -c:v libx264 -preset ultrafast -pix_fmt yuv420p
    done
    touch "$DATA/clips30.ready"
fi
if want memory && [ ! -f "$DATA/clips.ready" ]; then
    echo "Making two sets of large clips (1 GB and 4 GB)..."
    rm -rf "$DATA/large1" "$DATA/large4"
    mkdir -p "$DATA/large1" "$DATA/large4"
    # Twenty clips in each set, so that only their size differs.
    clip "$DATA/base1.mp4" 23 1280x720 440 -c:v mjpeg -q:v 1 -pix_fmt yuvj420p
    clip "$DATA/base4.mp4" 94 1280x720 440 -c:v mjpeg -q:v 1 -pix_fmt yuvj420p
    for i in $(seq -w 0 19); do
        ffmpeg -loglevel error -y -i "$DATA/base1.mp4" -c copy -metadata comment="copy $i" "$DATA/large1/l$i.mp4" </dev/null
        ffmpeg -loglevel error -y -i "$DATA/base4.mp4" -c copy -metadata comment="copy $i" "$DATA/large4/l$i.mp4" </dev/null
    done
    rm -f "$DATA/base1.mp4" "$DATA/base4.mp4"
    touch "$DATA/clips.ready"
fi

echo
echo "Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "Medians of $RUNS runs each, page cache warm; seconds."
echo

# --- 1. duplicate pass --------------------------------------------------------
# velkaro: the pass itself, in-process, with the bytes it read as the kernel
# counts them; md5sum and jdupes: the whole command, each run right after
# velkaro's so that a busy spell of the shared machine hits both. The
# minimum is what no pass that compares blocks can leave out
# (bench/dupe_data.cpp says how it is worked out); the limit is the time of
# the least work any pass must do on the folder, pinned as the pass is and
# spread over the cores it may run on: the listing, one stat per entry, one
# open per file that shares its size, the minimum read in the pass's blocks
# (the bandwidth line: one thread's reading of large files, for scale).
# Once on the whole machine, once pinned to two cores (taskset -c $TWO_CORES).
dupe_folders="distinct lastblock copies small1k small20k tail200 same200 copies4k"
dupe_results=()
dupe_table() { # dupe_table KEY LABEL [taskset -c CPUS]
    local key=$1 where=$2 folder dir ours jd md5 md5_ratio read least limit label s e before=-
    shift 2
    local pin=("$@")
    cat "$DATA/same200"/*.mp4 > /dev/null
    local bandwidth
    bandwidth=$(for _ in 1 2 3; do "${pin[@]}" "$DUPE_DATA" bandwidth "$DATA/same200"; done | median)
    echo "Duplicate pass, $where; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    printf "Read bandwidth from the page cache, as the pass reads: %.1f GB/s\n" "$(awk -v b="$bandwidth" 'BEGIN { print b / 1e9 }')"
    printf "%-30s %8s %8s %8s %9s %9s %14s %14s %8s %8s %8s %8s\n" "duplicate pass" "velkaro" "md5sum" "jdupes" "/ md5sum" \
        "/ jdupes" "bytes read" "minimum" "limit" "/ limit" "before" "/ limit"
    for folder in $dupe_folders; do
        dir="$DATA/$folder"
        cat "$dir"/*.mp4 > /dev/null
        : > "$work/ours.txt" && : > "$work/jd.txt" && : > "$work/before.txt"
        for _ in $(seq "$RUNS"); do
            "${pin[@]}" "$BENCH" dupes "$dir" | sed -n 's/.*seconds=//p' >> "$work/ours.txt"
            [ -z "$BEFORE" ] || "${pin[@]}" "$BEFORE" dupes "$dir" | sed -n 's/.*seconds=//p' >> "$work/before.txt"
            time_once "${pin[@]}" jdupes -r -q "$dir" >> "$work/jd.txt"
        done
        ours=$(median < "$work/ours.txt")
        jd=$(median < "$work/jd.txt")
        [ -z "$BEFORE" ] || before=$(median < "$work/before.txt")
        read=$("$BENCH" dupes "$dir" | sed -n 's/.*read=\([0-9]*\).*/\1/p')
        least=$("$DUPE_DATA" minimum "$dir")
        limit=$(for _ in 1 2 3; do "${pin[@]}" "$DUPE_DATA" limit "$dir"; done | median)
        case $folder in
            distinct | lastblock | copies)
                md5=$(median_of "${pin[@]}" sh -c "md5sum '$dir'/*.mp4")
                md5_ratio=$(ratio "$ours" "$md5")
                ;;
            *) md5=-; md5_ratio=- ;;
        esac
        case $folder in
            distinct) label="40 sizes distinct" ;;
            lastblock) label="40 alike but the last 4 KiB" ;;
            copies) label="20 and a copy of each" ;;
            small1k) label="1,000 small, 10 % copies" ;;
            small20k) label="20,000 small, 10 % copies" ;;
            tail200) label="200 alike in the first 99 %" ;;
            same200) label="200 copies of 20 MB" ;;
            copies4k) label="4,000 copies of 100 KiB" ;;
        esac
        printf "%-30s %8s %8s %8s %9s %9s %14s %14s %8s %8s %8s %8s\n" "$label" "$ours" "$md5" "$jd" "$md5_ratio" \
            "$(ratio "$ours" "$jd")" "$read" "$least" "$limit" "$(ratio "$ours" "$limit")" "$before" \
            "$([ -z "$BEFORE" ] && echo - || ratio "$before" "$limit")"
        dupe_results+=("$folder,$key $md5_ratio $(ratio "$ours" "$jd") $read $least $(ratio "$ours" "$limit")")
    done
    echo
}
if dupes; then
dupe_table all "whole machine ($(nproc) cores)"
dupe_table 2cores "2 cores" taskset -c "$TWO_CORES"
# Peak memory of the pass: the program's peak on the folder less its peak
# on an empty one, which is what loading Qt and FFmpeg takes.
empty=$(mktemp -d)
peak_of() { /usr/bin/time -f %M "$BENCH" dupes "$1" 2>&1 >/dev/null | tail -1; }
base_kib=$(for _ in 1 2 3; do peak_of "$empty"; done | median)
small_kib=$(for _ in 1 2 3; do peak_of "$DATA/small20k"; done | median)
same_kib=$(for _ in 1 2 3; do peak_of "$DATA/copies4k"; done | median)
rmdir "$empty"
pass_mib=$(awk -v a="$small_kib" -v b="$base_kib" 'BEGIN { printf "%.1f", (a - b) / 1024 }')
same_mib=$(awk -v a="$same_kib" -v b="$base_kib" 'BEGIN { printf "%.1f", (a - b) / 1024 }')
echo "Peak memory of the pass on 20,000 small files: $pass_mib MiB, on 4,000 copies: $same_mib MiB (the program on an empty folder: $((base_kib / 1024)) MiB)"
echo
fi

# --- log lines through the window ---------------------------------------------
# The window offscreen, accessibility on with a stand-in screen reader that
# hears every event. The duplicate pass over copies of one folder: in this
# process with its lines going nowhere (the baseline), on a thread handing
# each line to the log view as it was and as it is, waiting for each as a
# run does, and through the start button; jdupes on the same folder.
WINDOW_BENCH=$PWD/build/bench/velkaro_window_bench
if want log; then
    log_runs=$(mktemp -d)
    for _ in $(seq "$RUNS"); do
        for copy in a b c d; do rm -rf "$log_runs/$copy" && cp -r "$DATA/small4k" "$log_runs/$copy"; done
        QT_QPA_PLATFORM=offscreen "$WINDOW_BENCH" dupes "$log_runs"/a "$log_runs"/b "$log_runs"/c "$log_runs"/d 2>/dev/null
    done > "$log_runs/dupes.txt"
    field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" "$log_runs/dupes.txt" | median; }
    lines=$(field lines)
    base=$(field in_process)
    old_view=$(field old_view)
    new_view=$(field view)
    window=$(field window)
    rm -rf "$log_runs"/[abcd]
    cat "$DATA/small4k"/*.mp4 > /dev/null
    jd=$(median_of jdupes -r -q "$DATA/small4k")
    per_line() { awk -v t="$1" -v b="$base" -v n="$lines" 'BEGIN { printf "%.3f", (t - b) * 1000 / n }'; }
    printf "%-34s %10s %10s %10s %10s %8s\n" "duplicate pass, accessibility on" "in-process" "view was" "view now" "window now" "jdupes"
    printf "%-34s %10s %10s %10s %10s %8s\n" "4,000 small files: seconds" "$base" "$old_view" "$new_view" "$window" "$jd"
    printf "%-34s %10s %10s %10s %10s\n" "  / jdupes" "$(ratio "$base" "$jd")" "$(ratio "$old_view" "$jd")" \
        "$(ratio "$new_view" "$jd")" "$(ratio "$window" "$jd")"
    printf "%-34s %10s %10s %10s %10s\n" "  ms per line over in-process ($lines)" "-" "$(per_line "$old_view")" \
        "$(per_line "$new_view")" "$(per_line "$window")"
    read -r before_ms now_ms before_events now_events < <(QT_QPA_PLATFORM=offscreen "$WINDOW_BENCH" lines 400 2>/dev/null |
        sed 's/accessible=[01] //; s/before_ms_per_line=//; s/now_ms_per_line=//; s/before_events_per_line=//; s/now_events_per_line=//')
    printf "%-34s %10s %10s %12s %12s\n" "400 lines handed one by one" "ms was" "ms now" "events was" "events now"
    printf "%-34s %10s %10s %12s %12s\n" "  per line" "$before_ms" "$now_ms" "$before_events" "$now_events"
    echo "  events: what the stand-in screen reader hears; view was: each line inserted, scrolled to and heard on its own"
    rm -rf "$log_runs"
    echo
fi

# --- 2. probing and whole runs against plain ffmpeg -----------------------------
if all && [ ! -f "$DATA/runs.ready" ]; then
    echo "Making 300 and 1,500 small clips from the 30..."
    rm -rf "$DATA/clips300" "$DATA/clips1500"
    mkdir -p "$DATA/clips300" "$DATA/clips1500"
    "$BENCH" copies "$DATA/clips30" "$DATA/clips300" 300
    "$BENCH" copies "$DATA/clips30" "$DATA/clips1500" 1500
    touch "$DATA/runs.ready"
fi
if want cycle && [ ! -f "$DATA/many.ready" ]; then
    echo "Making 10,000 small clips from the 30..."
    rm -rf "$DATA/clips10000" && mkdir -p "$DATA/clips10000"
    "$BENCH" copies "$DATA/clips30" "$DATA/clips10000" 10000
    touch "$DATA/many.ready"
fi
if { want cycle || want runs; } && [ ! -f "$DATA/runs.ready" ]; then
    rm -rf "$DATA/clips300" && mkdir -p "$DATA/clips300"
    "$BENCH" copies "$DATA/clips30" "$DATA/clips300" 300
fi
hd_clips() { # hd_clips READY ONE FOLDER SECONDS COUNT: COUNT copies of a 1080p clip of SECONDS (kept in ONE)
    [ -f "$DATA/$1" ] && return
    echo "Making $5 clips of 1080p, $4 s..."
    rm -rf "${DATA:?}/$2" "${DATA:?}/$3"
    mkdir -p "$DATA/$2" "$DATA/$3"
    clip "$DATA/$2/hd.mp4" "$4" 1920x1080 440 -c:v libx264 -preset ultrafast -pix_fmt yuv420p
    "$BENCH" copies "$DATA/$2" "$DATA/$3" "$5"
    touch "$DATA/$1"
}
if want hd || want runs; then
    hd_clips hd.ready hd1 hd12 10 12
fi
if want hd; then
    hd_clips hd60.ready hd60one hd60 60 20
fi

# Own CPU per cycle as the folder grows, groups of 10: the run keeps its
# candidates between cycles, so a cycle should cost the same at 10,000 clips
# as at 300.
own_cycle_ms() { # own_cycle_ms FOLDER SIZE
    rm -rf "$work/in" "$work/out" && mkdir -p "$work/out" && cp -r "$1" "$work/in"
    (cd "$work" && "$BENCH" run "$work/in" "$work/out" "$2" 0) | sed -n 's/.*own_ms_per_cycle=\([0-9.]*\).*/\1/p'
}
if want cycle; then
    cycle300k10=$(own_cycle_ms "$DATA/clips300" 10)
    cycle10kk10=$(own_cycle_ms "$DATA/clips10000" 10)
    flat10=$(ratio "$cycle10kk10" "$cycle300k10")
    printf "%-34s %9s %9s %9s\n" "own CPU per cycle (ms), groups of 10" "300" "10,000" "ratio"
    printf "%-34s %9s %9s %9s\n" "small clips" "$cycle300k10" "$cycle10kk10" "$flat10"
    echo
fi

if want hd || want runs; then
if want hd; then
# Probing one 1080p H.264 clip: in-process from the codec headers, in-process
# through the decoders as before, and an ffprobe started for it.
hd=$DATA/hd1/hd.mp4
probe_line=$("$BENCH" probe "$hd" 200)
probe_ms=$(sed -n 's/.*headers_ms=\([0-9.]*\).*/\1/p' <<<"$probe_line")
decoders_ms=$(sed -n 's/.*decoders_ms=\([0-9.]*\).*/\1/p' <<<"$probe_line")
ffprobe_ms=$(for _ in $(seq 20); do time_once ffprobe -v error -show_streams "$hd"; done | median | awk '{ printf "%.3f", $1 * 1000 }')
printf "%-34s %10s %10s %10s\n" "probe of a 1080p H.264 clip (ms)" "velkaro" "decoders" "ffprobe"
printf "%-34s %10s %10s %10s\n" "one clip" "$probe_ms" "$decoders_ms" "$ffprobe_ms"
echo
fi

# Runs without pauses (RunOptions::pause 0) against a shell loop that runs
# the same concat commands back to back, forces each result to the disk
# (sync FILE, as velkaro does before it deletes anything) and deletes the
# sources the same way.
# PIN_CPUS (e.g. 0,1): both sides pinned to those cores (taskset).
PIN_CPUS=
pinned() { if [ -n "$PIN_CPUS" ]; then taskset -c "$PIN_CPUS" "$@"; else "$@"; fi; }
# Each run starts from a copy of the folder already on the disk: the copy's
# gigabytes still to be written would otherwise be written during the run,
# and throttle whichever side comes after more of them.
fresh_copy() { # fresh_copy FOLDER
    rm -rf "$work/in" "$work/out" && mkdir -p "$work/out" && cp -r "$1" "$work/in" && sync
}
run_ours() { # run_ours FOLDER SIZE
    fresh_copy "$1"
    (cd "$work" && pinned "$BENCH" run "$work/in" "$work/out" "$2" 0) > "$work/run.txt"
    sed -n 's/.*own_ms_per_cycle=\([0-9.]*\).*/\1/p' "$work/run.txt" >> "$work/cycle.txt"
    sed -n 's/.*without_pauses=//p' "$work/run.txt"
}
run_loop() { # run_loop FOLDER SIZE
    fresh_copy "$1"
    local s e names i size=$2
    s=$(now)
    (
        cd "$work"
        [ -z "$PIN_CPUS" ] || taskset -pc "$PIN_CPUS" "$BASHPID" >/dev/null
        names=(in/*.mp4)
        for ((i = 0; i < ${#names[@]}; i += size)); do
            : > list.txt
            for f in "${names[@]:i:size}"; do echo "file '$work/$f'" >> list.txt; done
            ffmpeg -y -f concat -safe 0 -i list.txt -c copy "out/g$i.mp4" </dev/null >/dev/null 2>&1
            sync "out/g$i.mp4"
            rm -f "${names[@]:i:size}"
        done
        # The children's processor time (ffmpeg's, mostly), per cycle;
        # written to a file, since a pipe would run times in a subshell.
        times > "$work/times.txt"
        awk -v c=$(((${#names[@]} + size - 1) / size)) 'NR == 2 {
            split($1, u, /[ms]/); split($2, y, /[ms]/)
            printf "%.1f\n", (u[1] * 60 + u[2] + y[1] * 60 + y[2]) * 1000 / c }' "$work/times.txt" > "$work/loop_cpu.txt"
    )
    e=$(now)
    elapsed "$s" "$e"
}
compare_runs() { # compare_runs FOLDER SIZE REPEATS: prints ours loop ratio ms-per-cycle loop-child-ms-per-cycle
    : > "$work/ours.txt" && : > "$work/loop.txt" && : > "$work/cycle.txt" && : > "$work/child.txt"
    # Alternate the two so that a slow spell of the machine hits both alike.
    for _ in $(seq "$3"); do
        run_ours "$1" "$2" >> "$work/ours.txt"
        run_loop "$1" "$2" >> "$work/loop.txt"
        cat "$work/loop_cpu.txt" >> "$work/child.txt"
    done
    local ours loop
    ours=$(median < "$work/ours.txt")
    loop=$(median < "$work/loop.txt")
    echo "$ours $loop $(ratio "$ours" "$loop") $(median < "$work/cycle.txt") $(median < "$work/child.txt")"
}
load() { awk '{ print $1 }' /proc/loadavg; }
# On the whole machine, then with both sides pinned to two cores.
printf "%-34s %9s %9s %9s %14s %6s\n" "whole run, groups of 3" "velkaro" "sh loop" "ratio" "own ms/cycle" "load"
for cpus in "" "$TWO_CORES"; do
    PIN_CPUS=$cpus
    tag=""
    [ -z "$cpus" ] || tag=", 2 cores ($cpus)"
    if all || want runs; then
        load_before=$(load)
        read -r ours30 loop30 ratio30 cycle30 _ < <(compare_runs "$DATA/clips30" 3 "$RUNS")
        printf "%-34s %9s %9s %9s %14s %6s\n" "30 small clips$tag" "$ours30" "$loop30" "$ratio30" "$cycle30" "$load_before"
        load_before=$(load)
        read -r ours300 loop300 ratio300 cycle300 _ < <(compare_runs "$DATA/clips300" 3 1)
        printf "%-34s %9s %9s %9s %14s %6s\n" "300 small clips$tag" "$ours300" "$loop300" "$ratio300" "$cycle300" "$load_before"
        if [ -z "$cpus" ]; then
            whole30=$ratio30
        else
            pinned30=$ratio30 pinned300=$ratio300
        fi
    fi
    if all && [ -z "$cpus" ]; then
        read -r ours1500 loop1500 ratio1500 cycle1500 _ < <(compare_runs "$DATA/clips1500" 3 1)
        printf "%-34s %9s %9s %9s %14s\n" "1,500 small clips" "$ours1500" "$loop1500" "$ratio1500" "$cycle1500"
        flat=$(ratio "$cycle1500" "$cycle30")
    fi
    load_before=$(load)
    read -r ourshd loophd ratiohd cyclehd _ < <(compare_runs "$DATA/hd12" 3 "$RUNS")
    printf "%-34s %9s %9s %9s %14s %6s\n" "12 clips of 1080p, 10 s$tag" "$ourshd" "$loophd" "$ratiohd" "$cyclehd" "$load_before"
    if [ -z "$cpus" ]; then wholehd="$ratiohd $loophd"; else pinnedhd=$ratiohd; fi
done
PIN_CPUS=
ratio30=${whole30:-}
read -r ratiohd loophd <<<"$wholehd"
echo
if want hd; then
# 20 clips of 1080p, 60 s, in groups of 5: on the whole machine and with
# both sides pinned to two cores, with the load average before each row and
# ffmpeg's own processor time a cycle (the loop's children) beside velkaro's.
printf "%-34s %9s %9s %9s %14s %14s %6s\n" "20 x 1080p 60 s, groups of 5" "velkaro" "sh loop" "ratio" "own ms/cycle" "ffmpeg ms/cyc" "load"
for cpus in "" "$TWO_CORES"; do
    PIN_CPUS=$cpus
    load_before=$(load)
    read -r ours60 loop60 ratio60 cycle60 child60 < <(compare_runs "$DATA/hd60" 5 "$RUNS")
    where="$(nproc) cores"
    [ -z "$cpus" ] || where="2 cores ($cpus)"
    printf "%-34s %9s %9s %9s %14s %14s %6s\n" "$where" "$ours60" "$loop60" "$ratio60" "$cycle60" "$child60" "$load_before"
    [ -n "$cpus" ] && ratio60pinned=$ratio60
done
PIN_CPUS=
# The list lock of one cycle, right after a 58 MB result was written: Qt's
# lock file (written and synced) before, an operating-system lock now.
read -r lock_before lock_after < <(cd "$work" && "$BENCH" lock 20 58 | sed 's/qlockfile_ms=//; s/held_ms=//')
printf "%-34s %9s %9s\n" "list lock per cycle (ms)" "QLockFile" "held"
printf "%-34s %9s %9s\n" "after a 58 MB result" "$lock_before" "$lock_after"
echo "  velkaro's own CPU per cycle (listing, probing, verifying; ffmpeg not counted)"
echo
# Where a 1080p cycle's checking goes: three of the clips merged as a cycle
# merges them, then each step of the check alone (medians, milliseconds).
# The parts are read while ffmpeg runs; the rest follows it.
hd_parts=("$DATA/hd12"/c0000[012].mp4)
: > "$work/l3.txt"
for f in "${hd_parts[@]}"; do echo "file '$f'" >> "$work/l3.txt"; done
ffmpeg -loglevel error -y -f concat -safe 0 -i "$work/l3.txt" -c copy "$work/hd3.mp4" </dev/null
read -r parts_ms result_ms check_ms < <("$BENCH" joins "$RUNS" "$work/hd3.mp4" "${hd_parts[@]}" |
    sed 's/parts_ms=//; s/result_ms=//; s/check_ms=//')
loop_cycle_ms=$(awk -v l="$loophd" 'BEGIN { printf "%.0f", l * 1000 / 4 }')
printf "%-34s %9s %9s %9s %14s\n" "checking a 1080p cycle (ms)" "parts" "result" "after ffmpeg" "sh loop cycle"
printf "%-34s %9s %9s %9s %14s\n" "three parts of 10 s" "$parts_ms" "$result_ms" "$check_ms" "$loop_cycle_ms"
echo "  parts: every packet read, the ends kept for the joins, the three side by side (while ffmpeg runs);"
echo "  result: every packet read and compared; after ffmpeg: the whole check that follows it"
echo "  (the result's packets and the joins it decodes)"
echo
fi
fi

# --- 3. peak memory -----------------------------------------------------------
if want memory; then
peak_kib() {
    rm -rf "$work/in" "$work/out" && mkdir -p "$work/out" && cp -r "$1" "$work/in"
    (cd "$work" && /usr/bin/time -v "$BENCH" run "$work/in" "$work/out" 10 2>&1 >/dev/null) |
        sed -n 's/.*Maximum resident set size (kbytes): //p'
}
mem1=$(peak_kib "$DATA/large1")
mem4=$(peak_kib "$DATA/large4")
growth=$(ratio "$mem4" "$mem1")
printf "%-34s %9s %9s %12s\n" "peak memory of a run (MiB)" "1 GB" "4 GB" "4 GB / 1 GB"
printf "%-34s %9s %9s %12s\n" "20 clips, groups of 10" "$((mem1 / 1024))" "$((mem4 / 1024))" "$growth"
fi
echo

# --- 4. merge yield -------------------------------------------------------------
# A folder of the kinds of clips users bring, each kind of its own format:
# screen recordings (fragmented MP4, a 1/1000 clock), E-AC-3 5.1 and DTS
# sound, six encoder settings of one format with a short open-GOP clip, a
# fragmented/plain mix, among good ones a clip that can join only as the
# last part (its clock starts 0.3 s before its pictures and sound), and
# codecs the copy into MP4 cannot carry (float PCM in a QuickTime file named
# .mp4). The oracle is this script's own: a clip counts
# as joinable when a plain concat copy of it with some partner of the same
# streams (as ffprobe names them), in one order or the other, decodes
# (-fps_mode passthrough) to the parts' pictures (framemd5) with the parts'
# sound packets (their hashes), and each stream ends where the parts played
# one after the other end, each from its first packet: never earlier, later
# by at most one packet (the sound encoder's priming, which a merged file
# plays at each part's start).
if want yield; then
ydir=$DATA/yield
if [ ! -f "$DATA/yield.ready" ]; then
    echo "Making the yield folder..."
    rm -rf "$ydir" && mkdir -p "$ydir"
    yclip() { # yclip NAME SIZE RATE SECONDS TONE OPTIONS...
        local name=$1 size=$2 rate=$3 seconds=$4 tone=$5
        shift 5
        ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$seconds" \
            -f lavfi -i "sine=frequency=$tone:duration=$seconds:sample_rate=48000" "$@" "$ydir/$name" </dev/null
    }
    x264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p)
    for i in 1 2 3; do
        yclip screen$i.mp4 640x360 30 1.$i $((300 + 10 * i)) "${x264[@]}" -c:a aac -video_track_timescale 1000 \
            -movflags +frag_keyframe+empty_moov
    done
    for i in 1 2; do
        yclip eac$i.mp4 352x288 25 1 $((400 + 10 * i)) "${x264[@]}" -c:a eac3 -ac 6 -b:a 384k
        yclip dts$i.mp4 384x288 25 1 $((500 + 10 * i)) "${x264[@]}" -c:a dca -strict -2 -ac 2
    done
    mix() { # mix N SECONDS X264-OPTIONS...
        local n=$1 seconds=$2
        shift 2
        yclip mix$n.mp4 320x240 25 "$seconds" $((600 + 10 * n)) -c:v libx264 -pix_fmt yuv420p "$@" -c:a aac
    }
    mix 1 1.0 -profile:v baseline -preset ultrafast
    mix 2 1.4 -profile:v high -bf 3
    mix 3 0.8 -profile:v main -g 7 -refs 4
    mix 4 1.2 -tune zerolatency -movflags +faststart
    mix 5 1.0 -preset veryslow -bf 5
    mix 6 0.6 -x264-params open-gop=1:keyint=12
    for i in 1 2; do
        yclip plain$i.mp4 480x270 30 1 $((700 + 10 * i)) "${x264[@]}" -c:a aac
        yclip frag$i.mp4 480x270 30 1 $((750 + 10 * i)) "${x264[@]}" -c:a aac -movflags +frag_keyframe+empty_moov
    done
    for i in 1 2 3 4; do
        yclip good$i.mp4 400x240 25 0.8 $((800 + 10 * i)) "${x264[@]}" -c:a aac
    done
    yclip late.mp4 400x240 25 0.8 880 "${x264[@]}" -c:a aac -output_ts_offset 0.3
    for i in 1 2; do
        yclip float$i.mp4 416x240 25 0.8 $((900 + 10 * i)) "${x264[@]}" -c:a pcm_f32le -f mov
    done
    touch "$DATA/yield.ready"
fi

streams_of() { ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate,sample_rate,channels -of csv=p=0 "$1" | tr '\n' ' '; }
hashes_of() { # hashes_of KIND FILE: decoded pictures or copied sound packets, one hash a line
    # The sixth field: side data (the priming a part skips) follows it.
    if [ "$1" = v ]; then
        ffmpeg -v error -i "$2" -map 0:v:0 -fps_mode passthrough -f framemd5 - 2>/dev/null | awk -F', *' '!/^#/ { print $6 }'
    else
        ffmpeg -v error -i "$2" -map 0:a:0? -c copy -f framemd5 - 2>/dev/null | awk -F', *' '!/^#/ { print $6 }'
    fi
}
stream_end() { # stream_end KIND FILE: the end of its last packet, and the longest packet, in seconds
    ffprobe -v error -select_streams "$1:0" -show_entries packet=pts_time,duration_time -of csv=p=0 "$2" |
        awk -F, '$1 != "N/A" { d = ($2 == "N/A" ? 0 : $2); if ($1 + d > e) e = $1 + d; if (d > m) m = d } END { printf "%.6f %.6f\n", e, m }'
}
plays_as() { # plays_as RESULT PARTS...: whether RESULT plays as PARTS one after the other
    local result=$1 kind p offset=0 end longest start duration want_end got_end
    shift
    for kind in v a; do
        [ "$(hashes_of $kind "$result")" = "$(for p in "$@"; do hashes_of $kind "$p"; done)" ] || return 1
        offset=0
        for p in "$@"; do
            read -r end longest < <(stream_end $kind "$p")
            # A part plays from its first packet: a clock that starts late
            # is no part of what was shot (the concat starts each part there).
            read -r start duration < <(ffprobe -v error -show_entries format=start_time,duration -of csv=p=0 "$p" | tr , ' ')
            want_end=$(awk -v o="$offset" -v e="$end" -v s="$start" 'BEGIN { printf "%.6f", o + e - s }')
            offset=$(awk -v o="$offset" -v d="$duration" -v s="$start" 'BEGIN { printf "%.6f", o + d - s }')
        done
        read -r got_end _ < <(stream_end $kind "$result")
        awk -v g="$got_end" -v w="$want_end" -v m="$longest" 'BEGIN { exit !(g >= w - 0.001 && g <= w + m + 0.001) }' || return 1
    done
}
joins_exactly() { # joins_exactly A B: a plain concat copy of A then B plays as they do
    printf "file '%s'\nfile '%s'\n" "$1" "$2" > "$work/pair.txt"
    ffmpeg -v error -y -f concat -safe 0 -i "$work/pair.txt" -c copy "$work/pair.mp4" </dev/null 2>/dev/null &&
        plays_as "$work/pair.mp4" "$1" "$2"
}

declare -A joinable=() signature=()
yclips=("$ydir"/*.mp4)
for c in "${yclips[@]}"; do signature[$c]=$(streams_of "$c"); done
for c in "${yclips[@]}"; do
    [ -n "${joinable[$c]:-}" ] && continue
    for d in "${yclips[@]}"; do
        [ "$c" = "$d" ] || [ "${signature[$c]}" != "${signature[$d]}" ] && continue
        if joins_exactly "$c" "$d" || joins_exactly "$d" "$c"; then
            joinable[$c]=1 joinable[$d]=1
            break
        fi
    done
done
oracle=${#joinable[@]}

# The runs, groups of 10: what they merged, results that play otherwise than
# their parts (a result's parts are its name's stems), clips lost.
yield_runs=()
spoiled=0 lost=0
for _ in 1 2 3; do
    rm -rf "$work/in" "$work/out" && mkdir -p "$work/out" && cp -r "$ydir" "$work/in"
    (cd "$work" && "$BENCH" run "$work/in" "$work/out" 10 0) >/dev/null || true
    declare -A in_result=()
    for r in "$work/out"/*.mp4; do
        [ -e "$r" ] || continue
        parts=()
        IFS=_ read -r -a stems <<<"$(basename "$r" .mp4)"
        for s in "${stems[@]}"; do parts+=("$ydir/$s.mp4"); in_result[$ydir/$s.mp4]=1; done
        plays_as "$r" "${parts[@]}" || spoiled=$((spoiled + 1))
    done
    merged=0
    for c in "${yclips[@]}"; do
        left=$work/in/$(basename "$c")
        if [ -e "$left" ]; then
            cmp -s "$c" "$left" || lost=$((lost + 1))
        elif [ -n "${in_result[$c]:-}" ]; then
            merged=$((merged + 1))
        else
            lost=$((lost + 1))
        fi
    done
    unset in_result
    yield_runs+=("$merged")
done
echo "merge yield over ${#yclips[@]} clips of 8 kinds, groups of 10 (3 runs)"
printf "%-44s %8s %16s %10s %6s\n" "" "oracle" "merged" "spoiled" "lost"
printf "%-44s %8s %16s %10s %6s\n" "clips a stream copy joins exactly" "$oracle" "${yield_runs[*]}" "$spoiled" "$lost"
echo
fi

# --- 5. conversion of odd clips ----------------------------------------------
# Six 1080p landscape clips of one camera and one of each kind that no copy
# joins with them, 5 s each. The whole run with conversion on, against a
# shell loop that runs the same conversion commands (velkaro_bench
# conversions prints them) and then the concat commands, back to back.
if want convert; then
mixed=$DATA/mixed
if [ ! -f "$mixed.ready" ]; then
    echo "Making the mixed clips..."
    rm -rf "$mixed" && mkdir -p "$mixed"
    mix() { # mix NAME SIZE RATE TONE ARGS...
        local name=$1 size=$2 rate=$3 tone=$4
        shift 4
        ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=5" \
            -f lavfi -i "sine=frequency=$tone:duration=5" "$@" "$mixed/$name.mp4" </dev/null
    }
    for i in 1 2 3 4 5 6; do mix "cam$i" 1920x1080 30 $((300 + 10 * i)) -c:v libx264 -preset veryfast -c:a aac; done
    mix portrait 1080x1920 30 500 -c:v libx264 -preset veryfast -c:a aac
    mix hd720 1280x720 30 510 -c:v libx264 -preset veryfast -c:a aac
    mix fps60 1920x1080 60 520 -c:v libx264 -preset veryfast -c:a aac
    mix hevc 1920x1080 30 530 -c:v libx265 -preset ultrafast -x265-params log-level=error -c:a aac
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=5" -c:v libx264 \
        -preset veryfast "$mixed/silent.mp4" </dev/null
    mix whole 1920x1080 30 540 -c:v libx264 -preset veryfast -bf 2 -g 60 -c:a aac
    ffmpeg -loglevel error -y -ss 1.3 -i "$mixed/whole.mp4" -t 3 -c copy "$mixed/trimmed.mp4" </dev/null
    rm -f "$mixed/whole.mp4"
    touch "$mixed.ready"
fi
convert_ours() { # convert_ours [windows]: the Windows route feeds bars and rates to ffmpeg
    rm -rf "$work/in" "$work/out" && mkdir -p "$work/out" && cp -r "$mixed" "$work/in"
    (cd "$work" && "$BENCH" convert "$work/in" "$work/out" 4 "$@") > "$work/convert${1:+-$1}.txt"
    sed -n 's/.* seconds=//p' "$work/convert${1:+-$1}.txt"
}
convert_loop() {
    rm -rf "$work/in" "$work/out" "$work/conv" && mkdir -p "$work/out" "$work/conv" && cp -r "$mixed" "$work/in"
    "$BENCH" conversions "$work/in" "$work/conv" > "$work/commands.txt"
    local s e i names
    s=$(now)
    (
        cd "$work"
        while IFS=$'\t' read -r -a command; do ffmpeg "${command[@]}" </dev/null >/dev/null 2>&1; done < commands.txt
        for f in conv/*.mp4; do rm -f "in/$(basename "$f")"; done
        names=(in/cam*.mp4 conv/*.mp4)
        for ((i = 0; i < ${#names[@]}; i += 4)); do
            : > list.txt
            for f in "${names[@]:i:4}"; do echo "file '$work/$f'" >> list.txt; done
            ffmpeg -y -f concat -safe 0 -i list.txt -c copy "out/g$i.mp4" </dev/null >/dev/null 2>&1
            sync "out/g$i.mp4"
            rm -f "${names[@]:i:4}"
        done
    )
    e=$(now)
    elapsed "$s" "$e"
}
: > "$work/cours.txt" && : > "$work/cloop.txt" && : > "$work/cfed.txt"
for _ in $(seq "$RUNS"); do
    convert_ours >> "$work/cours.txt"
    convert_loop >> "$work/cloop.txt"
    convert_ours windows >> "$work/cfed.txt"
done
cours=$(median < "$work/cours.txt")
cloop=$(median < "$work/cloop.txt")
cratio=$(ratio "$cours" "$cloop")
speed=$(sed -n 's/.*speed=\([0-9.]*\).*/\1/p' "$work/convert.txt")
scores=$(sed -n 's/.*scores=\([0-9.,]*\).*/\1/p' "$work/convert.txt")
printf "%-34s %9s %9s %9s\n" "mixed folder, conversion on" "velkaro" "sh loop" "ratio"
printf "%-34s %9s %9s %9s\n" "6 clips + 6 odd, groups of 4" "$cours" "$cloop" "$cratio"
echo "conversion speed (s of video a second, last run): $speed"
echo "scores (SSIM, last run): $scores"
grep -E '^(🎞|⚠)' "$work/convert.txt" || true
# The Windows route beside the filters: the portrait and 60 fps clips'
# pictures made here and fed to ffmpeg, the rest as before.
cfed=$(median < "$work/cfed.txt")
field() { sed -n "s/.*$1=\([0-9.,]*\).*/\1/p" "$2"; }
printf "%-34s %9s %9s %9s
" "same folder, filters or fed" "filters" "fed" "ratio"
printf "%-34s %9s %9s %9s
" "  whole run, seconds" "$cours" "$cfed" "$(ratio "$cfed" "$cours")"
printf "%-34s %9s %9s
" "  peak memory, KiB (last run)" "$(field peak_kib "$work/convert.txt")" \
    "$(field peak_kib "$work/convert-windows.txt")"
echo "scores (SSIM, fed route, last run): $(field scores "$work/convert-windows.txt")"
grep -E '^(🎞|⚠)' "$work/convert-windows.txt" || true
echo
fi

# --- start to the first painted window -----------------------------------------
# The program's window, the same window with FFmpeg's libraries loaded at
# start (as when they were linked) and a minimal Qt widgets window, one after
# the other in turn: offscreen, and on an X server of their own (Xvfb) where
# there is one. No saved settings, so no census runs at start. Each prints
# the wall clock at its first paint; the start is taken just before it.
# BENCH_START_BEFORE: another build's velkaro_start_bench, measured in the
# same turns (before and after).
START_BEFORE=${BENCH_START_BEFORE:-}
if want start; then
    start_once() { # start_once PROGRAM: seconds to the first paint, libraries mapped
        local s line
        s=$(now)
        line=$("${start_env[@]}" "$1" 2>/dev/null)
        awk -v s="$s" -v l="$line" 'BEGIN { split(l, f, /[ =]/); printf "%.4f %s\n", f[2] - s, f[4] }'
    }
    start_table() { # start_table PLATFORM-LABEL
        : > "$work/s_ours.txt" && : > "$work/s_linked.txt" && : > "$work/s_qt.txt" && : > "$work/s_before.txt"
        for _ in $(seq $((RUNS * 4))); do
            [ -n "$START_BEFORE" ] && start_once "$START_BEFORE" >> "$work/s_before.txt"
            start_once "$PWD/build/bench/velkaro_start_bench" >> "$work/s_ours.txt"
            start_once "$PWD/build/bench/velkaro_start_bench_linked" >> "$work/s_linked.txt"
            start_once "$PWD/build/bench/qt_start_bench" >> "$work/s_qt.txt"
        done
        s_ours=$(cut -d' ' -f1 "$work/s_ours.txt" | median)
        s_linked=$(cut -d' ' -f1 "$work/s_linked.txt" | median)
        s_qt=$(cut -d' ' -f1 "$work/s_qt.txt" | median)
        echo "Start to the first painted window, $1, medians of $((RUNS * 4)) in turn; load average $(cut -d' ' -f1-3 /proc/loadavg)"
        printf "%-40s %9s %9s %12s\n" "" "seconds" "/ Qt" "libraries"
        printf "%-40s %9s %9s %12s\n" "velkaro (FFmpeg loaded at first use)" "$s_ours" "$(ratio "$s_ours" "$s_qt")" "$(tail -1 "$work/s_ours.txt" | cut -d' ' -f2)"
        if [ -n "$START_BEFORE" ]; then
            s_before=$(cut -d' ' -f1 "$work/s_before.txt" | median)
            printf "%-40s %9s %9s %12s\n" "velkaro before (BENCH_START_BEFORE)" "$s_before" "$(ratio "$s_before" "$s_qt")" "$(tail -1 "$work/s_before.txt" | cut -d' ' -f2)"
        fi
        printf "%-40s %9s %9s %12s\n" "velkaro with FFmpeg loaded at start" "$s_linked" "$(ratio "$s_linked" "$s_qt")" "$(tail -1 "$work/s_linked.txt" | cut -d' ' -f2)"
        printf "%-40s %9s %9s %12s\n" "minimal Qt widgets window" "$s_qt" "1" "$(tail -1 "$work/s_qt.txt" | cut -d' ' -f2)"
        start_ratios+=("$1 $(ratio "$s_ours" "$s_qt")")
        echo
    }
    start_ratios=()
    start_env=(env XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen)
    start_table offscreen
    if command -v Xvfb >/dev/null; then
        # A free display number, from the server itself.
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
        xvfb=$!
        while [ ! -s "$work/display" ]; do sleep 0.1; done
        start_env=(env XDG_CONFIG_HOME="$work/config" DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb)
        start_table "xcb (Xvfb)"
        kill "$xvfb"
    fi
fi

# --- goals --------------------------------------------------------------------
echo "Goals:"
dupes && for r in "${dupe_results[@]}"; do
    set -- $r
    folder=${1%%,*}
    [ "$folder" = distinct ] && echo "  $1: velkaro/md5sum $2 < 0.02: $(verdict "$2" 0.02 "<")"
    case $folder in
        copies | small20k | copies4k) jd_goal=0.5 ;;
        *) jd_goal=1.0 ;;
    esac
    echo "  $1: velkaro/jdupes $3 <= $jd_goal: $(verdict "$3" "$jd_goal" "<="); bytes read $4 = minimum $5: $([ "$4" = "$5" ] && echo reached || echo "NOT reached")"
    case $folder in
        small20k | copies4k) echo "  $1: velkaro/limit $6 <= 1.5: $(verdict "$6" 1.5 "<=")" ;;
    esac
done
dupes && echo "  peak memory of the pass on 20,000 small files $pass_mib MiB <= 12: $(verdict "$pass_mib" 12 "<=")"
dupes && echo "  peak memory of the pass on 4,000 copies $same_mib MiB <= 20: $(verdict "$same_mib" 20 "<=")"
want cycle && echo "  own ms per cycle at 10,000 / at 300 clips, groups of 10 $flat10 <= 1.10 (flat): $(verdict "$flat10" 1.10 "<=")"
want hd && echo "  probe of a 1080p H.264 clip $probe_ms ms <= 1: $(verdict "$probe_ms" 1 "<=")"
{ all || want runs; } && echo "  run of 30 small clips / shell loop $ratio30 <= 1.05: $(verdict "$ratio30" 1.05 "<=")"
{ all || want runs; } && echo "  run of 30 small clips on 2 cores / shell loop $pinned30 <= 1.05: $(verdict "$pinned30" 1.05 "<=")"
{ all || want runs; } && echo "  run of 300 small clips on 2 cores / shell loop $pinned300 <= 1.05: $(verdict "$pinned300" 1.05 "<=")"
all && echo "  own ms per cycle at 1,500 / at 30 clips $flat <= 1.10 (flat): $(verdict "$flat" 1.10 "<=")"
{ want hd || want runs; } && echo "  run of 1080p clips / shell loop that flushes $ratiohd <= 1.05 (1.10 with the decoded joins): $(verdict "$ratiohd" 1.10 "<=")"
{ want hd || want runs; } && echo "  run of 1080p clips on 2 cores / shell loop that flushes $pinnedhd <= 1.05 (1.10 with the decoded joins): $(verdict "$pinnedhd" 1.10 "<=")"
want hd && echo "  run of 20 x 1080p 60 s on 2 cores / shell loop that flushes $ratio60pinned <= 1.05: $(verdict "$ratio60pinned" 1.05 "<=")"
want memory && echo "  peak memory 4 GB / 1 GB $growth <= 1.05 (flat): $(verdict "$growth" 1.05 "<=")"
want yield && echo "  merge yield: merged ${yield_runs[*]} = oracle $oracle, spoiled $spoiled = 0, lost $lost = 0: $(for m in "${yield_runs[@]}"; do [ "$m" = "$oracle" ] || echo x; done | grep -q x && echo "NOT reached" || { [ $spoiled = 0 ] && [ $lost = 0 ] && echo reached || echo "NOT reached"; })"
want start && for r in "${start_ratios[@]}"; do
    echo "  start to the first painted window / minimal Qt, ${r% *}: ${r##* } <= 1.3: $(verdict "${r##* }" 1.3 "<=")"
done
want convert && echo "  run with conversion / shell loop $cratio <= 1.10: $(verdict "$cratio" 1.10 "<=")"
exit 0
