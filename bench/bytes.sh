# The byte utilities and diff side by side with GNU coreutils and GNU diff, each pair in one
# hyperfine run; prints both means and the ratio ombrel/GNU. Targets: sha256sum, md5sum and
# base64 within 1.5, cksum, od and diff within 2. BYTES_BENCH_MB sets the big input's size
# (default 1000, as the targets are stated for 1 GB).
set -euo pipefail
mb=${BYTES_BENCH_MB:-1000}
big=$WORK/bytes-${mb}mb.bin
[ -s "$big" ] || head -c "$((mb * 1000000))" /dev/urandom >"$big"
b64=$WORK/bytes-${mb}mb.b64
[ -s "$b64" ] || base64 "$big" >"$b64"
# od prints about four bytes per input byte; a tenth of the input keeps the run short.
odin=$WORK/bytes-od-$((mb / 10))mb.bin
[ -s "$odin" ] || head -c "$((mb * 100000))" "$big" >"$odin"
# Two files of 100,000 lines, the second with every hundredth line changed (1%).
d1=$WORK/diff-100k-a.txt d2=$WORK/diff-100k-b.txt
if [ ! -s "$d1" ] || [ ! -s "$d2" ]; then
    awk 'BEGIN { srand(14); for (i = 1; i <= 100000; i++)
        printf "line %d of the text, with value %d and some words after it\n", i, int(rand() * 1e9) }' >"$d1"
    awk '{ if (NR % 100 == 50) print "changed " NR " " $0; else print }' "$d1" >"$d2"
fi
json=$WORK/bytes.json
pair() { # label, our command, GNU command
    hyperfine --warmup 1 --runs "${BYTES_BENCH_RUNS:-5}" -i --export-json "$json" \
        -n ombrel "$OMBREL -c '$2'" -n gnu "$3" >/dev/null
    python3 - "$json" "$1" <<'PY'
import json, sys
res = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
o, g = res["ombrel"], res["gnu"]
print(f"{sys.argv[2]:<28} ombrel {o:8.3f} s   GNU {g:8.3f} s   ratio {o / g:5.2f}")
PY
}
pair "sha256sum ${mb} MB" "sha256sum $big" "sha256sum $big"
pair "md5sum ${mb} MB" "md5sum $big" "md5sum $big"
pair "cksum ${mb} MB" "cksum $big" "cksum $big"
pair "base64 encode ${mb} MB" "base64 $big" "base64 $big"
pair "base64 -d ${mb} MB" "base64 -d $b64" "base64 -d $b64"
pair "od -An -tx1 $((mb / 10)) MB" "od -An -tx1 $odin" "od -An -tx1 $odin"
pair "diff 100k lines, 1%" "diff $d1 $d2" "diff $d1 $d2"
pair "diff -u 100k lines, 1%" "diff -u $d1 $d2" "diff -u $d1 $d2"
