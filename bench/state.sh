# Copies of the shell's state, function calls and here-documents, Ombrel side by side with dash
# (and GNU tr, cut and wc for the pipeline), as CPU time (user + sys of the shell and its
# children). Runs alternate, ombrel then dash, STATE_RUNS times (default 5); the median of each is
# printed with the ratio dash/ombrel.
# - a 4-stage pipeline in a loop: echo a b c | tr a-z A-Z | cut -d' ' -f2 | wc -c, per stage, with
#   the loop and less the same loop around a do-nothing command (a process start here costs tens
#   of milliseconds of CPU, as much as thousands of in-process stages);
# - x=$(echo y) in a loop, less the same loop with x=y, per substitution;
# - 300,000 calls of a function of one argument;
# - CPU time and peak memory (largest resident set) of a 17 MB here-document of 1 M lines with
#   expansions;
# - shift over 20,000 and 50,000 positional parameters, one at a time until none is left;
# - with 10,000 and 50,000 positional parameters: set -- $x of a value of that many words, a
#   function called with "$@", and for x in "$@" (20 rounds each);
# - a loop of 1,000,000 rounds of arithmetic and case;
# - variables among many: 100,000 rounds of x=$j; y=$x; j=$((j+1)) with 5,000 other variables
#   set and with none, each less the run that only sets them (how a look-up and an assignment
#   grow with the number of variables), and export then unset of each of the 5,000 names.
set -euo pipefail
runs=${STATE_RUNS:-5}
mkdir -p "$WORK/state"
cd "$WORK/state"

loop() { # name count body
    printf 'i=0; while [ $i -lt %s ]; do %s; i=$((i + 1)); done\n' "$2" "$3" >"$1.sh"
}
loop pipe-ombrel 10000 "echo a b c | tr a-z A-Z | cut -d' ' -f2 | wc -c >/dev/null"
loop nopipe-ombrel 10000 ": >/dev/null"
loop pipe-dash 100 "echo a b c | tr a-z A-Z | cut -d' ' -f2 | wc -c >/dev/null"
loop subst-ombrel 100000 'x=$(echo y)'
loop subst-dash 2000 'x=$(echo y)'
loop plain-ombrel 100000 'x=y'
loop plain-dash 2000 'x=y'
printf 'f() { r=$1; }\n' >func.sh
loop func-body 300000 'f $i'
cat func-body.sh >>func.sh
cat >arith.sh <<'EOF'
i=0 a=0 b=0 c=0
while [ $i -lt 1000000 ]; do
    case $((i % 3)) in 0) a=$((a + 1)) ;; 1) b=$((b + 1)) ;; *) c=$((c + 1)) ;; esac
    i=$((i + 1))
done
echo $a $b $c
EOF
if [ ! -s heredoc.sh ]; then
    awk 'BEGIN { print "x=1 y=2"; print "cat <<EOF | wc -c"
        for (i = 0; i < 1000000; i++) print "row $x col $y ok"; print "EOF" }' >heredoc.sh
fi
for n in 0 5000; do
    printf 'i=0; while [ $i -lt %s ]; do eval "v$i=$i"; i=$((i + 1)); done\n' "$n" >"vars-$n.sh"
    { cat "vars-$n.sh"
      echo 'j=0; while [ $j -lt 100000 ]; do x=$j; y=$x; j=$((j + 1)); done; echo $y'
    } >"varloop-$n.sh"
    { cat "vars-$n.sh"
      printf 'i=0; while [ $i -lt %s ]; do export v$i; i=$((i + 1)); done\n' "$n"
      printf 'i=0; while [ $i -lt %s ]; do unset v$i; i=$((i + 1)); done; echo ${v1-gone} $i\n' "$n"
    } >"varunset-$n.sh"
    test "$("$OMBREL" "varloop-$n.sh")" = "$(dash "varloop-$n.sh")"
    test "$("$OMBREL" "varunset-$n.sh")" = "$(dash "varunset-$n.sh")"
done
for n in 20000 50000; do
    printf 'set -- $(seq %s); while [ $# -gt 0 ]; do shift; done; echo $#\n' "$n" >"shift-$n.sh"
    test "$("$OMBREL" "shift-$n.sh")" = "$(dash "shift-$n.sh")"
done
for n in 10000 50000; do
    rounds='i=0; while [ $i -lt 20 ]; do %s; i=$((i + 1)); done; echo $# $r\n'
    printf "x=\$(seq %s); r=; $rounds" "$n" 'set -- $x' >"args-set-$n.sh"
    printf "f() { r=\$#\$1; }; set -- \$(seq %s); $rounds" "$n" 'f "$@"' >"args-call-$n.sh"
    printf "set -- \$(seq %s); $rounds" "$n" 'for r in "$@"; do :; done' >"args-for-$n.sh"
    for k in set call for; do
        test "$("$OMBREL" "args-$k-$n.sh")" = "$(dash "args-$k-$n.sh")"
    done
done
test "$("$OMBREL" heredoc.sh)" = "$(dash heredoc.sh)"
test "$("$OMBREL" -c "$(cat pipe-ombrel.sh); echo ok")" = ok
test "$("$OMBREL" arith.sh)" = "$(dash arith.sh)"
test "$("$OMBREL" -c "echo a b c | tr a-z A-Z | cut -d' ' -f2 | wc -c")" = 2

