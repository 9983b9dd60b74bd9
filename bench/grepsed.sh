# grep and sed side by side with GNU grep and GNU sed on the same text file, each pair in one
# hyperfine run; prints both means and the ratio ombrel/GNU. Targets: grep within 2 (1.5 on
# literals), sed within 1.5. GREPSED_BENCH_MB sets the input's size (default 100).
set -euo pipefail
mb=${GREPSED_BENCH_MB:-100}
txt=$WORK/grepsed-${mb}mb.txt
if [ ! -s "$txt" ]; then
    awk -v n="$((mb * 1000000 / 64))" 'BEGIN { srand(15)
        split("alpha beta gamma delta foo epsilon zeta eta theta iota kappa lambda", w, " ")
        for (i = 1; i <= n; i++) {
            s = sprintf("%d", i)
            while (length(s) < 60) s = s " " w[int(rand() * 12) + 1] int(rand() * 1000)
            print s
        } }' >"$txt"
fi
json=$WORK/grepsed.json
# Output goes to a file: GNU grep stops at the first match when its output is /dev/null.
out=$WORK/grepsed.out
pair() { # label, our command, GNU command
    hyperfine --warmup 1 --runs "${GREPSED_BENCH_RUNS:-5}" -i --export-json "$json" \
        -n ombrel "$OMBREL -c '$2 >$out'" -n gnu "LC_ALL=C.UTF-8 $3 >$out" >/dev/null
    python3 - "$json" "$1" <<'PY'
import json, sys
res = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
o, g = res["ombrel"], res["gnu"]
print(f"{sys.argv[2]:<28} ombrel {o:8.3f} s   GNU {g:8.3f} s   ratio {o / g:5.2f}")
PY
}
both() { pair "$1" "$2" "$2"; }
both "grep literal" "grep foo1 $txt"
both "grep -i literal" "grep -i FOO1 $txt"
both "grep class-heavy" "grep -E \"[0-9]+[[:space:]][a-z]+[0-9][0-9]7\" $txt"
both "grep -c" "grep -c gamma $txt"
both "grep -v" "grep -v a $txt"
both "grep no match" "grep qqqzz $txt"
both "sed s/foo/bar/g" "sed s/foo/bar/g $txt"
both "sed -n /re/p" "sed -n /lambda99/p $txt"
both "sed y/abc/xyz/" "sed y/abc/xyz/ $txt"
