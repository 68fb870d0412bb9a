"""The deviation histogram and the JSON forms as a Python host reads them: numpy's own
histogram, the band's statistics, refusals as the C++ API's errors, and JSON that json reads."""
import json

import numpy as np
import pytest

import orvalign


@pytest.fixture(scope="module")
def measurement():
    """A unit sheet z = 0 measured at points above and below it, some beyond reach."""
    vertices = np.array([[-10, -10, 0], [10, -10, 0], [10, 10, 0], [-10, 10, 0]], np.float32)
    surface = orvalign.Surface(vertices, [[0, 1, 2], [0, 2, 3]])
    rng = np.random.default_rng(4)
    points = np.column_stack([rng.uniform(-9, 9, (500, 2)), rng.normal(0, 0.3, 500)])
    points[:5, 2] = 50  # beyond max_distance
    return surface.measure(points.astype(np.float32), max_distance=5)


def test_histogram_counts_as_numpy_does(measurement):
    measured = measurement.distance[measurement.status == int(orvalign.PointStatus.Measured)]
    assert len(measured) == measurement.measured == 495
    assert (measurement.triangle[:5] == orvalign.NO_TRIANGLE).all()
    counts, edges = np.histogram(measured, bins=9)
    h = orvalign.deviation_histogram(measurement, 9)
    np.testing.assert_array_equal(h.counts, counts)
    np.testing.assert_allclose(h.edges, edges, rtol=0, atol=1e-12)
    assert (h.below, h.above, h.count) == (0, 0, 495)
    edges = [-0.4, -0.1, 0, 0.05, 0.5]
    np.testing.assert_array_equal(orvalign.deviation_histogram(measurement, edges).counts,
                                  np.histogram(measured[(measured >= -0.4) & (measured <= 0.5)],
                                               bins=edges)[0])


def test_band_histogram_adds_up_to_the_band_statistics(measurement):
    stats = orvalign.deviation_stats(measurement, -0.25, 0.3)
    h = orvalign.deviation_histogram(measurement, -0.25, 0.3, 11)
    assert (h.edges[0], h.edges[-1], len(h.counts)) == (-0.25, 0.3, 11)
    assert (h.below, h.above, int(h.counts.sum())) == (stats.below, stats.above, stats.inside)
    assert not h.edges.flags.writeable and not h.counts.flags.writeable


@pytest.mark.parametrize("args,message", [
    (([1.0],), "edges"),
    (([0, 0.1, 0.1],), "edges"),
    (([0, np.nan, 1],), "edges"),
    ((0,), "bins"),
    ((0.5, -0.5, 4), ""),
    ((-0.5, 0.5, 0), "bins"),
])
def test_bad_edges_or_bins_are_the_histogram_error(measurement, args, message):
    h = orvalign.deviation_histogram(measurement, *args)
    assert h.error and message in h.error
    assert len(h.counts) == 0 and h.count == 0
    assert json.loads(orvalign.to_json(h))["error"] == h.error


def test_bins_must_be_an_integer(measurement):
    with pytest.raises(TypeError):
        orvalign.deviation_histogram(measurement, 2.5)
    with pytest.raises(TypeError):
        orvalign.deviation_histogram(measurement, -3)


def test_json_reads_back_to_the_same_numbers(measurement):
    stats = orvalign.deviation_stats(measurement, -0.25, 0.3, [5, 50, 99.9])
    parsed = json.loads(orvalign.to_json(stats))
    assert (parsed["count"], parsed["inside"], parsed["min"], parsed["rms"]) == \
        (stats.count, stats.inside, stats.min, stats.rms)
    assert parsed["percentiles"] == dict(zip(["5", "50", "99.9"], stats.percentile_values))
    h = orvalign.deviation_histogram(measurement, 6)
    parsed = json.loads(orvalign.to_json(h))
    assert parsed["counts"] == h.counts.tolist() and parsed["edges"] == h.edges.tolist()
    # An empty measurement: NaN statistics are null, not a token json refuses.
    empty = orvalign.Surface(np.eye(3, dtype=np.float32), [[0, 1, 2]]).measure(np.zeros((0, 3), np.float32))
    parsed = json.loads(orvalign.to_json(orvalign.deviation_stats(empty, -1, 1)))
    assert parsed["count"] == 0 and parsed["min"] is None and parsed["mean"] is None
