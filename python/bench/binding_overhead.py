"""The cost of calling the libraries from Python: orvalign.align (float32 and float64 input),
pcTransformation, Surface.measure and deviation_histogram on 100k points, each timed against the same C++ call on the same float32 data
in the same run (the C++ reference program, python/tests/ReferenceRun.cpp), interleaved, and
printed as ratios. Target: Python within 5% of C++.

  PYTHONPATH=build/python python3 python/bench/binding_overhead.py \\
      build/python/tests/orvalign_reference [--points N] [--rounds R]

pcTransformation takes lists of lists in C++: the binding builds them from the array it is given
(one allocation per point), which the C++ host that holds its lists already does not pay. Its
line is therefore printed twice, against that host and against C++ that builds the lists from
packed arrays inside the timing.

Each round's timed calls, on either side, follow an untimed call of the same kind: the reference runs
each timing in a process of its own, whose first call is discarded, so its timed call finds the
surface and the points in the cache. Without the same warm-up on the Python side, the other
calls of the round evict them, and a call as short as Surface.measure (0.2 s, reading some 10 MB
of hierarchy and mesh) paid several percent for refilling the cache, which is no cost of the
binding: both sides execute the same instructions (callgrind: 528.54 M in either).

Even warm, Surface.measure in this long-running process has come out 8-15% slower than the
reference, while the same binding call in a fresh Python process that builds the surface from
the reference's files, as the reference does, matches it: the difference follows where the
surface's arrays land among the process's earlier allocations, not the call. The row "both
fresh" times that: each side a new process per round.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import orvalign


def wavy(u, v):
    return 5 * np.sin(u / 15) * np.cos(v / 20) + 0.002 * u ** 2


def scans(n):
    """A target of n points on a smooth surface (mm) and the same surface 3 degrees and a few mm
    off, with noise: float32, C-contiguous, what the binding reads in place."""
    rng = np.random.default_rng(1)
    uv = rng.uniform(-50, 50, size=(n, 2))
    target = np.column_stack([uv, wavy(uv[:, 0], uv[:, 1])])
    a = np.radians(3)
    turn = np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])
    source = target @ turn.T + [1.5, -0.8, 0.6] + rng.normal(0, 0.02, target.shape)
    return source.astype(np.float32), target.astype(np.float32)


def grid_mesh(side):
    """The same surface as a (side x side) vertex grid, two triangles per cell."""
    u, v = np.meshgrid(np.linspace(-55, 55, side), np.linspace(-55, 55, side))
    vertices = np.column_stack([u.ravel(), v.ravel(), wavy(u, v).ravel()]).astype(np.float32)
    i = np.arange(side - 1)
    corner = (i[None, :] + side * i[:, None]).ravel()
    triangles = np.concatenate([np.column_stack([corner, corner + 1, corner + side + 1]),
                                np.column_stack([corner, corner + side + 1, corner + side])])
    return vertices, triangles.astype(np.uint32)


# Each side is timed by the calling thread's CPU time, beside the wall time: on a machine shared
# with other work, the time a thread waits for a core would drown a few percent. The calls run
# on the calling thread alone (the GIL released, one thread asked for).
def python_seconds(call, repeats):
    seconds = []
    call()  # the warm-up the reference's own first call is on its side
    for _ in range(repeats):
        wall, cpu = time.perf_counter(), time.thread_time()
        call()
        seconds.append((time.perf_counter() - wall, time.thread_time() - cpu))
    return seconds


def cpp_seconds(program, args, repeats):
    """The reference's timings after a first call of its own, which pays what the long-running
    Python process has paid already (the first touch of fresh memory, cold caches)."""
    out = subprocess.run([program, *args, str(repeats + 1)], check=True, capture_output=True,
                         text=True).stdout
    return [tuple(map(float, line.split())) for line in out.splitlines()][1:]


def fresh_measure(folder, repeats):
    """The Python side of "both fresh": the reference's time-measure, in Python."""
    vertices = np.fromfile(os.path.join(folder, "vertices"), np.float32).reshape(-1, 3)
    triangles = np.fromfile(os.path.join(folder, "triangles"), np.uint32).reshape(-1, 3)
    points = np.fromfile(os.path.join(folder, "source"), np.float32).reshape(-1, 3)
    surface = orvalign.Surface(vertices, triangles)
    for wall, cpu in python_seconds(lambda: surface.measure(points), repeats):
        print(f"{wall:.9f} {cpu:.9f}")
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--fresh-measure":
        return fresh_measure(sys.argv[2], int(sys.argv[3]))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("reference", help="the orvalign_reference program of the same build")
    parser.add_argument("--points", type=int, default=100_000)
    parser.add_argument("--only", nargs="+", default=[""], metavar="WORD",
                        help="time only the calls whose name holds one of these words")
    parser.add_argument("--rounds", type=int, default=5,
                        help="interleaved rounds; each times one call on either side")
    args = parser.parse_args()

    source, target = scans(args.points)
    vertices, triangles = grid_mesh(224)  # about 100k triangles
    surface = orvalign.Surface(vertices, triangles)
    with tempfile.TemporaryDirectory() as folder:
        def raw(name, array):
            path = os.path.join(folder, name)
            array.tofile(path)
            return path

        source64, target64 = source.astype(np.float64), target.astype(np.float64)
        measurement = surface.measure(source)
        files = {name: raw(name, array) for name, array in
                 (("source", source), ("target", target), ("vertices", vertices),
                  ("triangles", triangles), ("source64", source64), ("target64", target64))}
        cases = [
            ("align", lambda: orvalign.align(source, target),
             ["time", "align", files["source"], files["target"]]),
            ("pcTransformation vs lists held", lambda: orvalign.pcTransformation(source, target),
             ["time", "pc", files["source"], files["target"]]),
            ("pcTransformation vs lists built", None,
             ["time", "pc-packed", files["source"], files["target"]]),
            ("align float64 (double overload)", lambda: orvalign.align(source64, target64),
             ["time", "align-double", files["source64"], files["target64"]]),
            ("Surface.measure", lambda: surface.measure(source),
             ["time-measure", files["vertices"], files["triangles"], files["source"]]),
            ("Surface.measure, both fresh", None,
             ["time-measure", files["vertices"], files["triangles"], files["source"]]),
            ("deviation_histogram, 64 bins", lambda: orvalign.deviation_histogram(measurement, 64),
             ["time-histogram", files["vertices"], files["triangles"], files["source"]]),
        ]
        python = {name: [] for name, _, _ in cases}
        cpp = {name: [] for name, _, _ in cases}
        held, built = "pcTransformation vs lists held", "pcTransformation vs lists built"
        chosen = {name for name, _, _ in cases if any(word in name for word in args.only)}
        if held not in chosen:
            chosen.discard(built)  # its Python side is the held case's
        cases = [case for case in cases if case[0] in chosen]
        # A short call is timed several times a round on either side, about a second's worth, so
        # that the best of the rounds is not one draw of a busy machine's noise.
        repeats = {}
        for name, call, _ in cases:
            if call is not None:
                start = time.perf_counter()
                call()
                repeats[name] = max(1, min(20, int(1.0 / (time.perf_counter() - start))))
        if built in chosen:
            repeats[built] = repeats[held]
        fresh = "Surface.measure, both fresh"
        if fresh in chosen:
            repeats[fresh] = repeats.get("Surface.measure", 5)
        # Interleaved, so that a change of the machine's load falls on both sides alike.
        for _ in range(args.rounds):
            for name, call, command in cases:
                if call is not None:
                    python[name] += python_seconds(call, repeats[name])
                elif name == fresh:
                    # A child process that warms up, then prints a line per timed call, as
                    # the reference does.
                    python[name] += [tuple(map(float, line.split())) for line in subprocess.run(
                        [sys.executable, os.path.abspath(__file__), "--fresh-measure", folder,
                         str(repeats[name])], check=True, capture_output=True,
                        text=True).stdout.splitlines()]
                cpp[name] += cpp_seconds(args.reference, command, repeats.get(name, 1))
        if held in python:
            python[built] = python[held]

    print(f"{args.points} points, {len(triangles)} triangles, {args.rounds} interleaved rounds; "
          "one thread on either side; the best of the rounds (least disturbed by other work)")
    print(f"{'call':34} {'CPU Python':>11} {'CPU C++':>9} {'ratio':>7}   {'wall Python':>11} "
          f"{'wall C++':>9} {'ratio':>7}")
    best = {}
    for name, _, _ in cases:
        if not python[name]:
            continue
        row = []
        for column in (1, 0):
            p = min(t[column] for t in python[name])
            c = min(t[column] for t in cpp[name])
            row += [p, c, p / c]
        best[name] = row
        print(f"{name:34} {row[0]:11.4f} {row[1]:9.4f} {row[2]:7.3f}   {row[3]:11.4f} "
              f"{row[4]:9.4f} {row[5]:7.3f}")
    if held not in best or built not in best:
        return 0
    held, built = best[held][1], best[built][1]
    print(f"building the lists of lists for pcTransformation (C++, CPU): "
          f"{(built - held) * 1e3:.1f} ms of {held:.3f} s ({100 * (built - held) / held:.1f}%)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
