# Long values, Ombrel side by side with dash, as CPU time (user + sys) and peak resident memory
# from /usr/bin/time -f '%U %S %M', one run of each in turn:
# - IFS= read -r x of a single line without a line feed of 1 MB, 4 MB and 100 MB (dash reads a
#   byte per system call and takes minutes on 100 MB: its peer there is dash on 10 MB, its CPU
#   times 10, unless LONGLINES_FULL=1);
# - IFS= read -r x of a line of 10 MB from a program's pipe (/bin/cat FILE | { read ...; });
# - x=$(cat FILE) of 100 MB;
# - x=$(cat FILE); printf '%s\n' "$x" "$x" "$x" "$x" of 10 MB;
# - x=$(cat FILE); y=${x%%c*} of 10 MB;
# - s="$s x" for 40,000 rounds.
# Each row prints both CPU times, their ratio ombrel/dash, both peaks and Ombrel's peak over the
# text's size (the goal: at most 3, and at most dash's CPU).
set -euo pipefail
mkdir -p "$WORK/longlines"
cd "$WORK/longlines"

line() { # name megabytes: one line of base64 text, no line feed
    [ -s "$1" ] || head -c $(($2 * 786432)) /dev/urandom | base64 -w0 >"$1"
}
line l1 1
line l4 4
line l10 10
line l100 100

printf 'IFS= read -r x <l1; echo ${#x}\n' >read1.sh
printf 'IFS= read -r x <l4; echo ${#x}\n' >read4.sh
printf 'IFS= read -r x <l10; echo ${#x}\n' >read10.sh
printf 'IFS= read -r x <l100; echo ${#x}\n' >read100.sh
printf '/bin/cat l10 | { IFS= read -r x; echo ${#x}; }\n' >pipe10.sh
printf 'x=$(cat l100); echo ${#x}\n' >subst100.sh
printf 'x=$(cat l10); printf "%%s\\n" "$x" "$x" "$x" "$x" | wc -c\n' >printf10.sh
printf 'x=$(cat l10); y=${x%%%%c*}; echo ${#y}\n' >trim10.sh
printf 's=; i=0; while [ $i -lt 40000 ]; do s="$s x"; i=$((i + 1)); done; echo ${#s}\n' >grow.sh

for s in read1 read4 read10 pipe10 subst100 printf10 trim10 grow; do
    test "$("$OMBREL" $s.sh)" = "$(dash $s.sh)"
done
test "$("$OMBREL" read100.sh)" = "$(stat -c %s l100)"

measure() { # shell script -> "cpu peakKB"
    /usr/bin/time -f '%U %S %M' -o time.out "$1" "$2" >/dev/null
    awk '{ printf "%.2f %d\n", $1 + $2, $3 }' time.out
}

row() { # script text-bytes [dash's script instead, the factor its CPU is taken by]
    read -r oc om < <(measure "$OMBREL" "$1.sh")
    read -r dc dm < <(measure dash "${3:-$1}.sh")
    if [ -n "${3:-}" ]; then
        dc=$(echo "$dc * $4" | bc -l)
        echo "  (dash: $3 with its CPU times $4)"
    fi
    printf '%-9s ombrel %6.2fs %7d KB  dash %6.2fs %7d KB  cpu ombrel/dash %.2f  peak/text %.2f\n' \
        "$1" "$oc" "$om" "$dc" "$dm" "$(echo "$oc / ($dc + 0.005)" | bc -l)" \
        "$(echo "$om * 1024 / $2" | bc -l)"
}

row read1 "$(stat -c %s l1)"
row read4 "$(stat -c %s l4)"
if [ "${LONGLINES_FULL:-}" = 1 ]; then
    row read100 "$(stat -c %s l100)"
else
    row read100 "$(stat -c %s l100)" read10 $(($(stat -c %s l100) / $(stat -c %s l10)))
fi
row pipe10 "$(stat -c %s l10)"
row subst100 "$(stat -c %s l100)"
row printf10 "$(stat -c %s l10)"
row trim10 "$(stat -c %s l10)"
row grow 80000
