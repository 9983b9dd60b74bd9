# A shell loop of [ and printf, 100,000 iterations, side by side with dash's own built-ins.
# Reports each mean and the ratio ombrel/dash (the target is at most 1.5).
set -euo pipefail
script='i=0; while [ "$i" -lt 100000 ]; do printf "%05d\n" "$i"; i=$((i+1)); done'
json=$WORK/printf_test.json
hyperfine --warmup 1 --runs 5 --export-json "$json" \
    -n ombrel "$OMBREL -c '$script' >/dev/null" \
    -n dash "dash -c '$script' >/dev/null"
python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"ombrel {r['ombrel']:.3f}s  dash {r['dash']:.3f}s  ratio {r['ombrel'] / r['dash']:.2f}")
PY
