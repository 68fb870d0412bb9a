#pragma once

// `orvalign inspect --csv`: the measurement of every scan point as one line of a table, for a
// spreadsheet or a colour map in another program.

#include <Orvalign/Deviation.h>

#include <array>
#include <cstddef>
#include <ostream>

/// The header line of the table, with its line feed.
extern const char* const deviationCsvHeader;

/// Writes the header and one line per scan point, in the scan's order: its index, x, y, z (the
/// scan point moved by `transform`, the rows of [R | t], into the model's coordinates; an
/// invalid point's coordinates as read), the signed distance, the closest point on the surface,
/// the triangle's index and the status word (pointStatusName). Distance, closest point and
/// triangle are empty unless the status is "measured". Numbers are the shortest text that reads
/// back to the same value. `measurement` holds `count` points, one per scan point of `xyz`.
void writeDeviationCsv(std::ostream& out, const float* xyz, std::size_t count,
                       const std::array<float, 12>& transform,
                       const orvalign::Measurement& measurement);
