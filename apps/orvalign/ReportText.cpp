/*
 * Turns numbers, texts and criteria into the fragments a report is put together from. jsonTriple
 * goes through jsonNumber, so a coordinate that is not finite becomes null there as well.
 */
#include "ReportText.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

std::string jsonNumber(double value)
{
  if (!std::isfinite(value))
  {
    return "null";
  }
  std::ostringstream out;
  // Enough digits to read back as the same double: 0.1 prints as 0.10000000000000001.
  out << std::setprecision(std::numeric_limits<double>::max_digits10) << value;
  return out.str();
}

std::string jsonString(const std::string& text)
{
  std::string out = "\"";
  for (char c : text)
  {
    if (c == '"' || c == '\\')
    {
      out += '\\';
    }
    // Without the cast, UTF-8 bytes, negative where char is signed, would be dropped.
    if (static_cast<unsigned char>(c) >= 0x20)
    {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonTriple(const std::array<double, 3>& v)
{
  return "[" + jsonNumber(v[0]) + ", " + jsonNumber(v[1]) + ", " + jsonNumber(v[2]) + "]";
}

const char* criterionName(orvalign::Criterion criterion)
{
  switch (criterion)
  {
  case orvalign::Criterion::Transformation:
    return "transformation";
  case orvalign::Criterion::AbsoluteMse:
    return "absolute-mse";
  case orvalign::Criterion::RelativeMse:
    return "relative-mse";
  case orvalign::Criterion::None:
    break;
  }
  return "none";
}
