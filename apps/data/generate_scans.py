#!/usr/bin/env python3
"""Writes the sample scans: a curved surface patch (source) and the same patch moved by a known
small rigid motion with tiny measurement noise (target). Deterministic; rerun to regenerate."""
import math
import os
import random

ROTATION_DEGREES = 3.0
AXIS = (0.2, 0.4, 1.0)
TRANSLATION = (1.2, -0.7, 0.5)   # mm
NOISE = 0.01                     # mm, standard deviation per coordinate
SIDE = 20                        # SIDE x SIDE points over an 80 mm square

def surface(u, v):
    return 6.0 * math.sin(u / 25.0) + 4.0 * math.cos(v / 18.0) + 0.002 * u * v

def rotation(axis, degrees):
    n = math.sqrt(sum(a * a for a in axis))
    x, y, z = (a / n for a in axis)
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    C = 1 - c
    return [[c + x * x * C, x * y * C - z * s, x * z * C + y * s],
            [y * x * C + z * s, c + y * y * C, y * z * C - x * s],
            [z * x * C - y * s, z * y * C + x * s, c + z * z * C]]

def main():
    rng = random.Random(20240611)
    src = []
    for i in range(SIDE):
        for j in range(SIDE):
            u = -40.0 + 80.0 * (i + rng.uniform(-0.3, 0.3)) / (SIDE - 1)
            v = -40.0 + 80.0 * (j + rng.uniform(-0.3, 0.3)) / (SIDE - 1)
            src.append((u, v, surface(u, v)))
    R = rotation(AXIS, ROTATION_DEGREES)
    tgt = []
    for p in src:
        q = [sum(R[r][c] * p[c] for c in range(3)) + TRANSLATION[r] for r in range(3)]
        tgt.append(tuple(x + rng.gauss(0.0, NOISE) for x in q))
    rng.shuffle(tgt)  # a scanner gives no index-by-index correspondence

    here = os.path.dirname(os.path.abspath(__file__))
    motion = "\n".join("# %.9f %.9f %.9f %.9f" % (*R[r], TRANSLATION[r]) for r in range(3))
    with open(os.path.join(here, "scan_source.xyz"), "w") as f:
        f.write("# Sample scan: curved surface patch, x y z in mm\n")
        f.writelines("%.5f %.5f %.5f\n" % p for p in src)
    with open(os.path.join(here, "scan_target.xyz"), "w") as f:
        f.write("# The source patch moved by this rigid motion [R | t], plus %.2f mm noise:\n" % NOISE)
        f.write(motion + "\n")
        f.writelines("%.5f %.5f %.5f\n" % p for p in tgt)

if __name__ == "__main__":
    main()
