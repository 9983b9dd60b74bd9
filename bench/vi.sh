# The vi editor side by side with vim (-u NONE -N), both driven through tmux in one run on the
# same generated files: open a large file to its first screen (time, RSS) and one of 2,000,000
# short lines (RSS), a change there and 1,000 of them (time, memory, CPU), :%s over it (time,
# CPU, peak RSS), 1,000 changes on a 16,000-line file (time, CPU), and a paste of 2,000 lines
# into insert mode. Each row times both editors the same way, until the screen shows the
# step, and prints both figures and the ratio ombrel/vim; the time until ombrel's first recovery
# copy is on disk is printed apart, as vim -n keeps none, and a later change's copy is set
# against vim's swap file (vimswap). A CPU row is the editor process's user and system time
# (every thread, from /proc) over the step, so a recovery copy written by
# the editor's own thread counts; the CPU of 1,000 changes is the median of three rounds of
# them, and the last row sets it on the large file against the small one. VI_BENCH_MB sets the
# large file's size (default 100).
#
# Where the time of :%s/a/b/g goes (a plain string replaced by a plain string, found with
# memchr and memcmp in each line's bytes and the line rebuilt as bytes in large blocks, without
# the pattern engine), by perf on this file (6.3 million substitutions on 1.6 million lines):
# about 40% is the kernel giving the new lines' memory (zeroing fresh pages and their faults),
# 14% the scan and rebuild loop, 8% copying the bytes, 8% the list of line ids gathered in case
# a replacement splits a line, 6% making the line list's chunks anew, the rest the encoding of
# the recovery copy (written whole, as the change outweighs the copy) and the screen.
set -euo pipefail
command -v tmux >/dev/null || { echo "vi: tmux is missing (scripts/deps.sh installs it)"; exit 1; }
# vim is the tool compared against; installed here only, as nothing else needs it.
if ! command -v vim >/dev/null; then
    apt-get install -y -qq --no-install-recommends vim >/dev/null
fi
mb=${VI_BENCH_MB:-100}
big=$WORK/vi-${mb}mb.txt
if [ ! -s "$big" ]; then
    awk -v n="$((mb * 1000000 / 63))" 'BEGIN { for (i = 1; i <= n; i++)
        printf "line %07d a quick brown fox jumps over the lazy dog again\n", i }' >"$big"
