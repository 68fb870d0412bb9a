"""Registration onto a surface and with no initial guess, and locked motions: the C++ API's
results bit for bit, on the inputs the module takes in place and on converted ones."""
import numpy as np
import pytest

import orvalign
from conftest import assert_result_equals, hex_floats, rotation, wavy_surface


def wavy_mesh(side):
    """The conftest surface as a (side x side) vertex grid over [-55, 55]^2."""
    u, v = np.meshgrid(np.linspace(-55, 55, side), np.linspace(-55, 55, side))
    z = 5 * np.sin(u / 15) * np.cos(v / 20) + 0.002 * u ** 2
    vertices = np.column_stack([u.ravel(), v.ravel(), z.ravel()]).astype(np.float32)
    i = np.arange(side - 1)
    corner = (i[None, :] + side * i[:, None]).ravel()
    triangles = np.concatenate([np.column_stack([corner, corner + 1, corner + side + 1]),
                                np.column_stack([corner, corner + side + 1, corner + side])])
    return vertices, triangles.astype(np.uint32)


def moved(points, degrees, shift, seed):
    rng = np.random.default_rng(seed)
    out = points.astype(np.float64) @ rotation(degrees, [1, -2, 3]).T + shift
    return (out + rng.normal(0, 0.01, out.shape)).astype(np.float32)


@pytest.mark.parametrize("layout", ["float32", "float64", "list of lists"])
def test_align_to_surface_equals_cpp(reference, layout):
    vertices, triangles = wavy_mesh(80)
    scan = moved(wavy_surface(3000, seed=12), 2, [0.8, -0.5, 0.3], seed=13)
    given = {"float32": scan, "float64": scan.astype(np.float64), "list of lists": scan.tolist()}[layout]
    surface = orvalign.Surface(vertices, triangles)
    a = orvalign.align_to_surface(given, surface, orvalign.Options(max_iterations=30, overlap=0.9),
                                  measure_deviation=True)
    lines = reference.run("align-surface", reference.raw(vertices, np.float32),
                          reference.raw(triangles, np.uint32), reference.raw(scan, np.float32), 30, 0.9)
    printed = dict((w[0], w[1:]) for w in lines)
    # The reference keeps residuals; align_to_surface leaves them to its deviation.
    printed["residuals"] = printed["moved"] = []
    assert_result_equals(a.registration, printed)
    assert a.registration.stop == orvalign.Stop.Converged
    assert len(a.free_motions) == int(printed["free-motions"][0])
    rows = [w for w in lines if w[0] == "point"]
    assert len(a.deviation) == len(rows) == len(scan)
    np.testing.assert_array_equal(a.deviation.distance, hex_floats([r[1] for r in rows]))
    np.testing.assert_array_equal(a.deviation.triangle, [int(r[2]) for r in rows])
    # The deviation view keeps the alignment it lives in alive.
    deviation = a.deviation
    del a
    assert np.abs(deviation.distance).max() < 0.1


def test_align_to_surface_skips_the_deviation_unless_asked():
    vertices, triangles = wavy_mesh(40)
    a = orvalign.align_to_surface(wavy_surface(500, seed=14), orvalign.Surface(vertices, triangles))
    assert len(a.deviation) == 0 and a.registration.stop != orvalign.Stop.Error


def test_a_flat_surface_reports_its_free_motions():
    sheet = orvalign.Surface(np.array([[-50, -50, 0], [50, -50, 0], [50, 50, 0], [-50, 50, 0]], np.float32),
                             [[0, 1, 2], [0, 2, 3]])
    rng = np.random.default_rng(15)
    scan = np.column_stack([rng.uniform(-40, 40, (400, 2)), np.full(400, 0.5)]).astype(np.float32)
    a = orvalign.align_to_surface(scan, sheet)
    # Two slides in the plane and the turn about its normal.
    assert len(a.free_motions) == 3
    assert all(np.isfinite(f.rotation).all() and np.isfinite(f.translation).all() for f in a.free_motions)
    np.testing.assert_allclose(a.registration.transform[:, 3], [0, 0, -0.5], atol=1e-5)


