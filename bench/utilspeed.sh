# Sorting, tail, grep's counting, the digests, base64, globbing, rm -r, head's and wc's line
# counting, diff and uniq of one long line and ls of a large folder side by side with GNU
# coreutils, diffutils and grep (LC_ALL=C) or dash. Each row runs the two commands in
# turn, A B A B, for UTILSPEED_ROUNDS rounds (default 5), and prints the median wall time, the
# median CPU time (user + sys) and the peak memory of each, with the ratios ombrel/other (below 1
# is faster). Inputs: a text file of UTILSPEED_MB megabytes (default 100, 2-3 M lines), a random
# file of UTILSPEED_DIGEST_MB (default 500) for the digests, a tree of 200 x 1,000 files, one
# folder of 200,000 files, a file of one line of UTILSPEED_MB megabytes made of words (so that sed
# and grep find matches in it) and its copy, a text of mixed fields and repeated lines (mixedInput
# in textinputs.bash), and two 40,000-line files drawn from a few hundred distinct lines, the
# second an edit of the first.
# A row is timed only once both commands gave the same output and status (run once, untimed);
# a diff row that may print another right script checks instead that each script, applied with
# patch, turns the first file into the second.
# Last, the peak memory of cut, fold, rev, nl, paste, comm, grep, sort -o and sort from a pipe on
# the one long line (paste and comm: the line and its copy side by side), against the line's size
# and against GNU's peak in the same run, with the CPU time of that one run of each.
# UTILSPEED_ONLY=WORD runs only the rows whose label holds WORD.
set -euo pipefail
mb=${UTILSPEED_MB:-100}
dmb=${UTILSPEED_DIGEST_MB:-500}
. "$(dirname "$0")/textinputs.bash"
textInputs "$mb"
mixedInput "$mb"
# One line of the whole size: tail must not hold it.
oneline=$WORK/oneline-words-${mb}mb.txt
[ -s "$oneline" ] || awk -v n="$((mb * 1000000))" 'BEGIN {
    w = "lorem ipsum dolor sit amet, consectetur adipiscing elit "
    for (; n >= length(w); n -= length(w)) printf "%s", w
    print substr(w, 1, n) }' >"$oneline"
onecopy=$WORK/oneline-words-${mb}mb-copy.txt
[ -s "$onecopy" ] || cp "$oneline" "$onecopy"
flat=$WORK/flat200k
if [ ! -e "$flat/f199999" ]; then
    rm -rf "$flat"
    mkdir -p "$flat"
    (cd "$flat" && seq -f 'f%06g' 0 199999 | xargs touch)
fi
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
repa=$WORK/repeated-a.txt
repb=$WORK/repeated-b.txt
[ -s "$repb" ] || python3 - "$repa" "$repb" <<'PY'
import random, sys
random.seed(5)
pool = [f"line {i} of the repeated text, word{chr(97 + i % 26)}" for i in range(300)]
a = [random.choice(pool) for _ in range(40000)]
b = []
for line in a:  # a tenth changed, a twentieth deleted, a twentieth with a line inserted after
    r = random.random()
    if r < 0.1: b.append(random.choice(pool))
    elif r < 0.15: continue
    elif r < 0.2: b += [line, random.choice(pool)]
    else: b.append(line)
for name, lines in (sys.argv[1], a), (sys.argv[2], b):
    with open(name, "w") as f: f.write("\n".join(lines) + "\n")
PY
# rm -r takes a copy of the tree made of hard links, made again before each run (not timed).
copy=$WORK/tree200k-copy
dash=$(command -v dash)

PYTHONPATH=$(cd "$(dirname "$0")" && pwd) \
    python3 - "$OMBREL" "$dash" "${UTILSPEED_ROUNDS:-5}" "${UTILSPEED_ONLY:-}" <<PY
import os, shlex, subprocess, sys, time, statistics
from peers import same_output
ombrel, dash, rounds, only = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
C = "env LC_ALL=C "
txt, nums, one, rnd, b64 = "$txt", "$nums", "$oneline", "$rnd", "$b64"
repa, repb = "$repa", "$repb"
onecopy, mixed, flat = "$onecopy", "$mixed", "$flat"
tree, copy = "$tree", "$copy"
out = "$WORK/utilspeed.out"
rows = []
def row(label, cmd, target=1.0, prep=None, other=None, sink=" >/dev/null", check=False):
    """One row: cmd run by ombrel -c, and by dash -c as other (default: cmd under LC_ALL=C), each
    with sink after it; prep runs before each run, untimed. With check, both outputs must be the
    same before the row is timed (every row is), or, for check="patch" (two diffs of one pair of
    files that may differ and both be right), each must turn the first file into the second."""
    theirs = other if other is not None else C + cmd
    compare = ([ombrel, "-c", cmd], [dash, "-c", theirs])
    if check == "patch":
        compare = None
        if not (only and only not in label):
            mine = subprocess.run([ombrel, "-c", cmd], capture_output=True).stdout
            other_out = subprocess.run([dash, "-c", theirs], capture_output=True).stdout
            first, second = shlex.split(cmd)[-2:]
            want = open(second, "rb").read()
            for d in mine, other_out:
                got = subprocess.run(["patch", "-s", "-o", "-", first], input=d,
                                     capture_output=True).stdout
                if got != want: sys.exit(f"{label}: a diff does not turn {first} into {second}")
    rows.append((label, [ombrel, "-c", cmd + sink], [dash, "-c", theirs + sink], target, prep,
                 compare))
