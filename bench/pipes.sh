# Throughput of in-process pipelines: cat big | cat | cat | wc -c moving PIPES_BENCH_MB (default
# 1000) megabytes, against the same chain in dash with GNU coreutils. Every stage of the Ombrel
# chain runs in-process, so the figure is the cost of the in-memory pipes and the stage tasks.
# Prints GB/s for both and the ratio.
set -euo pipefail
mb=${PIPES_BENCH_MB:-1000}
bytes=$((mb * 1000000))
big=$WORK/pipes-${mb}mb.bin
[ -s "$big" ] || head -c "$bytes" /dev/zero >"$big"
chain="cat $big | cat | cat | wc -c"
test "$("$OMBREL" -c "$chain")" = "$bytes" # the chain must run in-process and be complete
json=$WORK/pipes.json
hyperfine --warmup 1 --runs "${PIPES_BENCH_RUNS:-5}" --export-json "$json" \
    -n ombrel "$OMBREL -c '$chain'" -n dash "dash -c '$chain'" >/dev/null
python3 - "$json" "$bytes" <<'PY'
import json, sys
res = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
gb = int(sys.argv[2]) / 1e9
o, d = res["ombrel"], res["dash"]
print(f"4-stage chain, {gb:.1f} GB: ombrel {gb / o:6.2f} GB/s   dash+GNU {gb / d:6.2f} GB/s   ratio {d / o:5.2f} (speed ombrel/dash)")
PY
