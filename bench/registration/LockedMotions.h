#pragma once

// The locked-motion tables of registration_bench: every Options::freedom mode, point-to-point
// and point-to-plane, solved within its motions beside the unconstrained solve with the locked
// components zeroed afterwards.

namespace orvalign::bench
{

/// Prints both tables to stdout. `points`: the target's size; the scan has half as many.
void printLockedMotionTables(int points);

} // namespace orvalign::bench
