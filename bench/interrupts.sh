# Ctrl+C in the long computations of the in-process utilities, side by side with GNU: sort of a
# large file (INTERRUPT_BENCH_MB megabytes, default 600) interrupted at several points of its run
# (reading, cutting into lines, sorting, merging, output), the digests of that file, diff of two
# large files and find over a large tree. Each run gets SIGINT after a delay; the script prints
# how long each took to end after it, and fails when ours took more than 0.5 s, ended with a
# status other than 130, or left an output file behind.
set -euo pipefail
mb=${INTERRUPT_BENCH_MB:-600}
. "$(dirname "$0")/textinputs.bash"
textInputs "$mb"
other=$WORK/interrupt-other-${mb}mb.txt
[ -s "$other" ] || sed 's/line/LINE/' "$txt" >"$other"
tree=$WORK/interrupt-tree
[ -d "$tree" ] || python3 -c '
import os, sys
for d in range(400):
    for s in range(250):
        p = os.path.join(sys.argv[1], f"d{d}", f"s{s}")
        os.makedirs(p)
        open(os.path.join(p, "f"), "w").close()
' "$tree"
python3 - "$OMBREL" "$WORK" "$txt" "$other" "$tree" <<'PY'
import os, signal, subprocess, sys, time
ombrel, work, txt, other, tree = sys.argv[1:]
out = os.path.join(work, "interrupt-sorted.out")

def run(argv, delay, env=None):
    """Starts argv, sends SIGINT after delay seconds; returns (seconds to the end after the
    signal, or None when it ended before, status)."""
    # SIGINT at its default in the child, even when this script was started with it ignored (a
    # background job of a script): an ignored signal stays ignored across exec.
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        p.wait(timeout=delay)
        return None, p.returncode
    except subprocess.TimeoutExpired:
        pass
    t0 = time.monotonic()
    p.send_signal(signal.SIGINT)
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return float("inf"), None
    return time.monotonic() - t0, p.returncode

def whole(argv, env=None):
    t0 = time.monotonic()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return time.monotonic() - t0

genv = dict(os.environ, LC_ALL="C")
failed = False
def report(label, ours, gnu, leftover=False):
    global failed
    (lat, st), (glat, _) = ours, gnu
    if lat is None:
        print(f"{label:<34} ended before the interrupt")
        return
    bad = lat > 0.5 or st not in (130, -signal.SIGINT) or leftover
    failed |= bad
    g = "before it" if glat is None else f"{glat:6.3f} s"
    note = "  FAIL" + (" (output left)" if leftover else "") if bad else ""
    print(f"{label:<34} ombrel {lat:6.3f} s status {st}   GNU {g}{note}")

sort_ours = [ombrel, "-c", f"sort {txt} -o {out}"]
sort_gnu = ["sort", txt, "-o", out]
total = whole(sort_ours)
os.remove(out)
print(f"sort {os.path.getsize(txt) >> 20} MB takes {total:.2f} s whole")
for frac in (0.03, 0.1, 0.2, 0.35, 0.5, 0.65, 0.8, 0.9):
    d = total * frac
    ours = run(sort_ours, d)
    left = os.path.exists(out)
    if left and ours[0] is None:
        os.remove(out)
        left = False
    if os.path.exists(out):
        os.remove(out)
    gnu = run(sort_gnu, d, genv)
    if os.path.exists(out):
        os.remove(out)
    report(f"sort -o, interrupt at {frac:.0%}", ours, gnu, left)
for label, cmd, gcmd in [
        ("md5sum", f"md5sum {txt}", ["md5sum", txt]),
        ("sha256sum", f"sha256sum {txt}", ["sha256sum", txt]),
        ("diff", f"diff {txt} {other}", ["diff", txt, other]),
        ("find", f"find {tree} -name nothing", ["find", tree, "-name", "nothing"]),
        ("find -type f | wc -l", f"find {tree} -type f | wc -l", None)]:
    t = whole([ombrel, "-c", cmd])
    ours = run([ombrel, "-c", cmd], t / 2)
    gnu = run(gcmd, t / 2, genv) if gcmd else (None, None)
    report(f"{label}, interrupt at half", ours, gnu)
sys.exit(1 if failed else 0)
PY
