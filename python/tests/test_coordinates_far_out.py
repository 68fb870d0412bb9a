"""Coordinates far from the origin: float64 input takes the double overload of align, in place
where its layout allows, and gives the C++ overload's result bit for bit; float32 input of the
same scan keeps the float overload, whose rounding the double one avoids."""
import numpy as np
import pytest

import orvalign
from conftest import assert_result_equals, hex_floats, rotation, wavy_surface

# A survey frame's easting, northing and height (m as mm here: the size of the numbers counts).
FAR = np.array([665187.52, 5648349.90, 241.77])
TURN = rotation(2, [0.2, -0.3, 1])
SHIFT = np.array([0.03, -0.02, 0.01])


@pytest.fixture(scope="module")
def far_scans():
    """(source, target, true 4 x 4 matrix): float64 arrays far out, source = inverse motion."""
    local = wavy_surface(4000, seed=11).astype(np.float64)
    target = local + FAR
    centre = target.mean(axis=0)
    # target = R (source - centre) + centre + SHIFT
    source = (target - centre - SHIFT) @ TURN + centre
    truth = np.eye(4)
    truth[:3, :3] = TURN
    truth[:3, 3] = centre + SHIFT - TURN @ centre
    return source, target, truth


OPTIONS = dict(max_iterations=40, point_to_plane=True, overlap=1.0, threads=1)

# Each maker turns a float64 (N, 3) array into another object of the same values, and says
# which overload takes it.
DOUBLE_LAYOUTS = {
    "float64 C-contiguous": lambda a: a,
    "float64 Fortran order": np.asfortranarray,
    "every other row of a bigger float64 array": lambda a: np.repeat(a, 2, axis=0)[::2],
    "big-endian float64": lambda a: a.astype(">f8"),
    "list of lists": lambda a: a.tolist(),
}


def reference_result(reference, command, source, target, dtype):
    return dict((w[0], w[1:]) for w in reference.run(
        command, reference.raw(source, dtype), reference.raw(target, dtype),
        OPTIONS["max_iterations"], int(OPTIONS["point_to_plane"]), OPTIONS["overlap"],
        OPTIONS["threads"]))


@pytest.mark.parametrize("layout", DOUBLE_LAYOUTS)
def test_float64_input_takes_the_double_overload(far_scans, reference, layout):
    source, target, truth = far_scans
    make = DOUBLE_LAYOUTS[layout]
    got = orvalign.align(make(source), make(target), orvalign.Options(keep_residuals=True, **OPTIONS))
    assert_result_equals(got, reference_result(reference, "align-double", source, target, np.float64))
    # And that overload is the one that holds the pose here.
    assert got.stop == orvalign.Stop.Converged
    np.testing.assert_allclose(got.matrix[:3, :3], truth[:3, :3], atol=1e-6)
    moved = source @ got.matrix[:3, :3].T + got.matrix[:3, 3]
    assert np.abs(moved - target).max() < 1e-3


def test_float32_input_keeps_the_float_overload(far_scans, reference):
    source, target, truth = far_scans
    s32, t32 = source.astype(np.float32), target.astype(np.float32)
    got = orvalign.align(s32, t32, orvalign.Options(keep_residuals=True, **OPTIONS))
    assert_result_equals(got, reference_result(reference, "align", s32, t32, np.float32))
    # Half a metre of rounding at this northing: the float overload says so.
    assert got.warnings


def test_one_float64_side_takes_both_into_double(far_scans, reference):
    source, target, _ = far_scans
    s32 = source.astype(np.float32)
    got = orvalign.align(s32, target, orvalign.Options(keep_residuals=True, **OPTIONS))
    assert_result_equals(got, reference_result(reference, "align-double", s32.astype(np.float64),
                                               target, np.float64))


@pytest.mark.parametrize("layout,in_place", [
    ("float64 C-contiguous", True),
    ("float64 Fortran order", False),
    ("every other row of a bigger float64 array", False),
    ("big-endian float64", False),
])
def test_only_native_float64_is_read_in_place(far_scans, layout, in_place):
    given = DOUBLE_LAYOUTS[layout](far_scans[0])
    used = orvalign._points_view(given, double=True)
    assert (used is given) == in_place
    assert np.shares_memory(used, given) == in_place
    np.testing.assert_array_equal(used, far_scans[0])


def test_read_points_in_double_equals_cpp_and_aligns(tmp_path, reference, far_scans):
    source, target, truth = far_scans
    paths = []
    for name, points in (("source.xyz", source), ("target.xyz", target)):
        path = tmp_path / name
        np.savetxt(path, points, fmt="%.17g")
        paths.append(str(path))
    xyz = orvalign.read_points(paths[0], double_coordinates=True)
    assert xyz.dtype == np.float64 and xyz.shape == source.shape and not xyz.flags.owndata
    ref = dict((w[0], w[1:]) for w in reference.run("read-points-double", paths[0]))
    np.testing.assert_array_equal(xyz.ravel(), hex_floats(ref["xyz"]))
    np.testing.assert_array_equal(xyz, source)  # 17 digits read back exactly
    # The float read of the same file is half a metre coarse at this northing.
    assert np.abs(orvalign.read_points(paths[0]) - source).max() > 0.1
    got = orvalign.align(xyz, orvalign.read_points(paths[1], double_coordinates=True),
                         orvalign.Options(**OPTIONS))
    np.testing.assert_allclose(got.matrix[:3, :3], truth[:3, :3], atol=1e-6)
