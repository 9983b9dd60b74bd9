# find, ls -lR and cp -R over a tree of 100,000 files side by side with GNU find, ls and cp, each
# pair in one hyperfine run; prints both means and the ratio ombrel/GNU. Targets: all within 1.5.
set -euo pipefail
tree=$WORK/files-tree-100k
if [ ! -d "$tree" ]; then
    mkdir -p "$tree.tmp"
    # 100 folders of 10 subfolders of 100 small files.
    python3 - "$tree.tmp" <<'PY'
import os, sys
root = sys.argv[1]
for a in range(100):
    for b in range(10):
        d = os.path.join(root, f"d{a:03}", f"s{b}")
        os.makedirs(d, exist_ok=True)
        for c in range(100):
            with open(os.path.join(d, f"file{c:03}.txt"), "w") as f:
                f.write("x" * (c % 7 * 100))
PY
    mv "$tree.tmp" "$tree"
fi
dst=$WORK/files-copy
json=$WORK/files.json
pair() { # label, our command, GNU command, optional preparation
    hyperfine --warmup 1 --runs "${FILES_BENCH_RUNS:-5}" -i --export-json "$json" \
        ${4:+--prepare "$4"} -n ombrel "$OMBREL -c '$2'" -n gnu "$3" >/dev/null
    python3 - "$json" "$1" <<'PY'
import json, sys
res = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
o, g = res["ombrel"], res["gnu"]
print(f"{sys.argv[2]:<28} ombrel {o:8.3f} s   GNU {g:8.3f} s   ratio {o / g:5.2f}")
PY
}
pair "find 100k files" "find $tree >/dev/null" "find $tree >/dev/null"
pair "find -name 100k files" "find $tree -name file0*.txt >/dev/null" \
    "find $tree -name file0*.txt >/dev/null"
pair "ls -lR 100k files" "ls -lR $tree >/dev/null" "LC_ALL=C ls -lR $tree >/dev/null"
pair "cp -R 100k files" "cp -R $tree $dst" "cp -R $tree $dst" "rm -rf $dst"
rm -rf "$dst"
