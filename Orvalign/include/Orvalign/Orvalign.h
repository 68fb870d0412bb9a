#pragma once

#include <Orvalign/OrvalignExport.h>

#include <vector>

// The original entry, kept bit-identical to bare PCL ICP. For scans of different lengths, a
// start pose, outlier rejection, progress, cancellation or a report of the result's quality,
// use orvalign::align in <Orvalign/Registration.h>; its invalid-point rule is this one.

/// Aligns `src` onto `tgt` by rigid iterative closest point, starting from the identity, and
/// writes the 3 x 4 row-major [R | t] (target ~ R * source + t) into `out[0..11]`.
///
/// Each inner vector is one point (x, y, z; further elements are ignored). Both lists must have
/// the same number of points. A point with a non-finite coordinate, or one beyond +-1e15, is an
/// invalid measurement and takes no part in the registration.
///
/// `maxIterations` is the ICP iteration limit. A limit of 0 or below is not rejected: PCL's ICP
/// runs an iteration before its convergence test compares the count with the limit, so exactly
/// one iteration runs and the result is that of a limit of 1.
///
/// Returns false, leaving `out` untouched, when the lists differ in length, an inner vector has
/// fewer than three floats, or `out` is null; and when the registration cannot complete: memory
/// runs out (no std::bad_alloc leaves the call), or an iteration's estimate is not finite (where
/// bare PCL would hand NaN to its k-d tree and abort). True means the registration ran; it does
/// not mean that it converged. The result is bit for bit that of PCL's IterativeClosestPoint with
/// its defaults; the nearest-neighbour search behind it is an exact search faster than PCL's k-d
/// tree, which still answers the queries that tie.
///
/// Reentrant: it keeps no state between calls and only reads the two lists, so any thread may
/// call it, several at once, while no other thread changes those lists or `out`. It needs no GUI
/// thread: a host may run it on a worker thread and keep its UI responsive. This overload runs
/// on the calling thread alone.
ORVALIGN_EXPORT bool pcTransformation(std::vector<std::vector<float>>& src,
                                      std::vector<std::vector<float>>& tgt, float* const out,
                                      int maxIterations);

/// The same registration with the nearest-neighbour search, and the other per-point steps of
/// each iteration (moving the source, gathering the pairs), spread over `threads` workers (0: one
/// per core this process may run on; negative: one). Requests beyond the cores this
/// process may use (its CPU affinity) are capped there, so INT_MAX is safe. If the system
/// cannot start a worker, its share runs on the calling thread. Its result is bit-identical to
/// the four-argument function's; inputs below 5000 points run serially. No thread outlives the
/// call. Reentrant like the four-argument function.
ORVALIGN_EXPORT bool pcTransformation(std::vector<std::vector<float>>& src,
                                      std::vector<std::vector<float>>& tgt, float* const out,
                                      int maxIterations, int threads);