python3 - "$runs" "$OMBREL" <<'PY'
import os, statistics, sys
runs, ombrel = int(sys.argv[1]), sys.argv[2]

def measure(argv):
    """CPU seconds (user + sys) and peak resident kilobytes of one run."""
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.execvp(argv[0], argv)
    _, status, ru = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"{argv} failed: {status}")
    return ru.ru_utime + ru.ru_stime, ru.ru_maxrss

def paired(a, b):
    """Alternating runs of two commands: the medians of CPU time and of peak memory."""
    ta, tb, ma, mb = [], [], [], []
    for _ in range(runs):
        t, m = measure(a); ta.append(t); ma.append(m)
        t, m = measure(b); tb.append(t); mb.append(m)
    return statistics.median(ta), statistics.median(tb), max(ma), max(mb)

o, d, _, _ = paired([ombrel, "pipe-ombrel.sh"], ["dash", "pipe-dash.sh"])
po, _, _, _ = paired([ombrel, "nopipe-ombrel.sh"], ["true"])
o, d, lo = o / 10000, d / 100, (o - po) / 10000
print(f"4-stage pipeline: ombrel {o * 1e6:7.1f} us CPU ({o / 4 * 1e6:5.1f} us/stage; less the loop "
      f"{lo * 1e6:5.1f} us, {lo / 4 * 1e6:5.1f} us/stage)   "
      f"dash+GNU {d * 1e6:7.0f} us CPU   ratio {d / o:6.1f}x")

so, sd, _, _ = paired([ombrel, "subst-ombrel.sh"], ["dash", "subst-dash.sh"])
po, pd, _, _ = paired([ombrel, "plain-ombrel.sh"], ["dash", "plain-dash.sh"])
o, d = (so - po) / 100000, (sd - pd) / 2000
print(f"x=$(echo y): ombrel {o * 1e6:7.2f} us CPU   dash {d * 1e6:7.1f} us CPU   ratio {d / o:6.1f}x"
      f"   (with the loop: ombrel {so / 100000 * 1e6:.2f} us, dash {sd / 2000 * 1e6:.1f} us)")

o, d, _, _ = paired([ombrel, "func.sh"], ["dash", "func.sh"])
print(f"300,000 function calls: ombrel {o:6.3f} s CPU   dash {d:6.3f} s CPU   "
      f"ratio ombrel/dash {o / d:5.2f}")

o, d, _, _ = paired([ombrel, "arith.sh"], ["dash", "arith.sh"])
print(f"1e6 rounds of arithmetic and case: ombrel {o:6.3f} s CPU   dash {d:6.3f} s CPU   "
      f"ratio ombrel/dash {o / d:5.2f}")

for n in 20000, 50000:
    o, d, _, _ = paired([ombrel, f"shift-{n}.sh"], ["dash", f"shift-{n}.sh"])
    print(f"shift over {n:,} parameters: ombrel {o:6.3f} s CPU   dash {d:6.3f} s CPU   "
          f"ratio ombrel/dash {o / d:5.2f}")

for k, what in ("set", "set -- $x"), ("call", 'f "$@"'), ("for", 'for r in "$@"'):
    for n in 10000, 50000:
        o, d, _, _ = paired([ombrel, f"args-{k}-{n}.sh"], ["dash", f"args-{k}-{n}.sh"])
        print(f"{what} x 20 over {n:,} parameters: ombrel {o:6.3f} s CPU   dash {d:6.3f} s CPU   "
              f"ratio ombrel/dash {o / d:5.2f}")

def beyond(script, base, count):
    """What a run of script costs beyond one of base, per unit, in ombrel and in dash."""
    ao, ad, _, _ = paired([ombrel, script], ["dash", script])
    bo, bd, _, _ = paired([ombrel, base], ["dash", base])
    return (ao - bo) / count, (ad - bd) / count

(o0, d0), (o5, d5) = (beyond(f"varloop-{n}.sh", f"vars-{n}.sh", 100000) for n in (0, 5000))
print(f"x=$j; y=$x among 5,000 variables: ombrel {o5 * 1e6:5.2f} us a round ({o5 / o0:4.2f}x of "
      f"none)   dash {d5 * 1e6:5.2f} us ({d5 / d0:4.2f}x)   ratio ombrel/dash {o5 / d5:5.2f}")
o, d = beyond("varunset-5000.sh", "vars-5000.sh", 5000)
print(f"export and unset of 5,000 variables: ombrel {o * 1e6:5.2f} us a name   "
      f"dash {d * 1e6:5.2f} us   ratio ombrel/dash {o / d:5.2f}")

o, d, mo, md = paired([ombrel, "heredoc.sh"], ["dash", "heredoc.sh"])
print(f"17 MB here-document: ombrel {o:6.3f} s CPU {mo / 1024:6.1f} MB   "
      f"dash {d:6.3f} s CPU {md / 1024:6.1f} MB   ratio ombrel/dash CPU {o / d:5.2f} "
      f"memory {mo / md:5.2f}")
PY
