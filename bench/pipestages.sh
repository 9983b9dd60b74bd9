# The cost of a stage of an in-process pipeline whose first stage is not a bare echo or printf,
# run in a shell loop: per pipeline, the CPU time (user + sys) of the loop less that of the same
# loop without the pipeline, divided by its stages; dash with GNU tools runs the same loop beside
# it. Among the shapes: a function as a stage, a brace group that reads a line, a stage next to a
# program. Rounds A B A B (PIPESTAGES_ROUNDS, default 5), the median of each; PIPESTAGES_LOOP
# (default 2000) pipelines a run of Ombrel, PIPESTAGES_LOOP_DASH (default 50) of dash, whose forks
# are slow. Each row prints both costs and their ratio ombrel/dash, once both shells gave the
# pipeline's output alike.
# Then whole commands, CPU of the whole process tree, the same rounds: an in-process stage
# joined to a program on PIPESTAGES_BIG_MB (default 300) megabytes of text, and read taking
# PIPESTAGES_LINES (default 200000) lines from an in-process stage, from a program's pipe and
# from a file.
set -euo pipefail
small=$WORK/pipestages-small.txt
printf 'hello world x\nfoo bar baz\nx y z\nabc def\nthe quick brown fox\nx marks the spot\n' >"$small"
mb=${PIPESTAGES_BIG_MB:-300}
big=$WORK/pipestages-words-${mb}mb.txt
if ! [ -s "$big" ]; then
    python3 - "$big" "$mb" <<'PY'
import random, sys
random.seed(1)
words = ["alpha", "beta", "gamma", "delta", "banana", "cab", "abracadabra", "x"]
lines = [" ".join(random.choice(words) for _ in range(10)) + "\n" for _ in range(4096)]
chunk = "".join(lines).encode()
want = int(sys.argv[2]) * 1000000
with open(sys.argv[1], "wb") as f:
    while want > 0:
        f.write(chunk[:want])
        want -= len(chunk)
PY
fi
PYTHONPATH=$(dirname "$0") python3 - "$OMBREL" "$(command -v dash)" "$small" \
    "${PIPESTAGES_ROUNDS:-5}" "${PIPESTAGES_LOOP:-2000}" "${PIPESTAGES_LOOP_DASH:-50}" \
    "$big" "${PIPESTAGES_LINES:-200000}" <<'PY'
import os, statistics, subprocess, sys
from peers import ratio, same_output
ombrel, dash, small = sys.argv[1:4]
rounds, loops = int(sys.argv[4]), {ombrel: int(sys.argv[5]), dash: int(sys.argv[6])}
big, lines = sys.argv[7], int(sys.argv[8])
# (pipeline, stages, what the script sets up before its loop)
pipes = [
    (f"cat {small} | tr a-z A-Z | cut -d' ' -f2 | wc -c", 4, ""),
    ("seq 3 | sort -r | head -1 | wc -c", 4, ""),
    (f"grep x {small} | sort | uniq -c | wc -l", 4, ""),
    (f"head -n 1 {small} | tr a-z A-Z | cut -d' ' -f2 | wc -c", 4, ""),
    ("echo a b c | up | cut -d' ' -f2 | wc -c", 4, "up() { tr a-z A-Z; }; "),
    ("echo a b c | { read x y z; echo $y; } | tr a-z A-Z | wc -c", 4, ""),
    ("echo a b c | /usr/bin/tr a-z A-Z | cut -d' ' -f2 | wc -c", 4, ""),
]
def run_cpu(argv):
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0: sys.exit(f"failed: {argv}")
    return ru.ru_utime + ru.ru_stime
def cpu(shell, setup, body):
    script = f"{setup}i=0; while [ $i -lt {loops[shell]} ]; do {body}i=$((i+1)); done"
    return run_cpu([shell, "-c", script])
def short(text):
    return text.replace(small, "small.txt").replace(big, "big")
print(f"{'pipeline':<58} {'ombrel us/stage':>15} {'dash+GNU':>9} {'ratio':>6} {'target':>7}")
differ = False
for cmd, stages, setup in pipes:
    if not same_output(cmd, [ombrel, "-c", setup + cmd], [dash, "-c", setup + cmd]):
        differ = True
        continue
    res = {ombrel: [], dash: []}
    for _ in range(rounds):
        for sh in (ombrel, dash):
            res[sh].append(cpu(sh, setup, f"{cmd} >/dev/null; ") - cpu(sh, setup, ""))
    per = {sh: statistics.median(v) / loops[sh] / stages * 1e6 for sh, v in res.items()}
    print(f"{short(cmd):<58} {per[ombrel]:15.1f} {per[dash]:9.1f} "
          f"{ratio(per[ombrel], per[dash]):6.2f} {10.0:7.1f}", flush=True)
whole = [
    f"cat {big} | /usr/bin/tr a b | wc -l",
    f"seq {lines} | while read x; do :; done; echo $x",
    f"/usr/bin/seq {lines} | while read x; do :; done; echo $x",
    f"while read x; do :; done <{big}.lines; echo $x",
]
with open(f"{big}.lines", "w") as f:
    subprocess.run(["seq", str(lines)], stdout=f, check=True)
print(f"\n{'command':<58} {'ombrel s CPU':>15} {'dash+GNU':>9} {'ratio':>6} {'target':>7}")
for cmd in whole:
    if not same_output(cmd, [ombrel, "-c", cmd], [dash, "-c", cmd]):
        differ = True
        continue
    res = {ombrel: [], dash: []}
    for _ in range(rounds):
        for sh in (ombrel, dash):
            res[sh].append(run_cpu([sh, "-c", cmd]))
    med = {sh: statistics.median(v) for sh, v in res.items()}
    print(f"{short(cmd):<58} {med[ombrel]:15.2f} {med[dash]:9.2f} "
          f"{ratio(med[ombrel], med[dash]):6.2f} {1.0:7.1f}", flush=True)
sys.exit(1 if differ else 0)
PY
