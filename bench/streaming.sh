# Streams through in-process utilities side by side with GNU coreutils and GNU sed: peak memory
# (the largest resident set of the command's processes) and time, with the ratios ombrel/GNU.
# Targets: 2 GB through head and wc, and tail -n 1 of a 2 GB pipe, each under 64 MB; sed s/a/b/g
# on one 10 MB line within 3x GNU's time and 10x its memory; xargs over an endless producer
# under 16 MB.
# STREAMING_BENCH_RUNS sets the runs per command (default 3; the best time, the largest memory).
set -euo pipefail
runs=${STREAMING_BENCH_RUNS:-3}
line=$WORK/streaming-line-10mb.txt
if [ ! -s "$line" ]; then
    # One line of 10 MB: words of a to h, so about one byte in nine is an "a".
    awk 'BEGIN { srand(21); n = 0
        while (n < 10000000) { c = substr("abcdefgh ", int(rand() * 9) + 1, 1); printf "%s", c; n++ }
        print "" }' >"$line"
fi
measure() { # command...; prints "seconds kilobytes"
    local best="" peak=0 i out s k
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -o "$WORK/streaming.time" -f "%e %M" "$@" >/dev/null 2>&1
        out=$(tail -n 1 "$WORK/streaming.time")
        s=${out% *}
        k=${out#* }
        if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
        [ "$k" -gt "$peak" ] && peak=$k
    done
    echo "$best $peak"
}
pair() { # label, the pipeline for ombrel, the same for GNU's tools under sh
    local o g
    o=$(measure "$OMBREL" -c "$2")
    g=$(measure sh -c "LC_ALL=C.UTF-8 $3")
    python3 - "$1" $o $g <<'PY'
import sys
label, os_, ok, gs, gk = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
print(f"{label:<40} ombrel {os_:7.2f} s {ok / 1024:7.1f} MB   GNU {gs:7.2f} s {gk / 1024:7.1f} MB"
      f"   time {os_ / max(gs, 0.01):5.2f}x  memory {ok / max(gk, 1):5.2f}x")
PY
}
both() { pair "$1" "$2" "$2"; }
both "head -c 2000000000 </dev/zero | wc -c" "head -c 2000000000 </dev/zero | wc -c"
both "tail -n 1 of a 2 GB pipe" "/usr/bin/yes abcdefghijklmnop | head -c 2000000000 | tail -n 1"
both "sed s/a/b/g on a 10 MB line" "sed s/a/b/g $line"
both "yes | xargs -n1 echo | head -n 1000" "/usr/bin/yes | xargs -n1 echo | head -n 1000"
