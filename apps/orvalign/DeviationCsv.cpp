/*
 * Turns a measurement into a comma-separated table. Each point's fields are appended to one reused
 * string through put, and the finished line goes to the stream in one piece, so the stream's own
 * number formatting does not touch the values. Stream errors are left for the caller to check.
 */
#include "DeviationCsv.h"

#include <Orvalign/Registration.h>

#include <charconv>
#include <string>

const char* const deviationCsvHeader =
    "point,x,y,z,distance,closest_x,closest_y,closest_z,triangle,status\n";

namespace
{

// to_chars: the shortest exact text, whatever the locale says a decimal point is.
template <typename T> void put(std::string& line, T value)
{
  // Room for the longest value: 20 digits for a 64-bit index, 24 characters for a double such as
  // -2.2250738585072014e-308.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value);
  line.append(text, end.ptr);
}

} // namespace

void writeDeviationCsv(std::ostream& out, const float* xyz, std::size_t count,
                       const std::array<float, 12>& transform,
                       const orvalign::Measurement& measurement)
{
  out << deviationCsvHeader;
  std::string line;
  for (std::size_t i = 0; i < count && i < measurement.points.size(); ++i)
  {
    const float* p = xyz + 3 * i;
    const orvalign::PointDeviation& d = measurement.points[i];
    line.clear();
    put(line, i);
    for (int row = 0; row < 3; ++row)
    {
      line += ',';
      if (orvalign::isValidPoint(p[0], p[1], p[2]))
      {
        // In double, then rounded to float: the precision of the points the library measures.
        const float* r = &transform[4 * row];
        put(line,
            float(double(r[0]) * p[0] + double(r[1]) * p[1] + double(r[2]) * p[2] + double(r[3])));
      }
      else
      {
        put(line, p[row]);
      }
    }
    line += ',';
    if (d.status == orvalign::PointStatus::Measured)
    {
      put(line, d.distance);
      for (const double c : d.closest)
      {
        line += ',';
        put(line, c);
      }
      line += ',';
      put(line, d.triangle);
    }
    else
    {
      // The four commas separate five empty fields, distance to triangle, so the line keeps the
      // header's ten columns.
      line += ",,,,";
    }
    line += ',';
    line += orvalign::pointStatusName(d.status);
    line += '\n';
    out << line;
  }
}