@pytest.mark.parametrize("threads", [1, 4])
def test_coarse_align_equals_cpp(reference, threads):
    model = wavy_surface(6000, seed=16)
    scan = moved(model[:4000], 70, [20, -10, 5], seed=17)
    got = orvalign.coarse_align(scan, model, orvalign.CoarseOptions(seed=3, threads=threads))
    if threads > 1:
        assert got.threads_used > 1, "the consensus ran on one thread"
    printed = [w for w in reference.run("coarse", reference.raw(scan, np.float32),
                                        reference.raw(model, np.float32), 3, 1)]
    head = dict((w[0], w[1:]) for w in printed[:4])
    assert orvalign.coarse_stop_name(got.stop) == head["stop"][0] == "completed"
    assert got.ambiguous == (head["ambiguous"] == ["1"])
    assert (got.hypotheses, got.pairs) == (int(head["hypotheses"][0]), int(head["pairs"][0]))
    candidates = printed[4:]
    assert len(got.candidates) == len(candidates) // 3 > 0
    for c, (score, refined, coarse) in zip(got.candidates, zip(*[iter(candidates)] * 3)):
        assert c.score == float.fromhex(score[1])
        np.testing.assert_array_equal(c.transform.ravel(), hex_floats(refined[1:]).astype(np.float32))
        np.testing.assert_array_equal(c.coarse.ravel(), hex_floats(coarse[1:]).astype(np.float32))
    best = got.candidates[0]
    np.testing.assert_allclose(best.transform[:, :3] @ rotation(70, [1, -2, 3]), np.eye(3), atol=1e-3)


def test_coarse_refinement_options_and_callback_reach_the_refinement():
    model = wavy_surface(3000, seed=18)
    scan = moved(model, 40, [5, 5, 0], seed=19)
    options = orvalign.CoarseOptions(candidates=1)
    assert options.refine.point_to_plane and options.refine.overlap == 0  # C++ defaultRefinement
    seen = []
    options.refine.on_iteration = lambda it: seen.append(it.index)
    got = orvalign.coarse_align(scan, model, options)
    assert got.stop == orvalign.CoarseStop.Completed
    assert seen and seen[0] == 1
    options.refine.on_iteration = lambda it: 1 / 0
    with pytest.raises(ZeroDivisionError):
        orvalign.coarse_align(scan, model, options)


@pytest.mark.parametrize("freedom,free", [
    (orvalign.Freedom(kind=orvalign.Freedom.Kind.Translation), "rotation"),
    (orvalign.Freedom(kind=orvalign.Freedom.Kind.Axis, direction=(0, 0, 1), point=(1, 2, 0)), "axis"),
])
def test_locked_motions_stay_as_the_initial_guess_has_them(scans, freedom, free):
    source, target = scans
    options = orvalign.Options(freedom=freedom, point_to_plane=True)
    r = orvalign.align(source, target, options)
    assert r.stop != orvalign.Stop.Error, r.error
    if free == "rotation":
        # No turn allowed: R stays the guess's identity exactly.
        np.testing.assert_array_equal(r.transform[:, :3], np.eye(3, dtype=np.float32))
        assert r.transform[:, 3].any()
    else:
        # Turns about z through (1, 2, 0) only: z is untouched and that point stays put.
        np.testing.assert_array_equal(r.transform[2], [0, 0, 1, 0])
        np.testing.assert_allclose(r.transform[:, :3] @ [1, 2, 0] + r.transform[:, 3], [1, 2, 0], atol=1e-4)
        assert not np.array_equal(r.transform[:, :3], np.eye(3, dtype=np.float32))


def test_freedom_of_the_options_is_their_own():
    options = orvalign.Options()
    options.freedom.kind = orvalign.Freedom.Kind.Planar
    options.freedom.direction = [0, 1, 0]
    assert options.freedom.kind == orvalign.Freedom.Kind.Planar and options.freedom.direction == [0, 1, 0]
    # A zero direction is the C++ API's error, not a crash.
    options.freedom.direction = (0, 0, 0)
    r = orvalign.align(wavy_surface(100, seed=20), wavy_surface(100, seed=20), options)
    assert r.stop == orvalign.Stop.Error and "direction" in r.error
