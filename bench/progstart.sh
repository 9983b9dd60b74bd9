# Starting programs, Ombrel side by side with dash: a loop that starts /bin/true 1,000 times, one
# that runs /bin/echo x > f 1,000 times, and the shell itself started 1,000 times with -c true.
# The cost of &: 1,000 group jobs { :; } & and 1,000 program jobs /bin/true &, then wait; what a
# job costs beyond dash's is also told in starts of the shell (-c true), of which it may take one;
# the same group job once more, one at a time (& then wait $!), where hundreds of processes
# starting at once do not contend for the machine. The allowance is told twice: in sequential
# starts (the -c true row, one process at a time) and in concurrent ones: dash starting n shells
# -c true & at once, less dash's own n forked jobs { :; } & (the group-job row's dash column),
# which leaves what n starts cost when they all start together, as the group jobs do.
# The CPU time (user + sys) of the whole process tree, in rounds of A B and B A in turn
# (PROGSTART_ROUNDS, default 5), the median of each; both shells must give the same output. The two
# loop rows are split too, into what the shell spends itself and what its children do, and measured
# once more with dash on both sides, which shows how far from 1.00 a ratio of two equal shells falls
# in that run. With strace installed, the system calls of a start of /bin/true in a loop (the whole
# tree) are counted too.
set -euo pipefail
dir=$WORK/progstart
mkdir -p "$dir"
python3 - "$OMBREL" "$(command -v dash)" "$dir" "${PROGSTART_ROUNDS:-5}" "${PROGSTART_N:-1000}" <<'PY'
import os, shutil, statistics, subprocess, sys
ombrel, dash, where = sys.argv[1:4]
rounds, n = int(sys.argv[4]), int(sys.argv[5])
loop = lambda body: f"i=0; while [ $i -lt {n} ]; do {body}; i=$((i+1)); done; echo $i"

def run(argv, out):
    # The CPU of the process and of every descendant it waited for.
    with open(out, "wb") as f:
        p = subprocess.Popen(argv, stdout=f, cwd=where)
        _, status, ru = os.wait4(p.pid, 0)
    if status != 0: sys.exit(f"failed: {argv}")
    return ru.ru_utime + ru.ru_stime

def loopRow(body):
    def go(sh, tag):
        out = os.path.join(where, f"out-{tag}")
        cpu = run([sh, "-c", loop(body)], out)
        got = open(out, "rb").read()
        f = os.path.join(where, "f")
        if os.path.exists(f):
            got += open(f, "rb").read()
            os.remove(f)
        return cpu, got
    return go

def jobsRow(body):
    script = f"i=0; while [ $i -lt {n} ]; do {body} & i=$((i+1)); done; wait; echo $i"
    def go(sh, tag):
        out = os.path.join(where, f"out-{tag}")
        return run([sh, "-c", script], out), open(out, "rb").read()
    return go

def concurrentStartsRow(sh, tag):
    # n shells started at once by dash, then waited for: the whole tree's CPU.
    script = f'i=0; while [ $i -lt {n} ]; do "{sh}" -c true & i=$((i+1)); done; wait; echo $i'
    out = os.path.join(where, f"out-{tag}")
    return run([dash, "-c", script], out), open(out, "rb").read()

def startsRow(sh, tag):
    # n shells, each its own process tree; their CPU summed.
    out = os.path.join(where, f"out-{tag}")
    cpu = sum(run([sh, "-c", "true"], out) for _ in range(n))
    return cpu, open(out, "rb").read()

rows = [(f"/bin/true x {n}", loopRow("/bin/true")),
        (f"/bin/echo x > f x {n}", loopRow("/bin/echo x > f")),
        (f"-c true x {n}", startsRow),
        (f"{{ :; }} & x {n}; wait", jobsRow("{ :; }")),
        (f"-c true & x {n}; wait", concurrentStartsRow),
        (f"/bin/true & x {n}; wait", jobsRow("/bin/true")),
        (f"{{ :; }} & wait $! x {n}", loopRow("{ :; } & wait $!"))]
# The shell that goes first alternates from round to round: either place in a pair may cost more
# (a cache or the file system's state left by the run before), and a fixed order would charge
# that to one shell.
def pair(a, b, k):
    return ((a, "a"), (b, "b")) if k % 2 == 0 else ((b, "b"), (a, "a"))

