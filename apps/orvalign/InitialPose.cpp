#include "InitialPose.h"

#include <Partfile/Partfile.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

std::array<float, 12> parseInitialPose(const std::string& text, const std::string& name)
{
  std::array<float, 12> rows{};
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size())
  {
    const char c = text[i];
    if (c == '#')
    {
      const std::size_t end = text.find('\n', i);
      i = end == std::string::npos ? text.size() : end + 1;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',')
    {
      ++i;
      continue;
    }
    // One token up to the next separator, parsed whole so that "1x" is refused.
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' &&
           text[end] != '\r' && text[end] != ',' && text[end] != '#')
    {
      ++end;
    }
    const std::string token = text.substr(i, end - i);
    char* stop = nullptr;
    errno = 0;
    const float value = std::strtof(token.c_str(), &stop);
    // The token goes into the message as the point readers quote file bytes: cut short, with
    // control bytes (a terminal's escape sequences) replaced.
    if (stop != token.c_str() + token.size())
    {
      throw InitialPoseError(name + ": '" + partfile::excerpt(token) + "' is not a number");
    }
    // ERANGE also marks an underflow, whose result (a subnormal, or zero) is finite and the
    // nearest float: only an overflow or a NaN or infinity written out is refused.
    if (std::isinf(value) && errno == ERANGE)
    {
      throw InitialPoseError(name + ": '" + partfile::excerpt(token) +
                             "' is beyond the range of a float");
    }
    if (!std::isfinite(value))
    {
      throw InitialPoseError(name + ": '" + partfile::excerpt(token) + "' is not a finite number");
    }
    if (count == rows.size())
    {
      throw InitialPoseError(name + ": more than 12 numbers");
    }
    rows[count++] = value;
    i = end;
  }
  if (count != rows.size())
  {
    throw InitialPoseError(name + ": expected 12 numbers (the rows of [R | t]), found " +
                           std::to_string(count));
  }
  return rows;
}

std::array<float, 12> readInitialPose(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    throw InitialPoseError("cannot open '" + path + "'");
  }
  std::string text(maxInitialPoseBytes + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  if (in.bad())
  {
    throw InitialPoseError("error while reading '" + path + "'");
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > maxInitialPoseBytes)
  {
    throw InitialPoseError(path + ": longer than " + std::to_string(maxInitialPoseBytes) +
                           " bytes; expected 12 numbers");
  }
  return parseInitialPose(text, path);
}
