# The line and counting utilities side by side with GNU coreutils on one generated text file of
# TEXT_BENCH_MB megabytes (default 100), each pair in one hyperfine run; prints both means and
# the ratio ombrel/GNU (target: within 1.5). GNU runs under LC_ALL=C.UTF-8 for wc (our wc reads
# UTF-8) and LC_ALL=C for sort and uniq, whose order is bytewise here too.
set -euo pipefail
mb=${TEXT_BENCH_MB:-100}
. "$(dirname "$0")/textinputs.bash"
textInputs "$mb"
sorted=$WORK/text-sorted-${mb}mb.txt
[ -s "$sorted" ] || cut -c1-6 "$txt" | LC_ALL=C sort >"$sorted"
json=$WORK/text.json
pair() { # label, our command, GNU command, "direct" to run both without a shell
    # Commands that take a few milliseconds run directly (hyperfine -N, its output to /dev/null):
    # with a shell in between, hyperfine can time GNU's run as zero and stop.
    if [ "${4:-}" = direct ]; then
        hyperfine -N --warmup 3 --runs "${TEXT_BENCH_RUNS_SHORT:-30}" -i --export-json "$json" \
            -n ombrel "$OMBREL -c '$2 >/dev/null'" -n gnu "$3" >/dev/null
    else
        hyperfine --warmup 1 --runs "${TEXT_BENCH_RUNS:-5}" -i --export-json "$json" \
            -n ombrel "$OMBREL -c '$2 >/dev/null'" -n gnu "$3 >/dev/null" >/dev/null
    fi
    python3 - "$json" "$1" <<'PY'
import json, sys
res = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
o, g = res["ombrel"], res["gnu"]
print(f"{sys.argv[2]:<28} ombrel {o:8.3f} s   GNU {g:8.3f} s   ratio {o / g:5.2f}")
PY
}
U="env LC_ALL=C.UTF-8" C="env LC_ALL=C"
pair "wc ${mb} MB" "wc $txt" "$U wc $txt"
pair "wc -l ${mb} MB" "wc -l $txt" "$U wc -l $txt"
pair "sort ${mb} MB" "sort $txt" "$C sort $txt"
pair "sort -n ${mb} MB" "sort -n $nums" "$C sort -n $nums"
pair "cut -d, -f2 ${mb} MB" "cut -d, -f2 $txt" "$C cut -d, -f2 $txt"
pair "tr a-z A-Z ${mb} MB" "tr a-z A-Z <$txt" "$C tr a-z A-Z <$txt"
pair "uniq ${mb} MB" "uniq $sorted" "$C uniq $sorted"
pair "head -n 10 ${mb} MB" "head -n 10 $txt" "$C head -n 10 $txt" direct
pair "tail -n 10 ${mb} MB" "tail -n 10 $txt" "$C tail -n 10 $txt" direct