medians = {}
print(f"{'row':<26} {'ombrel s':>9} {'dash s':>9} {'ratio':>6} {'target':>7}")
for name, go in rows:
    res = {ombrel: [], dash: []}
    outs = {}
    for k in range(rounds):
        for sh, tag in pair(ombrel, dash, k):
            cpu, got = go(sh, tag)
            res[sh].append(cpu)
            outs.setdefault(sh, got)
            if got != outs[sh]: sys.exit(f"{name}: {sh} gave another output in another round")
    if outs[ombrel] != outs[dash]:
        sys.exit(f"{name}: the outputs differ: {outs[ombrel]!r} vs {outs[dash]!r}")
    a, b = statistics.median(res[ombrel]), statistics.median(res[dash])
    medians[name] = (a, b)
    target = "-" if "-c true &" in name else "below" if "&" in name else "1.00"
    print(f"{name:<26} {a:9.3f} {b:9.3f} {a / b:6.2f} {target:>7}", flush=True)

start = medians[f"-c true x {n}"][0] / n
group = f"{{ :; }} & x {n}; wait"
together = (medians[f"-c true & x {n}; wait"][0] - medians[group][1]) / n
for name, _ in rows[3:]:
    if "-c true" in name: continue
    a, b = medians[name]
    print(f"{name}: a job costs {(a - b) / n * 1000:.3f} ms more than in dash, "
          f"{(a - b) / n / start:.2f} starts of ombrel -c true ({start * 1000:.3f} ms; target <= 1)")
    if name == group:
        print(f"{name}: the same excess is {(a - b) / n / together:.2f} starts of ombrel -c true "
              f"made {n} at once ({together * 1000:.3f} ms; target <= 1)")

# The noise floor of the two loop rows: dash against itself, in the same rounds. A ratio of
# ombrel's within that spread of 1.00 cannot be told from dash's.
for name, go in rows[:2]:
    a, b = [], []
    for k in range(rounds):
        for side, tag in pair(a, b, k):
            side.append(go(dash, tag)[0])
    print(f"{name}: dash against itself {statistics.median(a) / statistics.median(b):.2f}")

if os.path.exists("/proc/self/schedstat"):
    # The two loop rows split: the shell's own CPU (its main thread's run time, which the shell
    # reads itself at the end) and the rest of the tree (each child from its start, the program
    # it becomes), a start each, with the median of the ratios round by round. The programs do
    # the same work under either shell; apart from theirs, what the shell spends itself is not
    # lost in their noise.
    def split(body):
        script = (f"i=0; while [ $i -lt {n} ]; do {body}; i=$((i+1)); done; "
                  "read l < /proc/self/schedstat; echo $l")
        got = {ombrel: [], dash: []}
        for k in range(rounds):
            for sh, _ in pair(ombrel, dash, k):
                out = os.path.join(where, "out-split")
                tree = run([sh, "-c", script], out)
                own = int(open(out).read().split()[0]) / 1e9
                got[sh].append((own, tree - own))
        f = os.path.join(where, "f")
        if os.path.exists(f): os.remove(f)
        per = lambda sh, k: statistics.median(r[k] for r in got[sh]) / n * 1e6
        ratio = lambda k: statistics.median(a[k] / b[k] for a, b in zip(got[ombrel], got[dash]))
        print(f"{body} x {n}: a start costs the shell itself {per(ombrel, 0):.1f} us against "
              f"dash's {per(dash, 0):.1f} ({ratio(0):.2f}), its program {per(ombrel, 1):.1f} us "
              f"against {per(dash, 1):.1f} ({ratio(1):.2f})")
    split("/bin/true")
    split("/bin/echo x > f")

if shutil.which("strace"):
    def calls(sh, k):
        log = os.path.join(where, "strace.txt")
        body = f"i=0; while [ $i -lt {k} ]; do /bin/true; i=$((i+1)); done"
        subprocess.run(["strace", "-f", "-c", "-o", log, sh, "-c", body], check=True)
        for line in open(log):
            parts = line.split()
            if parts and parts[-1] == "total":
                return int(parts[3])
        return 0
    per = {sh: (calls(sh, 20) - calls(sh, 0)) / 20 for sh in (ombrel, dash)}
    print(f"system calls a start of /bin/true (its own included): ombrel {per[ombrel]:.0f}, "
          f"dash {per[dash]:.0f}")
PY