# GNU grep stops at the first match when its output is /dev/null: its counts go to a file.
grep = dict(sink=f" >{out}")
row("sort -k2,2", f"sort -k2,2 {txt}")
row("sort -n", f"sort -n {nums}")
row("sort", f"sort {txt}", 0.7)
row("tail -n 1000000", f"tail -n 1000000 {txt}")
row("tail -n 1 one line", f"tail -n 1 {one}")
row("grep -cw WORD", f"grep -cw wordq {txt}", **grep)
row("grep -c literal", f"grep -c wordq {txt}", **grep)
row("grep -ci", f"grep -ci WORDQ {txt}", **grep)
row("grep -cE alternation", f"grep -cE 'wordq|wordz' {txt}", **grep)
row("cksum", f"cksum {rnd}")
row("sha256sum", f"sha256sum {rnd}")
row("wc -l", f"wc -l {txt}")
row("wc -l mixed", f"wc -l {mixed}")
row("wc mixed", f"wc {mixed}")
row("uniq one line", f"uniq {one}")
row("uniq mixed", f"uniq {mixed}")
row("uniq -c mixed", f"uniq -c {mixed}")
row("sort mixed", f"sort {mixed}")
row("diff f f one line", f"diff {one} {one}")
row("diff f copy one line", f"diff {one} {onecopy}")
row("sed s/a/b/ one line", f"sed s/a/b/ {one}", check=True)
row("grep -c a one line", f"grep -c a {one}", check=True, **grep)
row("diff repeated lines", f"diff {repa} {repb}", check="patch", sink=" >/dev/null || :")
row("ls 200,000 files", f"ls {flat}")
row("base64 -d", f"base64 -d {b64}")
row("md5sum", f"md5sum {rnd}")
row("echo T/*/* (dash)", f"cd {tree} && echo T/*/*", other=f"cd {tree} && echo T/*/*")
row("rm -rf tree", f"rm -rf {copy}", prep=["sh", "-c", f"rm -rf {copy} && cp -al {tree} {copy}"],
    sink="")
row("yes | head | wc -l", "yes | head -n 100000000 | wc -l",
    other=f"{C}yes | {C}head -n 100000000 | {C}wc -l")
def run(cmd):
    t = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t
    if status != 0: sys.exit(f"failed ({status}): {shlex.join(cmd)}")
    return wall, ru.ru_utime + ru.ru_stime
def peak(cmd, prep, cpu=False):
    # The child of a fork starts with this process's memory: GNU time reports the command's own.
    if prep: subprocess.run(prep, check=True)
    r = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "--"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    m, u, s = r.stderr.strip().splitlines()[-1].split()
    return (int(m) / 1024, float(u) + float(s)) if cpu else int(m) / 1024
print(f"{'row':<22} {'ombrel wall':>11} {'other':>7} {'ratio':>6} {'target':>6} | "
      f"{'cpu':>6} {'other':>6} {'ratio':>6} | {'RSS MB':>7} {'other':>6}")
differ = False
for label, a, b, target, prep, check in rows:
    if only and only not in label: continue
    if check and not same_output(label, *check, prep=prep):
        differ = True
        continue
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
# The line utilities hold no more than the line (comm: one line of each file; sort the text):
# peak memory against the line's size. sort -o's file is compared instead of its output.
size = os.path.getsize(one) / 1e6
for label, cmd, target, made in (
        ("cut -d' ' -f1", f"cut -d' ' -f1 {one}", 1.1, None),
        ("cut -c1-5", f"cut -c1-5 {one}", 1.1, None),
        ("fold -w 80", f"fold -w 80 {one}", 1.1, None),
        ("rev", f"rev {one}", 1.1, None), ("nl", f"nl {one}", 1.1, None),
        ("paste -s", f"paste -s {one}", 1.1, None),
        ("paste two", f"paste {one} {onecopy}", 1.1, None),
        ("comm two", f"comm {one} {onecopy}", 2.2, None),
        ("grep -v", f"grep -v xyz {one}", 1.1, None),
        ("sort -o", f"sort -o {out} {one}", 1.1, out),
        ("sort from a pipe", f"cat {one} | LC_ALL=C sort", 1.1, None)):
    if only and only not in label: continue
    a, b = [ombrel, "-c", cmd], [dash, "-c", C + cmd]
    def result(cmd):
        r = subprocess.run(cmd, capture_output=True).stdout
        if not made: return r
        with open(made, "rb") as f: return f.read()
    if result(a) != result(b):
        sys.exit(f"{label}: ombrel and the other differ")
    (ma, ca), (mb, cb) = peak(a, None, True), peak(b, None, True)
    print(f"{label + ' one line':<22} peak RSS ombrel {ma:7.1f} MB   GNU {mb:6.1f} MB   "
          f"ombrel/GNU {ma / mb:5.2f}   line {size:6.1f} MB   ombrel/line {ma / size:5.2f}   "
          f"target {target:5.2f}   CPU ombrel {ca:5.2f}s GNU {cb:5.2f}s ratio "
          f"{ca / max(cb, 1e-2):5.2f}", flush=True)
for f in copy, out:
    if os.path.exists(f): subprocess.run(["rm", "-rf", f])
sys.exit(1 if differ else 0)
PY