fi
short=$WORK/vi-2m-short.txt
[ -s "$short" ] || seq 2000000 >"$short"
small=$WORK/vi-16k.txt
[ -s "$small" ] || head -n 16000 "$big" >"$small"
paste=$WORK/vi-paste.txt
[ -s "$paste" ] || head -n 2000 "$big" | cut -c1-37 >"$paste"
# The vi editor keeps its recovery copies under HOME, which is WORK here.
copies=$WORK/.ombrel_recovery
sock=vibench$$
t() { tmux -L "$sock" "$@"; }
trap 't kill-server 2>/dev/null || true' EXIT
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
# Waits until the pane shows text matching the pattern (grep -E).
waitfor() {
    local deadline=$((SECONDS + ${2:-600}))
    until t capture-pane -p -t b | grep -qE -- "$1"; do
        if [ $SECONDS -ge $deadline ]; then
            echo "vi: timed out waiting for /$1/" >&2
            t capture-pane -p -t b >&2
            return 1
        fi
        sleep 0.01
    done
}
rss() { awk '/^VmRSS/ { print int($2 / 1024) }' "/proc/$(t display -p -t b '#{pane_pid}')/status"; }
# The size of the recovery copy in bytes, 0 when there is none (vim keeps no swap file: -n).
copysize() { stat -c %s "$copies"/*.qlr 2>/dev/null || echo 0; }
# Waits until the copy is there and differs in size from $1.
waitcopy() {
    local deadline=$((SECONDS + 600))
    until [ "$(copysize)" -ne "$1" ]; do
        [ $SECONDS -lt $deadline ] || { echo "vi: no recovery copy" >&2; return 1; }
        sleep 0.005
    done
}
# The editor's CPU so far (user + system, every thread), in milliseconds: the threads' own
# counts of time on a processor, in nanoseconds, as the process's ticks of 10 ms would blur
# the rows of 1,000 changes.
cpu() {
    local pid f n s=0
    pid=$(t display -p -t b '#{pane_pid}')
    for f in /proc/"$pid"/task/*/schedstat; do
        read -r n _ <"$f"
        s=$((s + n))
    done
    echo $((s / 1000000))
}
# 1,000 changes (x j), the last of them on line $1: their CPU in milliseconds.
changes() {
    local c0 keys
    c0=$(cpu)
    for _ in $(seq 10); do
        keys=()
        for _ in $(seq 100); do keys+=(x j); done
        t send-keys -t b "${keys[@]}"
    done
    waitfor "^ine $(printf %07d "$1") a quick" >&2
    echo $(($(cpu) - c0))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
hwm() { awk '/^VmHWM/ { print int($2 / 1024) }' "/proc/$(t display -p -t b '#{pane_pid}')/status"; }
start() { # editor, file
    local cmd
    if [ "$1" = ombrel ]; then cmd="$OMBREL -c 'vi $2'"; else cmd="vim -u NONE -N -n $2"; fi
    t kill-server 2>/dev/null || true
    rm -f "$WORK"/.*.sw? "$WORK"/*.swp
    rm -rf "$copies"
    t new-session -d -s b -x 100 -y 30 "cd $WORK && HOME=$WORK exec $cmd"
}
quit() {
    t send-keys -t b Escape ':q!' Enter
    sleep 0.2
    t kill-server 2>/dev/null || true
}
declare -A res
run() { # editor
    local e=$1 s
    # Open the large file to its first screen.
    s=$(now)
    start "$e" "$big"
    waitfor '^line 0000001 a quick'
    res[$e.open]=$(calc "$(now) - $s")
    res[$e.openrss]=$(rss)
    # One change (x and j): the time to see it, for both editors; for ombrel also until its
    # recovery copy is on disk (vim -n keeps none, so that figure stands alone). Then 19 more:
    # the time to see the twentieth.
    s=$(now)
    t send-keys -t b x j
    waitfor '^ine 0000001 a quick'
    res[$e.change1]=$(calc "($(now) - $s) * 1000")
    if [ "$e" = ombrel ]; then
        waitcopy 0
        res[$e.copy1]=$(calc "($(now) - $s) * 1000")
    fi
    s=$(now)
    for _ in $(seq 19); do t send-keys -t b x j; done
    waitfor '^ine 0000020 a quick'
    res[$e.change20]=$(calc "($(now) - $s) * 1000 / 19")
    # A change more than a second after the last copy: the time to see it, for both; for ombrel
    # also until it is added to the recovery copy.
    sleep 1.5
    local was
    was=$(copysize)
    s=$(now)
    t send-keys -t b x j
    waitfor '^ine 0000021 a quick'
    res[$e.changelater]=$(calc "($(now) - $s) * 1000")
    if [ "$e" = ombrel ]; then
        waitcopy "$was"
        res[$e.changecopy]=$(calc "($(now) - $s) * 1000")
    fi
    # 1,000 more changes: the memory they hold as undo steps; their CPU, the median of three
    # such rounds.
    local c0 r1 r2 r3
    r1=$(changes 1021)
    res[$e.undorss]=$(rss)
    r2=$(changes 2021)
    r3=$(changes 3021)
    res[$e.bigcpu]=$(median "$r1" "$r2" "$r3")
    # :%s over the whole file.
    t send-keys -t b g g
    s=$(now)
    c0=$(cpu)
    t send-keys -t b ':%s/a/b/g' Enter
    waitfor 'substitutions on [0-9]+ lines'
    res[$e.subst]=$(calc "$(now) - $s")
    res[$e.substcpu]=$(calc "($(cpu) - $c0) / 1000")
    res[$e.substhwm]=$(hwm)
    quit
    # 1,000 changes on a 16,000-line file, after a first one and its whole recovery copy, as
    # on the large file.
    start "$e" "$small"
    waitfor '^line 0000001 a quick'
    t send-keys -t b x j
    waitfor '^ine 0000001 a quick'
    if [ "$e" = ombrel ]; then waitcopy 0; fi
    sleep 1.5
    s=$(now)
    r1=$(changes 1001)
    res[$e.small]=$(calc "$(now) - $s")
    r2=$(changes 2001)
    r3=$(changes 3001)
    res[$e.smallcpu]=$(median "$r1" "$r2" "$r3")
    res[$e.smallrss]=$(rss)
    quit
    # Two million short lines: the memory of a line beside its few bytes.
    start "$e" "$short"
    waitfor '^1 *$'
    res[$e.shortrss]=$(rss)
    quit
    # A paste of 2,000 lines into insert mode.
    start "$e" "$small"
    waitfor '^line 0000001 a quick'
    t send-keys -t b O
    t load-buffer "$paste"
    s=$(now)
    t paste-buffer -t b
    waitfor '^line 0002000 a quick brown fox jump'
    res[$e.paste]=$(calc "$(now) - $s")
    quit
}
# A later change until it is in the editor's crash copy on disk, each editor at its defaults:
# ombrel's recovery copy (added to after a command once a second has passed since the last
# copy), vim's swap file (vim without -n: it writes the changed blocks once no key has come for
# 'updatetime', 4 s, or after 200 keys). The steps of run: a first change and 19 more, then,
# once the copy holds them all, the later change; vim's copy is there when the swap file is
# written again after it, and must then hold the changed line.
swap=$WORK/.$(basename "$big").swp
swaptime() { stat -c %.9Y "$swap" 2>/dev/null || echo 0; }
# Waits until the swap file was written after $1 and then stayed as it is for a second.
swapsettled() {
    local deadline=$((SECONDS + 600)) was
    until [ "$(swaptime)" != "$1" ]; do
        [ $SECONDS -lt $deadline ] || { echo "vi: vim wrote no swap file" >&2; return 1; }
        sleep 0.005
    done
    until was=$(swaptime) && sleep 1 && [ "$(swaptime)" = "$was" ]; do :; done
}
vimswap() {
    local s was deadline
    t kill-server 2>/dev/null || true
    rm -f "$WORK"/.*.sw? "$WORK"/*.swp
    t new-session -d -s b -x 100 -y 30 "cd $WORK && HOME=$WORK exec vim -u NONE -N $big"
    waitfor '^line 0000001 a quick'
    was=$(swaptime)
    t send-keys -t b x j
    for _ in $(seq 19); do t send-keys -t b x j; done
    waitfor '^ine 0000020 a quick'
    swapsettled "$was"
    was=$(swaptime)
    s=$(now)
    t send-keys -t b x j
    waitfor '^ine 0000021 a quick'
    deadline=$((SECONDS + 600))
    until [ "$(swaptime)" != "$was" ]; do
        [ $SECONDS -lt $deadline ] || { echo "vi: vim wrote no swap file" >&2; return 1; }
        sleep 0.005
    done
    res[vim.changecopy]=$(calc "($(now) - $s) * 1000")
    swapsettled "$was"
    grep -qaP '\x00ine 0000021 a quick' "$swap" ||
        { echo "vi: the swap file lacks the later change" >&2; return 1; }
    quit
}
bigmb=$(calc "$(stat -c %s "$big") / 1048576")
# VI_BENCH_OPEN_ONLY=1: only the rows of the open, VI_BENCH_ROUNDS rounds (default 5) of each
# editor in turn (ombrel, vim, ombrel, vim, ...), and the median of each.
openRound() { # editor
    local e=$1 s
    s=$(now)
    start "$e" "$big"
    waitfor '^line 0000001 a quick'
    echo "$(calc "$(now) - $s") $(rss) $(cpu)" >>"$WORK/vi-open.$e"
    quit
    start "$e" "$short"
    waitfor '^1 *$'
    rss >>"$WORK/vi-short.$e"
    quit
}
if [ -n "${VI_BENCH_OPEN_ONLY:-}" ]; then
    echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg); file: $bigmb MB, $(wc -l <"$big") lines"
    rm -f "$WORK"/vi-open.* "$WORK"/vi-short.*
    for _ in $(seq "${VI_BENCH_ROUNDS:-5}"); do openRound ombrel; openRound vim; done
    for e in ombrel vim; do
        mapfile -t v < <(cut -d' ' -f1 "$WORK/vi-open.$e")
        res[$e.open]=$(median "${v[@]}")
        mapfile -t v < <(cut -d' ' -f2 "$WORK/vi-open.$e")
        res[$e.openrss]=$(median "${v[@]}")
        mapfile -t v < <(cut -d' ' -f3 "$WORK/vi-open.$e")
        res[$e.opencpu]=$(median "${v[@]}")
        mapfile -t v <"$WORK/vi-short.$e"
        res[$e.shortrss]=$(median "${v[@]}")
        echo "$e open (s, RSS MB, CPU ms): $(tr '\n' ';' <"$WORK/vi-open.$e") short RSS MB: $(tr '\n' ' ' <"$WORK/vi-short.$e")"
    done
    printf '%-44s ombrel %9s %-3s vim %9s %-3s ratio %s\n' "open to the first screen" \
        "${res[ombrel.open]}" s "${res[vim.open]}" s "$(calc "${res[ombrel.open]} / ${res[vim.open]}")"
    printf '%-44s ombrel %9s %-3s vim %9s %-3s ratio %s\n' "CPU of the open (every thread)" \
        "${res[ombrel.opencpu]}" ms "${res[vim.opencpu]}" ms \
        "$(calc "${res[ombrel.opencpu]} / ${res[vim.opencpu]}")"
    printf '%-44s ombrel %9s %-3s vim %9s %-3s ratio %s\n' "RSS after open" \
        "${res[ombrel.openrss]}" MB "${res[vim.openrss]}" MB \
        "$(calc "${res[ombrel.openrss]} / ${res[vim.openrss]}")"
    printf '%-44s ombrel %9s %-3s vim %9s %-3s ratio %s\n' "RSS after open, 2,000,000 short lines" \
        "${res[ombrel.shortrss]}" MB "${res[vim.shortrss]}" MB \
        "$(calc "${res[ombrel.shortrss]} / ${res[vim.shortrss]}")"
    exit 0
fi
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc --all) cores (this run on $(nproc)); file: $bigmb MB, $(wc -l <"$big") lines"
run ombrel
run vim
vimswap
row() { # label, key, unit
    printf '%-44s ombrel %9s %-3s vim %9s %-3s ratio %s\n' "$1" "${res[ombrel.$2]}" "$3" \
        "${res[vim.$2]}" "$3" "$(calc "(${res[vim.$2]} > 0 ? ${res[ombrel.$2]} / ${res[vim.$2]} : 0)")"
}
row "open to the first screen" open s
row "RSS after open" openrss MB
row "RSS after open, 2,000,000 short lines" shortrss MB
row "first change (x j)" change1 ms
row "each of 19 more changes" change20 ms
row "a later change (x j)" changelater ms
row "RSS after 1,021 changes (undo steps)" undorss MB
row "CPU of 1,000 changes (x j) on the large file" bigcpu ms
row ":%s/a/b/g" subst s
row "CPU of :%s/a/b/g" substcpu s
row "peak RSS after :%s" substhwm MB
row "1,000 changes on 16,000 lines" small s
row "CPU of 1,000 changes (x j) on 16,000 lines" smallcpu ms
row "RSS after those" smallrss MB
row "paste 2,000 lines in insert mode" paste s
# What vim -n has no part in: until ombrel's recovery copy is on disk.
printf '%-44s ombrel %9s ms  (vim -n keeps no copy)\n' "first change and its recovery copy" \
    "${res[ombrel.copy1]}"
row "a later change and its added copy" changecopy ms
# Memory against the size of the large file.
ofsize() { # label, key
    printf '%-44s ombrel %9s x   vim %9s x\n' "$1" "$(calc "${res[ombrel.$2]} / $bigmb")" \
        "$(calc "${res[vim.$2]} / $bigmb")"
}
ofsize "RSS after open / file size" openrss
ofsize "RSS after 1,021 changes / file size" undorss
# The cost of a change against the file's size: the CPU of 1,000 changes on the large file over
# that on 16,000 lines (1.00: the same).
printf '%-44s ombrel %9s x   vim %9s x\n' "CPU of changes, large file / 16,000 lines" \
    "$(calc "${res[ombrel.bigcpu]} / ${res[ombrel.smallcpu]}")" \
    "$(calc "${res[vim.bigcpu]} / ${res[vim.smallcpu]}")"
