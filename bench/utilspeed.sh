# Sorting, tail, grep's counting, the digests, base64, globbing, rm -r and head's line counting
# side by side with GNU coreutils and grep (LC_ALL=C) or dash. Each row runs the two commands in
# turn, A B A B, for UTILSPEED_ROUNDS rounds (default 5), and prints the median wall time, the
# median CPU time (user + sys) and the peak memory of each, with the ratios ombrel/other (below 1
# is faster). Inputs: a text file of UTILSPEED_MB megabytes (default 100, 2-3 M lines), a random
# file of UTILSPEED_DIGEST_MB (default 500) for the digests, a tree of 200 x 1,000 files.
# UTILSPEED_ONLY=WORD runs only the rows whose label holds WORD.
set -euo pipefail
mb=${UTILSPEED_MB:-100}
dmb=${UTILSPEED_DIGEST_MB:-500}
txt=$WORK/text-${mb}mb.txt
if [ ! -s "$txt" ]; then
    awk -v n="$((mb * 1000000 / 52))" 'BEGIN { srand(7); for (i = 1; i <= n; i++)
        printf "w%05d,%d,word%c line of text,%d\n", int(rand() * 99999), int(rand() * 1e9),
            97 + int(rand() * 26), i }' >"$txt"
fi
nums=$WORK/text-nums-${mb}mb.txt
[ -s "$nums" ] || cut -d, -f2 "$txt" >"$nums"
# One line of the whole size: tail must not hold it.
oneline=$WORK/oneline-${mb}mb.txt
[ -s "$oneline" ] || { head -c "$((mb * 1000000))" /dev/zero | tr '\0' x; echo; } >"$oneline"
rnd=$WORK/random-${dmb}mb.bin
[ -s "$rnd" ] || head -c "$((dmb * 1000000))" /dev/urandom >"$rnd"
b64=$WORK/random-${dmb}mb.b64
[ -s "$b64" ] || base64 "$rnd" >"$b64"
tree=$WORK/tree200k
if [ ! -e "$tree/T/d199/f999" ]; then
    rm -rf "$tree"
    mkdir -p "$tree/T"
    for d in $(seq -w 0 199); do
        mkdir "$tree/T/d$d"
        (cd "$tree/T/d$d" && seq -f 'f%03g' 0 999 | xargs touch)
    done
fi
# rm -r takes a copy of the tree made of hard links, made again before each run (not timed).
copy=$WORK/tree200k-copy
dash=$(command -v dash)

python3 - "$OMBREL" "$dash" "${UTILSPEED_ROUNDS:-5}" "${UTILSPEED_ONLY:-}" <<PY
import os, shlex, subprocess, sys, time, statistics
ombrel, dash, rounds, only = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
C = "env LC_ALL=C "
txt, nums, one, rnd, b64 = "$txt", "$nums", "$oneline", "$rnd", "$b64"
tree, copy = "$tree", "$copy"
def ours(cmd): return [ombrel, "-c", cmd]
def theirs(cmd): return [dash, "-c", cmd]
rows = [
    # label, ours, the other, target ratio, preparation before each run
    ("sort -k2,2", ours(f"sort -k2,2 {txt} >/dev/null"), theirs(f"{C}sort -k2,2 {txt} >/dev/null"), 1.0, None),
    ("sort -n", ours(f"sort -n {nums} >/dev/null"), theirs(f"{C}sort -n {nums} >/dev/null"), 1.0, None),
    ("sort", ours(f"sort {txt} >/dev/null"), theirs(f"{C}sort {txt} >/dev/null"), 0.7, None),
    ("tail -n 1000000", ours(f"tail -n 1000000 {txt} >/dev/null"), theirs(f"{C}tail -n 1000000 {txt} >/dev/null"), 1.0, None),
    ("tail -n 1 one line", ours(f"tail -n 1 {one} >/dev/null"), theirs(f"{C}tail -n 1 {one} >/dev/null"), 1.0, None),
    ("grep -cw WORD", ours(f"grep -cw wordq {txt} >/dev/null"), theirs(f"{C}grep -cw wordq {txt} >/dev/null"), 1.0, None),
    ("grep -c literal", ours(f"grep -c wordq {txt} >/dev/null"), theirs(f"{C}grep -c wordq {txt} >/dev/null"), 1.0, None),
    ("grep -ci", ours(f"grep -ci WORDQ {txt} >/dev/null"), theirs(f"{C}grep -ci WORDQ {txt} >/dev/null"), 1.0, None),
    ("grep -cE alternation", ours(f"grep -cE 'wordq|wordz' {txt} >/dev/null"), theirs(f"{C}grep -cE 'wordq|wordz' {txt} >/dev/null"), 1.0, None),
    ("cksum", ours(f"cksum {rnd} >/dev/null"), theirs(f"{C}cksum {rnd} >/dev/null"), 1.0, None),
    ("base64 -d", ours(f"base64 -d {b64} >/dev/null"), theirs(f"{C}base64 -d {b64} >/dev/null"), 1.0, None),
    ("md5sum", ours(f"md5sum {rnd} >/dev/null"), theirs(f"{C}md5sum {rnd} >/dev/null"), 1.0, None),
    ("echo T/*/* (dash)", ours(f"cd {tree} && echo T/*/* >/dev/null"), theirs(f"cd {tree} && echo T/*/* >/dev/null"), 1.0, None),
    ("rm -rf tree", ours(f"rm -rf {copy}"), theirs(f"{C}rm -rf {copy}"), 1.0,
     ["sh", "-c", f"rm -rf {copy} && cp -al {tree} {copy}"]),
    ("yes | head | wc -l", ours("yes | head -n 100000000 | wc -l >/dev/null"),
     theirs(f"{C}yes | {C}head -n 100000000 | {C}wc -l >/dev/null"), 1.0, None),
]
def run(cmd):
    t = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t
    if status != 0: sys.exit(f"failed ({status}): {shlex.join(cmd)}")
    return wall, ru.ru_utime + ru.ru_stime
def peak(cmd, prep):
    # The child of a fork starts with this process's memory: GNU time reports the command's own.
    if prep: subprocess.run(prep, check=True)
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "--"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    return int(r.stderr.strip().splitlines()[-1]) / 1024
print(f"{'row':<22} {'ombrel wall':>11} {'other':>7} {'ratio':>6} {'target':>6} | "
      f"{'cpu':>6} {'other':>6} {'ratio':>6} | {'RSS MB':>7} {'other':>6}")
for label, a, b, target, prep in rows:
    if only and only not in label: continue
    ra, rb = [], []
    for _ in range(rounds):
        for cmd, res in ((a, ra), (b, rb)):
            if prep: subprocess.run(prep, check=True)
            res.append(run(cmd))
    med = lambda res, i: statistics.median(r[i] for r in res)
    wa, wb, ca, cb = med(ra, 0), med(rb, 0), med(ra, 1), med(rb, 1)
    ma, mb = peak(a, prep), peak(b, prep)
    print(f"{label:<22} {wa:10.3f}s {wb:6.3f}s {wa / wb:6.2f} {target:6.2f} | "
          f"{ca:5.2f}s {cb:5.2f}s {ca / max(cb, 1e-3):6.2f} | {ma:7.1f} {mb:6.1f}", flush=True)
if os.path.exists(copy): subprocess.run(["rm", "-rf", copy])
PY
