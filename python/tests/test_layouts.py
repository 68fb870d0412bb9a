"""Every array-taking call on every input layout gives the C++ API's result bit for bit, and
only inputs that are float32, C-contiguous and N x 3 already are read in place."""
import numpy as np
import pytest

import orvalign
from conftest import assert_result_equals, hex_floats

# Each maker turns a float32 (N, 3) array into another object holding the same values.
LAYOUTS = {
    "float32 C-contiguous": lambda a: a,
    "float64": lambda a: a.astype(np.float64),
    "float32 Fortran order": lambda a: np.asfortranarray(a),
    "every other row of a bigger array": lambda a: np.repeat(a, 2, axis=0)[::2],
    "the first three columns of (N, 4)": lambda a: np.column_stack([a, np.ones(len(a), np.float32)])[:, :3],
    "big-endian float32": lambda a: a.astype(">f4"),
    "list of lists": lambda a: a.tolist(),
}


# The overload each layout takes: float32 ones the float overload, the others the double one.
DOUBLE_OVERLOAD = {"float64", "list of lists"}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_align_equals_cpp(scans, reference, layout):
    source, target = scans
    make = LAYOUTS[layout]
    options = orvalign.Options(max_iterations=30, point_to_plane=True, overlap=0.9, keep_residuals=True)
    got = orvalign.align(make(source), make(target), options)
    command, dtype = ("align-double", np.float64) if layout in DOUBLE_OVERLOAD else ("align", np.float32)
    ref = dict((w[0], w[1:]) for w in reference.run(
        command, reference.raw(source, dtype), reference.raw(target, dtype), 30, 1, 0.9, 1))
    assert_result_equals(got, ref)
    assert got.stop == orvalign.Stop.Converged or got.stop == orvalign.Stop.IterationLimit
    assert len(got.residuals) == len(source) and got.covariance.any()


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("threads", [None, 4])
def test_pc_transformation_equals_cpp(scans, reference, layout, threads):
    source, target = scans
    make = LAYOUTS[layout]
    got = orvalign.pcTransformation(make(source), make(target), 20, threads)
    assert got.shape == (3, 4) and got.dtype == np.float32
    ref = dict((w[0], w[1:]) for w in reference.run(
        "pc", reference.raw(source, np.float32), reference.raw(target, np.float32), 20,
        -1 if threads is None else threads))
    assert ref["ok"] == ["1"]
    np.testing.assert_array_equal(got.ravel(), hex_floats(ref["transform"]).astype(np.float32))


def cube(size=10.0):
    v = np.array([[x, y, z] for z in (0, size) for y in (0, size) for x in (0, size)], np.float32)
    t = np.array([[0, 2, 1], [1, 2, 3], [4, 5, 6], [5, 7, 6], [0, 1, 4], [1, 5, 4],
                  [2, 6, 3], [3, 6, 7], [0, 4, 2], [2, 4, 6], [1, 3, 5], [3, 7, 5]], np.uint32)
    return v, t


TRIANGLE_LAYOUTS = {
    "uint32": lambda t: t,
    "int64": lambda t: t.astype(np.int64),
    "int32 Fortran order": lambda t: np.asfortranarray(t.astype(np.int32)),
    "list of lists": lambda t: t.tolist(),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("triangle_layout", TRIANGLE_LAYOUTS)
def test_measure_and_stats_equal_cpp(reference, layout, triangle_layout):
    vertices, triangles = cube()
    rng = np.random.default_rng(3)
    points = rng.uniform(-3, 13, size=(400, 3)).astype(np.float32)
    points[7] = np.nan
    surface = orvalign.Surface(LAYOUTS[layout](vertices), TRIANGLE_LAYOUTS[triangle_layout](triangles))
    assert surface.is_valid and surface.report.closed()
    m = surface.measure(LAYOUTS[layout](points), max_distance=2.5, threads=3)
    stats = orvalign.deviation_stats(m, -0.5, 0.5)
    lines = reference.run("measure", reference.raw(vertices, np.float32),
                          reference.raw(triangles, np.uint32), reference.raw(points, np.float32),
                          2.5, -0.5, 0.5)
    rows = [w for w in lines if w[0] == "point"]
    assert len(m) == len(rows) == 400
    np.testing.assert_array_equal(m.distance, hex_floats([r[1] for r in rows]))
    np.testing.assert_array_equal(m.closest, np.array([hex_floats(r[2:5]) for r in rows]))
    np.testing.assert_array_equal(m.triangle, [int(r[5]) for r in rows])
    assert [orvalign.point_status_name(orvalign.PointStatus(s)) for s in m.status] == [r[6] for r in rows]
    assert m.invalid == 1 and m.beyond > 0 and m.measured > 0
    s = next(w for w in lines if w[0] == "stats")[1:]
    assert [stats.count, stats.below, stats.inside, stats.above] == [int(x) for x in s[:4]]
    np.testing.assert_array_equal([stats.min, stats.max, stats.mean, stats.rms, stats.stddev],
                                  hex_floats(s[4:9]))
    np.testing.assert_array_equal(stats.percentile_values, hex_floats(s[9:]))
    printed = {w[0]: w[1:] for w in lines}
    assert orvalign.to_json(stats) == " ".join(printed["stats-json"])
    # The histogram's three forms, as the reference calls them.
    for name, histogram in (
            ("histogram-range", orvalign.deviation_histogram(m, 7)),
            ("histogram-band", orvalign.deviation_histogram(m, -0.5, 0.5, 5)),
            ("histogram-edges", orvalign.deviation_histogram(m, np.array([-1, -0.1, 0, 0.25, 2])))):
        assert not histogram.error
        assert [histogram.below, histogram.above, histogram.count, *histogram.counts] == \
            [int(x) for x in printed[name]]
        np.testing.assert_array_equal(histogram.edges, hex_floats(printed[name + "-edges"]))
        assert orvalign.to_json(histogram) == " ".join(printed[name + "-json"])


@pytest.mark.parametrize("layout,in_place", [
    ("float32 C-contiguous", True),
    ("float64", False),
    ("float32 Fortran order", False),
    ("every other row of a bigger array", False),
    ("big-endian float32", False),
])
def test_only_the_native_layout_is_read_in_place(scans, layout, in_place):
    given = LAYOUTS[layout](scans[0])
    used = orvalign._points_view(given)
    assert (used is given) == in_place
    assert np.shares_memory(used, given) == in_place
    np.testing.assert_array_equal(used, scans[0])


def test_outputs_are_the_library_buffers_not_copies():
    vertices, triangles = cube()
    surface = orvalign.Surface(vertices, triangles)
    m = surface.measure(np.array([[5, 5, 12], [5, 5, 5]], np.float32))
    # Every field is a view of the one structured array over the C++ vector.
    assert np.shares_memory(m.distance, m.points) and np.shares_memory(m.closest, m.points)
    assert not m.points.flags.writeable
    np.testing.assert_array_equal(m.distance, [2.0, -5.0])
    np.testing.assert_array_equal(m.closest[0], [5, 5, 10])
    del surface  # the measurement keeps its own data
    assert list(m.status) == [int(orvalign.PointStatus.Measured)] * 2
