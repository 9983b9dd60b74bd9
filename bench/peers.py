# What the benchmarks share when they set Ombrel beside a peer: both commands must give the same
# output before either is timed (a fast wrong result is no gain), and the ratio of two costs.
import hashlib
import shlex
import subprocess
import sys


def output_of(cmd, prep=None):
    """Runs cmd (after prep, when given): its exit status, the bytes it wrote to standard output
    and their digest. The output is read as it comes, never held whole."""
    if prep:
        subprocess.run(prep, check=True)
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    digest, size = hashlib.sha256(), 0
    for block in iter(lambda: p.stdout.read(1 << 16), b""):
        digest.update(block)
        size += len(block)
    return p.wait(), size, digest.hexdigest()


def same_output(label, ours, theirs, prep=None):
    """Whether both commands end with the same status and output; says how they differ on
    standard error when they do not."""
    a, b = output_of(ours, prep), output_of(theirs, prep)
    if a == b:
        return True
    print(f"{label}: the outputs differ, so the row is not timed:\n"
          f"  {shlex.join(ours)}: status {a[0]}, {a[1]} bytes, sha256 {a[2][:16]}\n"
          f"  {shlex.join(theirs)}: status {b[0]}, {b[1]} bytes, sha256 {b[2][:16]}",
          file=sys.stderr, flush=True)
    return False


def ratio(ours, theirs):
    """ours / theirs (below 1: Ombrel costs less); infinite when the peer cost nothing."""
    return ours / theirs if theirs > 0 else float("inf")
