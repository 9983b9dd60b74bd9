# The cost of a stage of an in-process pipeline whose first stage is not a bare echo or printf,
# run in a shell loop: per pipeline, the CPU time (user + sys) of the loop less that of the same
# loop without the pipeline, divided by its stages; dash with GNU tools runs the same loop beside
# it. Rounds A B A B (PIPESTAGES_ROUNDS, default 5), the median of each; PIPESTAGES_LOOP (default
# 2000) pipelines a run of Ombrel, PIPESTAGES_LOOP_DASH (default 50) of dash, whose forks are slow.
set -euo pipefail
small=$WORK/pipestages-small.txt
printf 'hello world x\nfoo bar baz\nx y z\nabc def\nthe quick brown fox\nx marks the spot\n' >"$small"
python3 - "$OMBREL" "$(command -v dash)" "$small" "${PIPESTAGES_ROUNDS:-5}" \
    "${PIPESTAGES_LOOP:-2000}" "${PIPESTAGES_LOOP_DASH:-50}" <<'PY'
import os, statistics, subprocess, sys
ombrel, dash, small = sys.argv[1:4]
rounds, loops = int(sys.argv[4]), {ombrel: int(sys.argv[5]), dash: int(sys.argv[6])}
pipes = [
    (f"cat {small} | tr a-z A-Z | cut -d' ' -f2 | wc -c", 4),
    ("seq 3 | sort -r | head -1 | wc -c", 4),
    (f"grep x {small} | sort | uniq -c | wc -l", 4),
    ("echo 'a,b,c' | tr a-z A-Z | cut -d, -f2 | wc -c", 4),
]
def cpu(shell, body):
    script = f"i=0; while [ $i -lt {loops[shell]} ]; do {body}i=$((i+1)); done"
    p = subprocess.Popen([shell, "-c", script], stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0: sys.exit(f"failed: {shell} {body}")
    return ru.ru_utime + ru.ru_stime
print(f"{'pipeline':<58} {'ombrel us/stage':>15} {'dash+GNU':>9} {'target':>7}")
for cmd, stages in pipes:
    res = {ombrel: [], dash: []}
    for _ in range(rounds):
        for sh in (ombrel, dash):
            res[sh].append(cpu(sh, f"{cmd} >/dev/null; ") - cpu(sh, ""))
    per = {sh: statistics.median(v) / loops[sh] / stages * 1e6 for sh, v in res.items()}
    print(f"{cmd.replace(small, 'small.txt'):<58} {per[ombrel]:15.1f} {per[dash]:9.1f} {10.0:7.1f}",
          flush=True)
PY
