"""Writes the examples' part and its scan: a closed 100 x 60 x 20 mm box (part.off) and points
measured on its top and sides, 1 degree and half a millimetre off its pose (part_scan.xyz)."""
import numpy as np

size = np.array([100.0, 60.0, 20.0])
corners = np.array([[x, y, z] for z in (0, 1) for y in (0, 1) for x in (0, 1)]) * size
# Counter-clockwise seen from outside: the sign of a deviation depends on it.
faces = [(0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4),
         (2, 6, 7), (2, 7, 3), (0, 4, 6), (0, 6, 2), (1, 3, 7), (1, 7, 5)]
with open("part.off", "w") as off:
    off.write(f"OFF\n# the examples' part, mm\n{len(corners)} {len(faces)} 0\n")
    for c in corners:
        off.write("%g %g %g\n" % tuple(c))
    for f in faces:
        off.write("3 %d %d %d\n" % f)

rng = np.random.default_rng(7)
grid = lambda a, b, n, m: np.stack(np.meshgrid(np.linspace(*a, n), np.linspace(*b, m)), -1).reshape(-1, 2)
top = np.column_stack([grid((2, 98), (2, 58), 20, 12), np.full(240, 20.0)])
front = grid((2, 98), (2, 18), 20, 5)
front = np.column_stack([front[:, 0], np.zeros(100), front[:, 1]])
back = front + [0, 60, 0]
left = grid((2, 58), (2, 18), 12, 5)
left = np.column_stack([np.zeros(60), left])
right = left + [100, 0, 0]
points = np.vstack([top, front, back, left, right])
a = np.radians(1.0)
turn = np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])
scan = points @ turn.T + [0.4, -0.3, 0.2] + rng.normal(0, 0.01, points.shape)
np.savetxt("part_scan.xyz", scan, fmt="%.4f", header="x y z (mm): the part's top and sides, as measured")
