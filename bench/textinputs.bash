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

# mixedInput MEGABYTES sets mixed: a text file of that many megabytes whose lines have one to
# nine fields of varied width, separated by blanks, tabs or commas, some of them non-ASCII, and
# whose lines repeat in runs (about a third of the lines equal the one before), so that uniq,
# sort and the counters meet more than one shape of line.
mixedInput() {
    local mb=$1
    mixed=$WORK/mixed-${mb}mb.txt
    [ -s "$mixed" ] && return
    awk -v size="$((mb * 1000000))" 'BEGIN { srand(11); split(" |\t|,|  ", sep, "|")
        split("alpha|beta|gamma|Ωmega|δelta|x|yy|0|-17|3.25|1e5|zebra|Ärger|", word, "|")
        total = 0; line = ""
        while (total < size) {
            if (line == "" || rand() >= 0.35) {
                n = 1 + int(rand() * 9); s = sep[1 + int(rand() * 4)]; line = ""
                for (i = 1; i <= n; i++) {
                    w = rand() < 0.5 ? word[1 + int(rand() * 13)] : int(rand() * 10 ^ (1 + int(rand() * 8)))
                    line = line (i > 1 ? s : "") w
                }
            }
            print line; total += length(line) + 1
        } }' >"$mixed"
}
