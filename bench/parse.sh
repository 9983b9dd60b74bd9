#!/usr/bin/env bash
# Parse speed: the shell's parser over a generated 10 MB script (functions, loops, case,
# here-documents) against dash -n on the same file. Prints MB/s for both and the ratio.
set -euo pipefail
tool=$BUILD/bench/parse_file
script=$WORK/parse-10mb.sh
[ -s "$script" ] || "$tool" --generate 10 >"$script"
dash -n "$script" # the file must be valid for both
"$tool" "$script"
mb=$(awk -v b="$(stat -c %s "$script")" 'BEGIN { printf "%.2f", b / 1048576 }')
json=$WORK/parse.json
hyperfine --warmup 1 --runs 10 --export-json "$json" -N \
    -n ombrel "$tool $script" -n "dash -n" "dash -n $script"
python3 - "$json" "$mb" <<'PY'
import json, sys
res = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
mb = float(sys.argv[2])
o, d = res["ombrel"], res["dash -n"]
print(f"parse {mb} MB: ombrel {mb / o:.1f} MB/s, dash -n {mb / d:.1f} MB/s, "
      f"ombrel/dash speed ratio {d / o:.2f}")
PY
