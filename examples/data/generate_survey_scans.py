#!/usr/bin/env python3
"""Writes a scan in a survey frame (UTM easting, northing, height in metres, as a real XYZ export
has them) and a copy of it turned by 2 degrees about its centroid and moved by a few
centimetres. Float coordinates there step by 0.0625 m (easting) and 0.5 m (northing), coarser
than the motion. Prints the motion that registers the copy (source) back onto the scan
(target), and the bounds the tool's test allows. Deterministic; rerun to regenerate."""
import math
import os
import random

ORIGIN = (665187.52, 5648349.90, 241.77)
SIDE = 30              # SIDE x SIDE points over a 40 m square
DEGREES = 2.0          # about the vertical through the centroid
SHIFT = (0.03, -0.04, 0.02)


def terrain(u, v):
    return 1.5 * math.sin(u / 6.0 + 0.4) + 1.1 * math.cos(v / 4.5) + 0.01 * u * v


def main():
    rng = random.Random(20261225)
    target = []
    for i in range(SIDE):
        for j in range(SIDE):
            u = -20.0 + 40.0 * (i + rng.uniform(-0.3, 0.3)) / (SIDE - 1)
            v = -20.0 + 40.0 * (j + rng.uniform(-0.3, 0.3)) / (SIDE - 1)
            target.append((ORIGIN[0] + u, ORIGIN[1] + v, ORIGIN[2] + terrain(u, v)))
    # The points as written (0.1 mm), so that the centroid is the file's.
    target = [tuple(round(x, 4) for x in p) for p in target]
    centre = [sum(p[k] for p in target) / len(target) for k in range(3)]
    c, s = math.cos(math.radians(DEGREES)), math.sin(math.radians(DEGREES))
    turn = [[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]]
    # source = turn * (target - centre) + centre + SHIFT
    source = []
    for p in target:
        d = [p[k] - centre[k] for k in range(3)]
        source.append(tuple(sum(turn[r][k] * d[k] for k in range(3)) + centre[r] + SHIFT[r]
                            for r in range(3)))
    rng.shuffle(source)  # a scanner gives no index-by-index correspondence
    # The motion back, source -> target: R = turn^T, t = centre - R (centre + SHIFT).
    back = [[turn[k][r] for k in range(3)] for r in range(3)]
    moved_centre = [centre[k] + SHIFT[k] for k in range(3)]
    t = [centre[r] - sum(back[r][k] * moved_centre[k] for k in range(3)) for r in range(3)]

    here = os.path.dirname(os.path.abspath(__file__))
    header = "# easting northing height (m); {}\n"
    with open(os.path.join(here, "survey_target.xyz"), "w") as out:
        out.write(header.format("the scan"))
        for p in target:
            out.write("%.4f %.4f %.4f\n" % p)
    with open(os.path.join(here, "survey_source.xyz"), "w") as out:
        out.write(header.format("the scan turned by 2 degrees about its centroid and moved"))
        for p in source:
            out.write("%.4f %.4f %.4f\n" % p)
    print("motion source -> target, rows of [R | t]:")
    for r in range(3):
        print(" ".join("%.12f" % v for v in back[r] + [t[r]]))


if __name__ == "__main__":
    main()
