# The cost of a stage of an in-process pipeline whose first stage is not a bare echo or printf,
# run in a shell loop: per pipeline, the CPU time (user + sys) of the loop less that of the same
# loop without the pipeline, divided by its stages; dash with GNU tools runs the same loop beside
# it. Rounds A B A B (PIPESTAGES_ROUNDS, default 5), the median of each; PIPESTAGES_LOOP (default
# 2000) pipelines a run of Ombrel, PIPESTAGES_LOOP_DASH (default 50) of dash, whose forks are slow.
# Each row prints both costs and their ratio ombrel/dash, once both shells gave the pipeline's
# output alike.
set -euo pipefail
small=$WORK/pipestages-small.txt
printf 'hello world x\nfoo bar baz\nx y z\nabc def\nthe quick brown fox\nx marks the spot\n' >"$small"
PYTHONPATH=$(dirname "$0") python3 - "$OMBREL" "$(command -v dash)" "$small" \
    "${PIPESTAGES_ROUNDS:-5}" "${PIPESTAGES_LOOP:-2000}" "${PIPESTAGES_LOOP_DASH:-50}" <<'PY'
import os, statistics, subprocess, sys
from peers import ratio, same_output
ombrel, dash, small = sys.argv[1:4]
rounds, loops = int(sys.argv[4]), {ombrel: int(sys.argv[5]), dash: int(sys.argv[6])}
pipes = [
    (f"cat {small} | tr a-z A-Z | cut -d' ' -f2 | wc -c", 4),
    ("seq 3 | sort -r | head -1 | wc -c", 4),
    (f"grep x {small} | sort | uniq -c | wc -l", 4),
    (f"head -n 1 {small} | tr a-z A-Z | cut -d' ' -f2 | wc -c", 4),
]
def cpu(shell, body):
    script = f"i=0; while [ $i -lt {loops[shell]} ]; do {body}i=$((i+1)); done"
    p = subprocess.Popen([shell, "-c", script], stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0: sys.exit(f"failed: {shell} {body}")
    return ru.ru_utime + ru.ru_stime
print(f"{'pipeline':<58} {'ombrel us/stage':>15} {'dash+GNU':>9} {'ratio':>6} {'target':>7}")
differ = False
for cmd, stages in pipes:
    if not same_output(cmd, [ombrel, "-c", cmd], [dash, "-c", cmd]):
        differ = True
        continue
    res = {ombrel: [], dash: []}
    for _ in range(rounds):
        for sh in (ombrel, dash):
            res[sh].append(cpu(sh, f"{cmd} >/dev/null; ") - cpu(sh, ""))
    per = {sh: statistics.median(v) / loops[sh] / stages * 1e6 for sh, v in res.items()}
    print(f"{cmd.replace(small, 'small.txt'):<58} {per[ombrel]:15.1f} {per[dash]:9.1f} "
          f"{ratio(per[ombrel], per[dash]):6.2f} {10.0:7.1f}", flush=True)
sys.exit(1 if differ else 0)
PY
