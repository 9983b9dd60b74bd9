# In-process pipelines against dash with GNU coreutils, side by side in one run:
# - the cost of a stage: 2- and 4-stage pipelines run in a shell loop, as CPU time (user + sys,
#   the program and its children) per pipeline and per stage; dash runs fewer rounds
#   (PIPES_LOOP_DASH, default 100) than Ombrel (PIPES_LOOP, default 1000) and is scaled;
# - throughput: cat big | cat | cat | wc -c moving PIPES_BENCH_MB (default 1000) megabytes;
# - programs joined to programs: PIPES_HUNDRED_MB (default 10) megabytes through 100 external
#   cat stages;
# - with a Windows build beside the release one and wine installed, 200 x echo | cat under wine.
# CPU time is the figure to read on a loaded machine; wall time is printed beside it.
set -euo pipefail
loops=${PIPES_LOOP:-1000}
dloops=${PIPES_LOOP_DASH:-100}
runs=${PIPES_BENCH_RUNS:-5}
json=$WORK/pipes.json

# Prints "<mean wall> <mean user+sys>" per command name of a hyperfine export, one line each.
summary() {
    python3 - "$1" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["mean"], r["user"] + r["system"])
PY
}

loop2='i=0; while [ $i -lt N ]; do echo $i | cat >/dev/null; i=$((i+1)); done'
loop4='i=0; while [ $i -lt N ]; do echo "a,b,c $i" | tr a-z A-Z | cut -d, -f2 | wc -c >/dev/null; i=$((i+1)); done'
for stages in 2 4; do
    var=loop$stages
    script=${!var}
    printf '%s\n' "${script//N/$loops}" >"$WORK/pipes-loop$stages-ombrel.sh"
    printf '%s\n' "${script//N/$dloops}" >"$WORK/pipes-loop$stages-dash.sh"
    test "$("$OMBREL" "$WORK/pipes-loop$stages-ombrel.sh"; echo ok)" = ok
    hyperfine --warmup 1 --runs "$runs" --export-json "$json" \
        -n ombrel "$OMBREL $WORK/pipes-loop$stages-ombrel.sh" \
        -n dash "dash $WORK/pipes-loop$stages-dash.sh" >/dev/null
    summary "$json" | python3 -c '
import sys
stages, loops, dloops = (int(a) for a in sys.argv[1:4])
res = {c: (float(w), float(cpu)) for c, w, cpu in (l.split() for l in sys.stdin)}
ow, oc = (v / loops for v in res["ombrel"])
dw, dc = (v / dloops for v in res["dash"])
print(f"{stages}-stage loop, per pipeline: ombrel {oc * 1e6:8.0f} us CPU ({oc * 1e6 / stages:6.0f} us/stage, "
      f"{ow * 1e6:8.0f} us wall)   dash+GNU {dc * 1e6:8.0f} us CPU ({dw * 1e6:8.0f} us wall)   "
      f"ratio CPU {dc / oc:6.0f}x  wall {dw / ow:6.0f}x")
' "$stages" "$loops" "$dloops"
done

mb=${PIPES_BENCH_MB:-1000}
bytes=$((mb * 1000000))
big=$WORK/pipes-${mb}mb.bin
[ -s "$big" ] || head -c "$bytes" /dev/zero >"$big"
chain="cat $big | cat | cat | wc -c"
test "$("$OMBREL" -c "$chain")" = "$bytes" # the chain must run in-process and be complete
hyperfine --warmup 1 --runs "$runs" --export-json "$json" \
    -n ombrel "$OMBREL -c '$chain'" -n dash "dash -c '$chain'" >/dev/null
summary "$json" | python3 -c '
import sys
gb = int(sys.argv[1]) / 1e9
res = {c: (float(w), float(cpu)) for c, w, cpu in (l.split() for l in sys.stdin)}
(ow, oc), (dw, dc) = res["ombrel"], res["dash"]
print(f"4-stage chain, {gb:.1f} GB: ombrel {gb / ow:6.2f} GB/s wall, {oc:5.2f} s CPU   "
      f"dash+GNU {gb / dw:6.2f} GB/s wall, {dc:5.2f} s CPU   ratio wall {dw / ow:5.2f}  CPU {dc / oc:5.2f} (dash/ombrel)")
' "$bytes"

# Programs joined to programs: 10 MB through a hundred external cat stages.
hmb=${PIPES_HUNDRED_MB:-10}
hundred="/usr/bin/head -c $((hmb * 1000000)) /dev/zero"
for _ in $(seq 100); do hundred="$hundred | /usr/bin/cat"; done
hundred="$hundred | /usr/bin/wc -c"
test "$("$OMBREL" -c "$hundred")" = $((hmb * 1000000))
hyperfine --warmup 1 --runs "$runs" --export-json "$json" \
    -n ombrel "$OMBREL -c '$hundred'" -n dash "dash -c '$hundred'" >/dev/null
summary "$json" | python3 -c '
import sys
mb = int(sys.argv[1])
res = {c: (float(w), float(cpu)) for c, w, cpu in (l.split() for l in sys.stdin)}
(ow, oc), (dw, dc) = res["ombrel"], res["dash"]
print(f"{mb} MB through 100 program stages: ombrel {ow:6.2f} s wall, {oc:6.2f} s CPU   "
      f"dash {dw:6.2f} s wall, {dc:6.2f} s CPU   ratio wall {dw / ow:5.2f}  CPU {dc / oc:5.2f} (dash/ombrel)")
' "$hmb"

exe=$BUILD/../windows/cmd/ombrel/ombrel.exe
if [ -x "$exe" ] && command -v wine >/dev/null; then
    export WINEDEBUG=-all
    wine cmd /c exit 0 >/dev/null 2>&1 || true # the prefix is set up outside the measurement
    winloop='i=0; while [ $i -lt 200 ]; do echo $i | cat >/dev/null; i=$((i+1)); done'
    test "$(wine "$exe" -c "$winloop; echo ok" | tr -d '\r')" = ok
    hyperfine --warmup 1 --runs "$runs" --export-json "$json" \
        -n wine "wine $exe -c '$winloop'" -n start "wine $exe -c ':'" >/dev/null
    summary "$json" | python3 -c '
import sys
res = {c: (float(w), float(cpu)) for c, w, cpu in (l.split() for l in sys.stdin)}
(lw, lc), (sw, sc) = res["wine"], res["start"]
print(f"wine, 200 x echo | cat: {lw:5.2f} s wall, {lc:5.2f} s CPU (the program start alone {sw:5.2f} s wall; "
      f"{(lw - sw) / 200 * 1e3:5.2f} ms wall per pipeline beyond it)")
'
else
    echo "wine, 200 x echo | cat: skipped (no Windows build at $exe or no wine)"
fi
