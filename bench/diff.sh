# diff side by side with GNU diff on inputs with large differences: a file of 10,000 and one of
# 400,000 lines against an empty file, and a 400,000-line file against an edit of every tenth
# line. Prints the best time and the peak memory of each and the ratios ombrel/GNU. Targets:
# within 3 times GNU's time and 10 times its memory.
set -euo pipefail
for n in 10000 400000; do
    [ -s "$WORK/diff-$n.txt" ] || seq 1 "$n" >"$WORK/diff-$n.txt"
done
[ -s "$WORK/diff-400000-edit.txt" ] || sed 's/0$/zero/' "$WORK/diff-400000.txt" >"$WORK/diff-400000-edit.txt"
: >"$WORK/diff-empty.txt"
python3 - "$OMBREL" "$WORK" <<'PY'
import os, subprocess, sys, time
ombrel, work = sys.argv[1], sys.argv[2]
def measure(argv, runs=3):
    # The peak comes from /usr/bin/time: a child forked from this interpreter would count its
    # pages too.
    best, peak = None, 0
    for _ in range(runs):
        start = time.monotonic()
        r = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        took = time.monotonic() - start
        best = took if best is None else min(best, took)
        peak = max(peak, int(r.stderr.strip().splitlines()[-1]))  # KiB
    return best, peak
cases = [
    ("10,000 lines vs empty", "diff-10000.txt", "diff-empty.txt"),
    ("400,000 lines vs empty", "diff-400000.txt", "diff-empty.txt"),
    ("400,000 lines vs edit", "diff-400000.txt", "diff-400000-edit.txt"),
]
for label, a, b in cases:
    a, b = os.path.join(work, a), os.path.join(work, b)
    ot, om = measure([ombrel, "-c", f"diff {a} {b}"])
    gt, gm = measure(["diff", a, b])
    print(f"{label:<24} ombrel {ot:7.3f} s {om / 1024:7.1f} MB   GNU {gt:7.3f} s {gm / 1024:7.1f} MB"
          f"   ratio time {ot / gt:5.2f} memory {om / gm:5.2f}")
PY
