# The menu editor on a large file side by side with vim, both in an 80 by 25 tmux pane of their
# own, timed from the key to the picture: opening a generated file of EDIT_BENCH_MB megabytes
# (default 50, about 890,000 lines), the first keystroke after the open, then single keystrokes
# near its start and near its end, a replacement of a word all through the file and a save,
# and the peak resident memory of each process over all of that. Prints both figures and the
# ratios (targets: open within 1.5 of vim, open plus the first keystroke within 1.5 of vim, a
# keystroke within 2 of vim and under 50 ms, peak memory within 3 times the file's size). Then
# the CPU (user + system, from /proc) of a key on a line of 1 MB, of 10 s left idle, and of word
# moves, Find Next, cuts to the line's end and Enter on the line of 1 MB. Last, with the ratios
# against vim: the resident memory at the open of a file of 2,000,000 short lines (target 1.2),
# the time of Page Down held for 300 pages on the large file (target 1) and the CPU of Ctrl+End
# and one key there (target 1). vim runs with no settings, swap or history file. Each tool
# edits a copy of the file of its own.
set -euo pipefail
command -v tmux >/dev/null || { echo "edit: tmux is needed"; exit 0; }
command -v vim >/dev/null || { echo "edit: vim is needed (scripts/deps.sh installs it)"; exit 0; }
mb=${EDIT_BENCH_MB:-50}
runs=${EDIT_BENCH_RUNS:-3}
keys=${EDIT_BENCH_KEYS:-5}
txt=$WORK/edit-${mb}mb.txt
if [ ! -s "$txt" ]; then
    awk -v n="$((mb * 1048576 / 59))" 'BEGIN { srand(3); for (i = 1; i <= n; i++)
        printf "%07d the quick brown fox jumps over lazy dogs %9d\n", i, int(rand() * 1e9) }' \
        >"$txt"
