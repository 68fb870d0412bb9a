"""The README's Python session: two scans aligned and judged, a scan of the part measured against
its mesh."""
# [readme]
import orvalign
scan = orvalign.read_points("apps/data/scan_source.xyz")        # (N, 3) float32, no copy
model = orvalign.read_points("apps/data/scan_target.xyz")
r = orvalign.align(scan, model, orvalign.Options(point_to_plane=True, convergence_tolerance=1e-6))
print(orvalign.stop_name(r.stop), r.iterations, r.rms, r.fitness)   # converged 23 0.018 1.0
print(r.accepted, [orvalign.concern_name(c) for c in r.concerns])  # True [] before using the pose
print(r.transform, r.sigma_degrees, r.sigma_translation)        # 3 x 4 float32 [R | t]; 1-sigma deg, mm
vertices, triangles = orvalign.read_mesh("examples/data/part.off")  # (V, 3) float32, (T, 3) uint32
measured = orvalign.read_points("examples/data/part_scan.xyz")    # the part's top and sides
m = orvalign.Surface(vertices, triangles).measure(measured, max_distance=2.0)
s = orvalign.deviation_stats(m, -0.05, 0.05)                     # band in mm
print(s.fraction_inside, s.min, s.max, s.rms, s.percentile_values)
h = orvalign.deviation_histogram(m, -0.05, 0.05, 5)              # 5 bins across the band
print(h.below, h.counts, h.above, orvalign.to_json(s))           # counts (5,) uint64; JSON text
# [/readme]

if r.stop != orvalign.Stop.Converged or r.fitness < 0.95 or not r.accepted:
    raise SystemExit(f"align did not converge to an accepted pose: {r}")
if len(m.distance) != len(measured) or not 0 < s.rms < 2:
    raise SystemExit(f"unexpected measurement: {s.rms} over {len(m.distance)} points")
if (h.below, int(h.counts.sum()), h.above) != (s.below, s.inside, s.above):
    raise SystemExit(f"the band's histogram does not add up to its statistics: {h}")
