"""Shared pieces of the module's tests: the C++ reference program and seeded scans."""
import os
import subprocess

import numpy as np
import pytest

import orvalign


def rotation(degrees, axis):
    axis = np.asarray(axis, dtype=np.float64)
    axis /= np.linalg.norm(axis)
    a = np.radians(degrees)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(a) * k + (1 - np.cos(a)) * k @ k


def wavy_surface(n, seed):
    """n points on a smooth, non-symmetric surface (mm), float32."""
    rng = np.random.default_rng(seed)
    uv = rng.uniform(-50, 50, size=(n, 2))
    z = 5 * np.sin(uv[:, 0] / 15) * np.cos(uv[:, 1] / 20) + 0.002 * uv[:, 0] ** 2
    return np.column_stack([uv, z]).astype(np.float32)


@pytest.fixture(scope="session")
def scans():
    """A target and the same surface moved by 3 degrees and a few mm, with noise: (source, target)."""
    target = wavy_surface(3000, seed=1)
    rng = np.random.default_rng(2)
    moved = target.astype(np.float64) @ rotation(3, [1, 2, 3]).T + [1.5, -0.8, 0.6]
    source = (moved + rng.normal(0, 0.02, moved.shape)).astype(np.float32)
    return source, target


class Reference:
    """The same C++ calls on the same float32 data, printed exactly."""

    def __init__(self, program, folder):
        self.program = program
        self.folder = folder
        self.files = 0

    def raw(self, array, dtype):
        self.files += 1
        path = os.path.join(self.folder, f"input{self.files}.raw")
        np.ascontiguousarray(array, dtype=dtype).tofile(path)
        return path

    def run(self, *args):
        out = subprocess.run([self.program, *map(str, args)], check=True, capture_output=True,
                             text=True).stdout
        return [line.split(" ") for line in out.splitlines()]


def hex_floats(words):
    return np.array([float.fromhex(w) for w in words])


def assert_result_equals(got, ref):
    """Every field the module gives, against the C++ reference's print, exactly."""
    np.testing.assert_array_equal(got.transform.ravel(), hex_floats(ref["transform"]).astype(np.float32))
    np.testing.assert_array_equal(got.matrix.ravel(), hex_floats(ref["matrix"]))
    assert orvalign.stop_name(got.stop) == ref["stop"][0]
    assert got.iterations == int(ref["iterations"][0])
    # NaN, where a value was never measured, equals NaN here.
    np.testing.assert_array_equal(
        [got.rms, got.fitness, got.target_spacing, got.inlier_distance, got.inlier_step],
        hex_floats([ref[k][0] for k in ("rms", "fitness", "spacing", "inlier-distance", "inlier-step")]))
    assert got.correspondences == int(ref["correspondences"][0])
    assert got.accepted == (ref["accepted"] == ["1"])
    assert [orvalign.concern_name(c) for c in got.concerns] == ref["concerns"]
    assert got.unconstrained_motions == int(ref["unconstrained"][0])
    np.testing.assert_array_equal(got.covariance.ravel(), hex_floats(ref["covariance"]))
    np.testing.assert_array_equal(got.covariance_centre, hex_floats(ref["centre"]))
    np.testing.assert_array_equal(got.sigma_degrees, hex_floats(ref["sigma-degrees"]))
    np.testing.assert_array_equal(got.sigma_translation, hex_floats(ref["sigma-translation"]))
    np.testing.assert_array_equal(got.residuals, hex_floats(ref["residuals"]).astype(np.float32))
    np.testing.assert_array_equal(got.moved_source.ravel(), hex_floats(ref["moved"]).astype(np.float32))
    assert len(got.warnings) == int(ref["warnings"][0])


@pytest.fixture()
def reference(tmp_path):
    program = os.environ.get("ORVALIGN_REFERENCE")
    if not program:
        pytest.fail("ORVALIGN_REFERENCE names the C++ reference program (set by ctest)")
    return Reference(program, str(tmp_path))