fi
size=$(stat -c %s "$txt")
sock=ombrel-bench-edit-$$
tm() { tmux -f /dev/null -L "$sock" "$@"; }
now() { date +%s%N; }
ms() { echo $((($2 - $1) / 1000000)); }
# Waits until the pane shows text; gives up after 120 s.
waitFor() {
    local end=$(($(date +%s) + 120))
    until tm capture-pane -p -t b | grep -qF -- "$1"; do
        [ "$(date +%s)" -lt "$end" ] || { echo "edit: timed out waiting for '$1'" >&2; return 1; }
    done
}
# Ends the session and waits until the editor in it has ended: one killed by the hang-up may
# still write its last recovery copy, which must not land in the next run's HOME.
stop() {
    local pid
    pid=$(tm display -p -t b '#{pane_pid}' 2>/dev/null || true)
    tm kill-server
    [ -n "$pid" ] || return 0
    local end=$(($(date +%s) + 30))
    while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$end" ]; do sleep 0.05; done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Waits until the file begins with text; gives up after 300 s.
waitFile() {
    local end=$(($(date +%s) + 300))
    until head -c 200 "$1" | grep -qF -- "$2"; do
        [ "$(date +%s)" -lt "$end" ] || { echo "edit: timed out waiting for $1" >&2; return 1; }
        sleep 0.05
    done
}

# One tool: open (best of runs), the first keystroke after the last open, keystrokes (median),
# peak memory after replacing and saving. Prints "open first key hwm_kb".
measure() { # name, command line, keys before typing, keys to reach the end, replace-and-save
    local name=$1 cmd=$2 pre=$3 toEnd=$4 replace=$5 open=() key=() t0 t1 pid hwm i r
    for ((r = 0; r < runs; r++)); do
        cp "$txt" "$copy"
        t0=$(now)
        tm new-session -d -s b -x 80 -y 25 "$cmd"
        waitFor "0000001 the quick"
        t1=$(now)
        open+=("$(ms "$t0" "$t1")")
        if [ "$r" -lt $((runs - 1)) ]; then stop; fi
    done
    [ -n "$pre" ] && tm send-keys -t b $pre
    for ((i = 0; i < keys; i++)); do
        t0=$(now)
        tm send-keys -t b -l "k"
        waitFor "$(printf 'k%.0s' $(seq 0 "$i"))0000001"
        t1=$(now)
        key+=("$(ms "$t0" "$t1")")
    done
    # The same near the end of the file.
    tm send-keys -t b $toEnd
    local last
    last=$(tail -n 1 "$txt" | cut -c1-7)
    waitFor "$last the quick"
    for ((i = 0; i < keys; i++)); do
        t0=$(now)
        tm send-keys -t b -l "q"
        waitFor "$(printf 'q%.0s' $(seq 0 "$i"))$last"
        t1=$(now)
        key+=("$(ms "$t0" "$t1")")
    done
    # Every "quick" replaced, then saved: the peak is taken once the file on disk has it.
    $replace
    waitFile "$copy" "QUICK"
    pid=$(tm display -p -t b '#{pane_pid}')
    hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
    stop
    printf '%s %s %s %s\n' "$(printf '%s\n' "${open[@]}" | sort -n | head -1)" "${key[0]}" \
        "$(printf '%s\n' "${key[@]:1}" | median)" "$hwm"
    echo "  $name: open ${open[*]} ms; first key ${key[0]} ms; keys ${key[*]:1} ms; peak ${hwm} kB" >&2
}

copy=$WORK/edit-bench-copy.txt
trap 'tm kill-server 2>/dev/null || true; rm -f "$copy"' EXIT
editReplace() {
    tm send-keys -t b F10
    tm send-keys -t b -l sr
    waitFor "Find and Verify"
    tm send-keys -t b -l quick
    tm send-keys -t b Tab
    tm send-keys -t b -l QUICK
    tm send-keys -t b Tab Tab Tab
    tm send-keys -t b -l a
    waitFor "Change complete"
    tm send-keys -t b Enter F10
    tm send-keys -t b -l fs
}
vimReplace() {
    tm send-keys -t b Escape
    tm send-keys -t b -l ':%s/quick/QUICK/g'
    tm send-keys -t b Enter
    waitFor "substitutions on"
    tm send-keys -t b -l ':w'
    tm send-keys -t b Enter
}

# The CPU of the process in the pane so far (user + system, every thread), in milliseconds.
tick=$(getconf CLK_TCK)
cpuMs() { awk -v t="$tick" '{ printf "%d", ($14 + $15) * 1000 / t }' \
    "/proc/$(tm display -p -t b '#{pane_pid}')/stat"; }

# A line of 1 MB: End and Home ten times each, then twenty keys typed at its start; prints the
# CPU per key in milliseconds (target: edit <= 10 ms). vim runs the same keys in insert mode.
long=$WORK/edit-1mb-line.txt
# yes ends by the broken pipe when head has its bytes: not a failure here.
[ -s "$long" ] || { yes 'a quick brown fox jumps over lazy dogs' | tr '\n' ' ' |
    head -c 1048576 || true; echo; } >"$long"
# Each run gets a HOME of its own, so that no recovery copy of an earlier run is offered.
freshHome() {
    # An editor the last run's kill-server ended may still be writing its copy there.
    rm -rf "$WORK/edit-cpu-home" 2>/dev/null || { sleep 1; rm -rf "$WORK/edit-cpu-home"; }
    mkdir -p "$WORK/edit-cpu-home"
}
longKeys() { # command line, keys before
    cp "$long" "$copy"
    freshHome
    tm new-session -d -s b -x 80 -y 25 "HOME=$WORK/edit-cpu-home $1"
    waitFor "a quick brown"
    [ -n "$2" ] && tm send-keys -t b $2
    local c0 c1
    c0=$(cpuMs)
    for _ in $(seq 10); do tm send-keys -t b End Home; done
    tm send-keys -t b -l kkkkkkkkkkkkkkkkkkkk
    waitFor "kkkkkkkkkkkkkkkkkkkka quick"
    c1=$(cpuMs)
    stop
    awk -v c="$((c1 - c0))" 'BEGIN { printf "%.1f", c / 40 }'
}
# Keys on the line of 1 MB, after the keys before them have settled: the CPU per key in
# milliseconds, up to the showing of ZQZ typed after them (target: edit <= 10 ms).
rep() { # count, keys: the keys that many times over
    local i
    for ((i = 0; i < $1; i++)); do printf '%s ' "$2"; done
}
longRow() { # command line, keys before, keys measured, how many they are, keys typing ZQZ
    cp "$long" "$copy"
    freshHome
    # The keys of the cut to the line's end are Wordstar's.
    mkdir -p "$WORK/edit-cpu-home/.config/bramblet"
    printf '[Bramblet]\nKeys=wordstar\n' >"$WORK/edit-cpu-home/.config/bramblet/bramblet.ini"
    tm new-session -d -s b -x 80 -y 25 \
        "HOME=$WORK/edit-cpu-home XDG_CONFIG_HOME=$WORK/edit-cpu-home/.config $1"
    waitFor "a quick brown"
    # shellcheck disable=SC2086
    [ -n "$2" ] && tm send-keys -t b $2
    sleep 1
    local c0 c1
    c0=$(cpuMs)
    # shellcheck disable=SC2086
    tm send-keys -t b $3
    # shellcheck disable=SC2086
    tm send-keys -t b $5
    waitFor "ZQZ"
    c1=$(cpuMs)
    stop
    awk -v c="$((c1 - c0))" -v n="$4" 'BEGIN { printf "%.1f", c / n }'
}
longRows() {
    local edit="exec $OMBREL -c 'edit $copy'" vim="exec vim -u NONE -i NONE -n -N $copy" e v
    e=$(longRow "$edit" "" "$(rep 20 C-Right) $(rep 10 C-Left)" 30 "Z Q Z")
    v=$(longRow "$vim" "" "$(rep 20 w) $(rep 10 b)" 30 "i Z Q Z")
    printf 'word moves:       edit %6.1f ms  vim %6.1f ms  CPU per key (Ctrl+Right/Left; w, b)\n' \
        "$e" "$v"
    e=$(longRow "$edit" "C-f f o x Enter" "$(rep 20 F3)" 20 "Z Q Z")
    v=$(longRow "$vim" "/ f o x Enter" "$(rep 20 n)" 20 "i Z Q Z")
    printf 'find next:        edit %6.1f ms  vim %6.1f ms  CPU per key (F3; n)\n' "$e" "$v"
    e=$(longRow "$edit" "End" "$(rep 20 'Left C-q y')" 40 "Z Q Z")
    v=$(longRow "$vim" "\$" "$(rep 20 'h D')" 40 "a Z Q Z")
    printf 'cut to line end:  edit %6.1f ms  vim %6.1f ms  CPU per key (Left, Ctrl+Q Y; h, D)\n' \
        "$e" "$v"
    e=$(longRow "$edit" "" "$(rep 20 Enter)" 20 "Z Q Z")
    v=$(longRow "$vim" "i" "$(rep 20 Enter)" 20 "Z Q Z")
    printf 'enter:            edit %6.1f ms  vim %6.1f ms  CPU per key (at the line'"'"'s start)\n' \
        "$e" "$v"
}
# An editor left alone for 10 s after opening a small file: its CPU in milliseconds.
idle() { # command line
    printf 'a few\nlines\n' >"$copy"
    freshHome
    tm new-session -d -s b -x 80 -y 25 "HOME=$WORK/edit-cpu-home $1"
    waitFor "a few"
    sleep 1
    local c0
    c0=$(cpuMs)
    sleep 10
    echo $(($(cpuMs) - c0))
    stop
}
cpuRows() {
    local ek vk ei vi
    ek=$(longKeys "exec $OMBREL -c 'edit $copy'" "")
    vk=$(longKeys "exec vim -u NONE -i NONE -n -N $copy" "i")
    ei=$(idle "exec $OMBREL -c 'edit $copy'")
    vi=$(idle "exec vim -u NONE -i NONE -n -N $copy")
    printf 'key on 1 MB line: edit %6.1f ms  vim %6.1f ms  CPU per key (target: edit <= 10 ms)\n' \
        "$ek" "$vk"
    printf 'idle for 10 s:    edit %6d ms  vim %6d ms  CPU\n' "$ei" "$vi"
    longRows
}
# The editor's CPU so far (user + system, every thread), in milliseconds with a fraction: the
# threads' own counts of time on a processor, as the process's ticks of 10 ms are too coarse for
# one key.
cpuNs() { # "main": the editor's own thread alone, without the recovery copy's writer
    local pid f n s=0 tasks
    pid=$(tm display -p -t b '#{pane_pid}')
    tasks=/proc/"$pid"/task/*/schedstat
    [ "${1:-}" = main ] && tasks=/proc/"$pid"/task/"$pid"/schedstat
    for f in $tasks; do
        read -r n _ <"$f" 2>/dev/null || continue
        s=$((s + n))
    done
    echo "$s"
}
rssKb() { awk '/^VmRSS/ { print $2 }' "/proc/$(tm display -p -t b '#{pane_pid}')/status"; }
short=$WORK/edit-2m-short.txt
[ -s "$short" ] || seq 2000000 >"$short"
# The resident memory once a file of 2,000,000 short lines shows its first screen, in kB.
openRss() { # command line
    cp "$short" "$copy"
    freshHome
    tm new-session -d -s b -x 80 -y 25 "HOME=$WORK/edit-cpu-home $1"
    # The second line, alone on its row as both show it.
    until tm capture-pane -p -t b | grep -qE '^│?2( |$)'; do sleep 0.02; done
    sleep 1 # the picture is out; what the editor holds has settled
    rssKb
    stop
}
# A copy of the large file open to its first screen, settled.
openLarge() { # command line
    cp "$txt" "$copy"
    freshHome
    tm new-session -d -s b -x 80 -y 25 "HOME=$WORK/edit-cpu-home $1"
    waitFor "0000001 the quick"
    sleep 1
}
# Page Down held for 300 pages on the large file: the time from the keys to the picture of the
# last page. The page it ends on is found first, in a run of its own.
pageDown() { # command line
    local n first t0 t1 i prev cur
    for i in 1 2; do
        openLarge "$1"
        keys=()
        for ((n = 0; n < 300; n++)); do keys+=(PageDown); done
        t0=$(now)
        tm send-keys -t b "${keys[@]}"
        if [ "$i" = 1 ]; then
            # Settled when the picture stays the same for half a second.
            prev=
            while :; do
                sleep 0.5
                cur=$(tm capture-pane -p -t b)
                [ "$cur" = "$prev" ] && break
                prev=$cur
            done
            first=$(printf '%s\n' "$cur" | grep -oE '[0-9]{7} the quick' | head -1 | cut -c1-7)
        else
            waitFor "$first the quick"
            t1=$(now)
        fi
        stop
    done
    echo "$(ms "$t0" "$t1") $first"
}
# Ctrl+End (G) and one key typed on the last line of the large file: the CPU until the key
# shows, in milliseconds, the median of three runs; then the same for the editor's own thread
# alone (which makes the first recovery copy of a large file: the change, resting on the file).
endKey() { # command line, keys to the end and the key
    local last c0 m0 r=() m=() i
    last=$(tail -n 1 "$txt" | cut -c1-7)
    for i in 1 2 3; do
        openLarge "$1"
        c0=$(cpuNs)
        m0=$(cpuNs main)
        # shellcheck disable=SC2086
        tm send-keys -t b $2
        waitFor "q$last the quick"
        r+=("$((($(cpuNs) - c0) / 1000))")
        m+=("$((($(cpuNs main) - m0) / 1000))")
        stop
    done
    printf '%s %s\n' "$(printf '%s\n' "${r[@]}" | median | awk '{ printf "%.1f", $1 / 1000 }')" \
        "$(printf '%s\n' "${m[@]}" | median | awk '{ printf "%.1f", $1 / 1000 }')"
}
largeRows() {
    local edit="exec $OMBREL -c 'edit $copy'" vim="exec vim -u NONE -i NONE -n -N $copy" e v
    e=$(openRss "$edit")
    v=$(openRss "$vim")
    awk -v e="$e" -v v="$v" 'BEGIN { printf "2M lines RSS:     edit %6.1f MB  vim %6.1f MB  ratio %.2f (target <= 1.2)\n",
        e / 1024, v / 1024, e / v }'
    read -r e ep < <(pageDown "$edit")
    read -r v vp < <(pageDown "$vim")
    awk -v e="$e" -v v="$v" -v ep="$ep" -v vp="$vp" 'BEGIN {
        printf "PgDn x300:        edit %6d ms  vim %6d ms  ratio %.2f (target <= 1; pages from %s, %s)\n",
            e, v, (v > 0 ? e / v : 0), ep, vp }'
    local em vm
    read -r e em < <(endKey "$edit" "C-End Home q")
    read -r v vm < <(endKey "$vim" "G 0 i q")
    awk -v e="$e" -v v="$v" -v em="$em" -v vm="$vm" 'BEGIN {
        printf "end + key:        edit %6.1f ms  vim %6.1f ms  ratio %.2f (target <= 1) CPU (Ctrl+End Home q; G 0 i q)\n",
            e, v, (v > 0 ? e / v : 0)
        printf "  its own thread: edit %6.1f ms  vim %6.1f ms  ratio %.2f (the first recovery copy on it)\n",
            em, vm, (vm > 0 ? em / vm : 0) }'
}
# EDIT_BENCH_LARGE_ONLY=1: only the rows of the file of short lines, Page Down and the key at
# the end;
# EDIT_BENCH_CPU_ONLY=1: only the rows of the long line and of the idle editor;
# EDIT_BENCH_LONG_ONLY=1: only the rows of keys on the long line.
if [ -n "${EDIT_BENCH_LARGE_ONLY:-}" ]; then
    largeRows
    exit 0
fi
if [ -n "${EDIT_BENCH_LONG_ONLY:-}" ]; then
    longRows
    exit 0
fi
if [ -n "${EDIT_BENCH_CPU_ONLY:-}" ]; then
    cpuRows
    exit 0
fi

echo "file: $txt ($size bytes, $(wc -l <"$txt") lines); load $(cut -d' ' -f1-3 /proc/loadavg)"
read -r eo ef ek eh < <(measure edit "exec $OMBREL -c 'edit $copy'" "" "C-End Home" editReplace)
read -r vo vf vk vh < <(measure vim "exec vim -u NONE -i NONE -n -N $copy" "i" "Escape G 0 i" \
    vimReplace)
awk -v eo="$eo" -v ef="$ef" -v ek="$ek" -v eh="$eh" -v vo="$vo" -v vf="$vf" -v vk="$vk" \
    -v vh="$vh" -v size="$size" \
    'BEGIN {
        printf "open:      edit %6d ms  vim %6d ms  ratio %.2f (target <= 1.5)\n", eo, vo, eo / vo
        printf "first key: edit %6d ms  vim %6d ms  open+key ratio %.2f (target <= 1.5)\n",
            ef, vf, (eo + ef) / (vo + vf)
        printf "keystroke: edit %6d ms  vim %6d ms  ratio %.2f (target <= 2, edit < 50 ms)\n",
            ek, vk, (vk > 0 ? ek / vk : 0)
        printf "peak RSS:  edit %6.0f MB  vim %6.0f MB  edit/file %.2f  vim/file %.2f (target <= 3)\n",
            eh / 1024, vh / 1024, eh * 1024 / size, vh * 1024 / size
    }'
cpuRows
largeRows
