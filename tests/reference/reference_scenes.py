#!/usr/bin/env python3
"""The scene's numbers, kept: `kevalo3d --print-state` runs hashed a block of
100 lines (steps) at a time in scenes.txt beside this file.

Check (the ReferenceScenes test):  reference_scenes.py KEVALO3D
Regenerate after a change to the scene that is meant:
    python3 tests/reference/reference_scenes.py --write build/kevalo3d
and commit scenes.txt with that change.

A check that fails names the run and the first block of steps that differs.
"""
import concurrent.futures
import hashlib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCENES = os.path.join(HERE, "scenes.txt")
BLOCK = 100
# Three seeds over 3000 steps (two minutes of animation each), and one at a
# frame period that steps the animation on every second frame only.
RUNS = [
    "--seed 1 --steps 2999",
    "--seed 7 --steps 2999",
    "--seed 12345 --steps 2999",
    "--seed 7 --steps 2999 --frame-ms 17",
]
HEADER = """\
# The scene's numbers: for each run of `kevalo3d --print-state ARGS`, the
# SHA-256 of each block of 100 of its lines (one line a step, from step 0).
# Written by tests/reference/reference_scenes.py; regenerate with
#   python3 tests/reference/reference_scenes.py --write build/kevalo3d
# only for a change to the scene that is meant, and commit it with that change.
"""


def block_hashes(program, args):
    """The hashes of the run's output, BLOCK lines at a time."""
    command = [program, "--print-state"] + args.split()
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if run.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), run.returncode,
                                                    run.stderr.decode(errors="replace").strip()))
    lines = run.stdout.splitlines(keepends=True)
    return [hashlib.sha256(b"".join(lines[i:i + BLOCK])).hexdigest()
            for i in range(0, len(lines), BLOCK)]


def compute(program, runs):
    # The runs are independent: one per core the process may use.
    workers = max(1, min(len(runs), len(os.sched_getaffinity(0))))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return dict(zip(runs, pool.map(lambda args: block_hashes(program, args), runs)))


def steps_of(block):
    return "steps %d-%d" % (block * BLOCK, block * BLOCK + BLOCK - 1)


def write(program):
    hashes = compute(program, RUNS)
    with open(SCENES + ".new", "w") as out:
        out.write(HEADER)
        for args in RUNS:
            out.write("run %s\n" % args)
            for block, digest in enumerate(hashes[args]):
                out.write("%s %s\n" % (steps_of(block), digest))
    os.replace(SCENES + ".new", SCENES)
    return 0


def read_reference():
    """The runs in scenes.txt, in order, each with its block hashes."""
    reference = {}
    args = None
    with open(SCENES) as lines:
        for line in lines:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "run":
                args = " ".join(words[1:])
                reference[args] = []
            else:
                reference[args].append(words[-1])
    return reference


def check(program):
    reference = read_reference()
    if not reference:
        print("no runs in %s" % SCENES, file=sys.stderr)
        return 1
    hashes = compute(program, list(reference))
    failed = 0
    for args, kept in reference.items():
        now = hashes[args]
        differing = [b for b in range(max(len(kept), len(now)))
                     if b >= len(kept) or b >= len(now) or kept[b] != now[b]]
        if len(now) != len(kept):
            print("--print-state %s: %d blocks of steps, %d kept" % (args, len(now), len(kept)))
            failed = 1
        elif differing:
            print("--print-state %s: %s differ first (%d of %d blocks differ)" %
                  (args, steps_of(differing[0]), len(differing), len(kept)))
            failed = 1
        else:
            print("--print-state %s: %d blocks as kept" % (args, len(kept)))
    if failed:
        print("the scene's numbers differ from %s; if that change is meant, regenerate: "
              "python3 tests/reference/reference_scenes.py --write build/kevalo3d" % SCENES)
    return failed


def main(argv):
    if len(argv) == 3 and argv[1] == "--write":
        return write(argv[2])
    if len(argv) == 2 and not argv[1].startswith("-"):
        return check(argv[1])
    print("usage: reference_scenes.py [--write] KEVALO3D", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
