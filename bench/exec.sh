# Start-up and a loop of arithmetic and case, Ombrel side by side with dash. hyperfine's summary
# gives the ratio ("... ran N times faster than ...").
set -euo pipefail
loop='i=0; while :; do case $i in 1000000) break;; *[05]) i=$((i+1));; *) i=$((i + 1));; esac; done'
hyperfine -N --warmup 20 --runs 300 -n ombrel "$OMBREL -c true" -n dash "dash -c true"
hyperfine --warmup 1 --runs 5 -n ombrel "$OMBREL -c '$loop'" -n dash "dash -c '$loop'"
