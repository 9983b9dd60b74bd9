# The generated text inputs bench/text.sh and bench/utilspeed.sh share, made once in $WORK and
# kept between runs. Source it, then call textInputs MEGABYTES: it sets txt (a text file of that
# many megabytes, about 52 bytes a line: "w<5 digits>,<number>,word<letter> line of text,<n>")
# and nums (the second field of each of its lines).
textInputs() {
    local mb=$1
    txt=$WORK/text-${mb}mb.txt
    if [ ! -s "$txt" ]; then
        awk -v n="$((mb * 1000000 / 52))" 'BEGIN { srand(7); for (i = 1; i <= n; i++)
            printf "w%05d,%d,word%c line of text,%d\n", int(rand() * 99999), int(rand() * 1e9),
                97 + int(rand() * 26), i }' >"$txt"
    fi
    nums=$WORK/text-nums-${mb}mb.txt
    [ -s "$nums" ] || cut -d, -f2 "$txt" >"$nums"
}
