"""The Partfile readers: the C++ reader's values in arrays over its own buffers, and its
refusals as ReadError."""
import numpy as np
import pytest

import orvalign
from conftest import hex_floats

OBJ = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0.5\nf 1 2 3\nf 1 3 4\n"
PLY_WITH_NORMALS = """ply
format ascii 1.0
element vertex 2
property float x
property float y
property float z
property float nx
property float ny
property float nz
end_header
1 2 3 0 0 1
4.5 5 6 0 1 0
"""


def test_read_points_equals_cpp(tmp_path, reference):
    path = tmp_path / "scan.xyz"
    path.write_text("# x y z\n1 2 3\n0.1 0.2 0.3\n-7e3 nan 2\n")
    xyz = orvalign.read_points(str(path))
    assert xyz.shape == (3, 3) and xyz.dtype == np.float32 and xyz.flags.c_contiguous
    ref = dict((w[0], w[1:]) for w in reference.run("read-points", path))
    np.testing.assert_array_equal(xyz.ravel(), hex_floats(ref["xyz"]).astype(np.float32))
    # The reader's own buffer, handed over: not a copy that numpy owns.
    assert not xyz.flags.owndata and xyz.base is not None
    xyz[0, 0] = 9  # and the host's to change
    assert xyz[0, 0] == 9


def test_read_points_with_normals(tmp_path):
    path = tmp_path / "scan.ply"
    path.write_text(PLY_WITH_NORMALS)
    xyz, normals = orvalign.read_points(str(path), normals=True)
    np.testing.assert_array_equal(xyz, [[1, 2, 3], [4.5, 5, 6]])
    np.testing.assert_array_equal(normals, [[0, 0, 1], [0, 1, 0]])
    plain = tmp_path / "plain.xyz"
    plain.write_text("1 2 3\n")
    assert orvalign.read_points(str(plain), normals=True)[1] is None


def test_read_mesh_equals_cpp_and_measures(tmp_path, reference):
    path = tmp_path / "part.obj"
    path.write_text(OBJ)
    vertices, triangles = orvalign.read_mesh(str(path))
    assert vertices.dtype == np.float32 and triangles.dtype == np.uint32
    assert vertices.shape == (4, 3) and triangles.shape == (2, 3)
    ref = dict((w[0], w[1:]) for w in reference.run("read-mesh", path))
    np.testing.assert_array_equal(vertices.ravel(), hex_floats(ref["xyz"]).astype(np.float32))
    np.testing.assert_array_equal(triangles.ravel(), [int(i) for i in ref["triangles"]])
    # The readers' arrays go straight into the deviation.
    surface = orvalign.Surface(vertices, triangles)
    assert surface.is_valid and surface.report.boundary_edges == 4


@pytest.mark.parametrize("content,name,call,message", [
    (None, "missing.xyz", orvalign.read_points, "missing.xyz"),
    ("v 0 0 0\nf 1 2 3\n", "bad.obj", orvalign.read_mesh, "bad.obj"),
    ("1 2\n", "two.xyz", orvalign.read_points, "two.xyz"),
    ("solid x\n", "wrong.ply", orvalign.read_points, "wrong.ply"),
])
def test_refused_files_raise_read_error_naming_the_file(tmp_path, content, name, call, message):
    path = tmp_path / name
    if content is not None:
        path.write_text(content)
    with pytest.raises(orvalign.ReadError, match=message) as raised:
        call(str(path))
    assert isinstance(raised.value, OSError)


def test_read_options_reach_the_reader(tmp_path):
    path = tmp_path / "points.txt"
    path.write_text("1 2 3\n")
    assert orvalign.read_points(str(path)).shape == (1, 3)
    with pytest.raises(orvalign.ReadError):
        orvalign.read_points(str(path), format="PLY")
    with pytest.raises(orvalign.ReadError):
        orvalign.read_mesh(str(path), format="NOPE")
