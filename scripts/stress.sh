#!/usr/bin/env bash
# Runs shell loops that depend on the order of concurrent work, round after round, and counts the
# rounds that came out wrong: a race shows here long before it shows in one test run. Usage:
#   scripts/stress.sh [SHELL [ROUNDS]]
# SHELL defaults to the release build's ombrel, ROUNDS to 200. Exits 1 when any round failed.
set -uo pipefail
cd "$(dirname "$0")/.."
shell=${1:-$PWD/build/release/cmd/ombrel/ombrel}
rounds=${2:-200}
failed=0

# name, script, the output every round must give
check() {
    local name=$1 script=$2 want=$3 bad=0 i got
    for ((i = 0; i < rounds; i++)); do
        got=$("$shell" -c "$script" 2>&1)
        if [ "$got" != "$want" ]; then
            bad=$((bad + 1))
            [ $bad -le 3 ] && printf '  round %d: %s\n' "$i" "$(printf %s "$got" | head -c 200)"
        fi
    done
    printf '%-48s %d of %d rounds wrong\n' "$name" "$bad" "$rounds"
    [ $bad -eq 0 ] || failed=1
}

check "here-document of 2000 lines into a program loop" \
    'n=0; while read x; do /bin/true; n=$((n+1)); done <<EOF
$(seq 2000)
EOF
echo $n' 2000

check "a background child's output in a capture" \
    'x=$(/bin/sh -c "echo a; (echo b) &"); echo $x' "a b"

check "a background child's output through a stage" \
    '/bin/sh -c "echo a; (echo b) &" | wc -l' 2

exit $failed
