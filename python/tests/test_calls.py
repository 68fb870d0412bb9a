"""The calls as a Python host uses them: defaults, callbacks from the calling thread with the
GIL, exceptions raised in them, and the GIL released during long calls."""
import threading
import time

import numpy as np
import pytest

import orvalign
from conftest import wavy_surface


def test_defaults_mirror_the_cpp_options():
    o = orvalign.Options()
    assert (o.max_iterations, o.threads, o.overlap, o.point_to_plane, o.convergence_tolerance) == \
        (50, 1, 1.0, False, 0.0)
    assert np.isinf(o.max_correspondence_distance) and o.on_iteration is None
    np.testing.assert_array_equal(o.initial_guess, np.eye(3, 4, dtype=np.float32))
    o.initial_guess = np.arange(12)
    np.testing.assert_array_equal(o.initial_guess.ravel(), np.arange(12, dtype=np.float32))


def test_align_recovers_a_known_motion(scans):
    source, target = scans
    r = orvalign.align(source, target, orvalign.Options(point_to_plane=True, convergence_tolerance=1e-6))
    assert r.stop == orvalign.Stop.Converged
    assert r.rms < 0.05 and r.fitness > 0.99 and r.source_points == len(source)
    moved = source @ r.transform[:, :3].T + r.transform[:, 3]
    assert np.abs(moved - target).max() < 0.2


def test_on_iteration_runs_on_the_calling_thread_and_can_cancel(scans):
    seen = []

    def progress(it):
        seen.append((it.index, threading.get_ident()))
        return it.index < 3

    r = orvalign.align(*scans, orvalign.Options(on_iteration=progress, max_iterations=40))
    assert r.stop == orvalign.Stop.Cancelled and r.iterations == 3
    assert seen == [(1, threading.get_ident()), (2, threading.get_ident()), (3, threading.get_ident())]


def test_on_iteration_returning_none_goes_on(scans):
    calls = []
    r = orvalign.align(*scans, orvalign.Options(on_iteration=calls.append, max_iterations=5))
    assert r.stop == orvalign.Stop.IterationLimit and len(calls) == 5


def test_an_exception_in_a_callback_is_raised_by_the_call(scans):
    def fail(it):
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        orvalign.align(*scans, orvalign.Options(on_iteration=fail))
    vertices = wavy_surface(300, seed=5)
    surface = orvalign.Surface(vertices, [[0, 1, 2], [2, 3, 4]])
    with pytest.raises(ZeroDivisionError):
        surface.measure(vertices, on_progress=lambda done, total: 1 / 0)
    # Progress comes after each block of 65536 points.
    many = wavy_surface(150000, seed=6)
    stopped = surface.measure(many, on_progress=lambda done, total: False)
    assert stopped.cancelled and stopped.not_measured == len(many) - 65536


def grid_mesh(n):
    """An n x n vertex grid over [-50, 50]^2, two triangles per cell."""
    u = np.linspace(-50, 50, n, dtype=np.float32)
    x, y = np.meshgrid(u, u)
    vertices = np.column_stack([x.ravel(), y.ravel(), np.zeros(n * n, np.float32)])
    i = np.arange(n - 1)
    corner = (i[None, :] + n * i[:, None]).ravel()
    triangles = np.concatenate([np.column_stack([corner, corner + 1, corner + n + 1]),
                                np.column_stack([corner, corner + n + 1, corner + n])])
    return vertices, triangles


@pytest.mark.parametrize("call", ["align", "align float64", "pcTransformation", "measure",
                                  "align_to_surface", "deviation_histogram"])
def test_long_calls_release_the_gil(call):
    """Another Python thread keeps running during the call: with the GIL held it would stall
    for the whole call."""
    target = wavy_surface(60000, seed=7)
    source = (target + np.float32([0.5, -0.3, 0.2])).astype(np.float32)
    surface = orvalign.Surface(*grid_mesh(300))
    queries = wavy_surface(600000, seed=8)
    if call == "deviation_histogram":
        measured = orvalign.Surface(*grid_mesh(100)).measure(wavy_surface(3_000_000, seed=9))
    run = {
        "align": lambda: orvalign.align(source, target, orvalign.Options(max_iterations=15)),
        "align float64": lambda: orvalign.align(source.astype(np.float64), target.astype(np.float64),
                                                orvalign.Options(max_iterations=15)),
        "align_to_surface": lambda: orvalign.align_to_surface(
            target, surface, orvalign.Options(max_iterations=15)),
        "deviation_histogram": lambda: orvalign.deviation_histogram(measured, np.linspace(-10, 10, 200001)),
        "pcTransformation": lambda: orvalign.pcTransformation(source, target, 15),
        "measure": lambda: surface.measure(queries),
    }[call]
    done = threading.Event()
    elapsed = []

    def worker():
        start = time.perf_counter()
        run()
        elapsed.append(time.perf_counter() - start)
        done.set()

    t = threading.Thread(target=worker)
    ticks, longest, last = 0, 0.0, time.perf_counter()
    t.start()
    while not done.is_set():
        now = time.perf_counter()
        longest, last = max(longest, now - last), now
        ticks += 1
    t.join()
    assert elapsed[0] > 0.1, "the call is too short to tell"
    assert longest < elapsed[0] / 3, f"the main thread stalled {longest:.3f} s of {elapsed[0]:.3f} s"
    assert ticks > 1000
