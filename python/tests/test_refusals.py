"""What the module refuses: every malformed input raises a Python exception naming the
argument and what was wrong; none reaches the C++ call."""
import numpy as np
import pytest

import orvalign

GOOD = np.zeros((5, 3), np.float32)

# (what is given, the message it must raise)
BAD_POINTS = [
    (np.zeros((5, 2), np.float32), r"source: expected an \(N, 3\) array of points, got shape \(5, 2\)"),
    (np.zeros((5, 3, 1), np.float32), r"got shape \(5, 3, 1\)"),
    (np.zeros(3, np.float32), r"got shape \(3,\)"),
    (np.zeros((0,), np.float32), r"got shape \(0,\)"),
    (np.float32(1.0), r"got shape \(\)"),
    ([[1, 2, 3], [4, 5]], r"source: expected an \(N, 3\) array of points"),
    (np.array([["a", "b", "c"]]), r"got dtype <U1"),
    (np.array([[1, 2, 3]], dtype=object), r"got dtype object"),
    (np.array([[1j, 2, 3]]), r"got dtype complex128"),
    (None, r"source: expected an \(N, 3\) array of points"),
    ("points.xyz", r"got dtype <U10"),
]


@pytest.mark.parametrize("bad,message", BAD_POINTS)
def test_bad_points_raise_value_error_in_every_call(bad, message):
    with pytest.raises(ValueError, match=message):
        orvalign.align(bad, GOOD)
    with pytest.raises(ValueError, match=message):
        orvalign.pcTransformation(bad, GOOD)
    with pytest.raises(ValueError, match=message.replace("source", "vertices")):
        orvalign.Surface(bad, np.zeros((1, 3), np.uint32))
    with pytest.raises(ValueError, match=message):
        orvalign.align(bad, GOOD.astype(np.float64))
    surface = orvalign.Surface(np.eye(3, dtype=np.float32), [[0, 1, 2]])
    with pytest.raises(ValueError, match=message.replace("source", "points")):
        surface.measure(bad)
    with pytest.raises(ValueError, match=message.replace("source", "scan")):
        orvalign.align_to_surface(bad, surface)
    with pytest.raises(ValueError, match=message.replace("source", "scan")):
        orvalign.coarse_align(bad, GOOD)
    with pytest.raises(ValueError, match=message.replace("source", "model")):
        orvalign.coarse_align(GOOD, bad)


@pytest.mark.parametrize("bad,message", [
    (np.array([[0, 1, -1]]), r"triangles: vertex indices must lie in \[0, 2\*\*32\), got -1 to 1"),
    (np.array([[0, 1, 2**32]]), r"got 0 to 4294967296"),
    (np.array([[0.0, 1.0, 2.0]]), r"triangles: expected integer vertex indices, got dtype float64"),
    (np.array([[0, 1]]), r"triangles: expected an \(N, 3\) array of vertex indices, got shape \(1, 2\)"),
])
def test_bad_triangles_raise_value_error(bad, message):
    with pytest.raises(ValueError, match=message):
        orvalign.Surface(np.eye(3, dtype=np.float32), bad)


def test_pc_transformation_refuses_lists_of_different_lengths():
    with pytest.raises(ValueError, match="as many source as target points, got 5 and 4"):
        orvalign.pcTransformation(GOOD, GOOD[:4])


@pytest.mark.parametrize("value,error,message", [
    ([1, 2, 3], ValueError, r"initial_guess: expected 12 numbers or a 3 x 4 array, got shape \(3,\)"),
    (np.zeros((4, 3)), ValueError, r"got shape \(4, 3\)"),
    ("identity", ValueError, "initial_guess: expected 12 numbers"),
])
def test_bad_initial_guess_is_refused(value, error, message):
    options = orvalign.Options()
    with pytest.raises(error, match=message):
        options.initial_guess = value


def test_options_refuse_unknown_names_and_wrong_types():
    with pytest.raises(AttributeError):
        orvalign.Options(max_iteration=3)
    with pytest.raises(TypeError):
        orvalign.Options(max_iterations="many")
    with pytest.raises(TypeError, match="on_iteration must be callable or None"):
        orvalign.Options(on_iteration=3)


def test_errors_of_the_library_come_back_as_its_values():
    # Invalid options are the C++ API's Stop::Error, with its sentence.
    r = orvalign.align(GOOD, GOOD, orvalign.Options(threads=-1))
    assert r.stop == orvalign.Stop.Error and "threads" in r.error
    r = orvalign.align(GOOD[:2], GOOD)
    assert r.stop == orvalign.Stop.TooFewPoints
    bad = orvalign.Surface(np.zeros((3, 3), np.float32), [[0, 1, 2]])
    assert not bad.is_valid and bad.error
    m = bad.measure(GOOD)
    assert m.error and len(m) == 0 and m.distance.shape == (0,)
    assert orvalign.deviation_stats(m, 1, -1).error


def test_a_start_pose_that_is_no_rotation_is_an_error_not_a_crash():
    options = orvalign.Options(initial_guess=np.full(12, np.nan))
    r = orvalign.align(GOOD, GOOD, options)
    assert r.stop == orvalign.Stop.Error and r.error
