/*
 * Maps option names to actions and walks the argument list, with number readers that refuse bad
 * text in uniform words. A caller registers its options first and then calls parse, which runs the
 * actions as it goes. Settings therefore change during parsing, and a UsageError can leave earlier
 * ones already applied.
 */
#include "OptionParser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

void OptionParser::flag(const std::string& name, std::function<void()> set)
{
  options.push_back({name, std::move(set), {}});
}

void OptionParser::value(const std::string& name, std::function<void(const std::string&)> read)
{
  options.push_back({name, {}, std::move(read)});
}

std::vector<std::string> OptionParser::parse(int argc, char** argv) const
{
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-')
    {
      positional.push_back(arg);
      continue;
    }
    const Option* option = nullptr;
    for (const Option& o : options)
    {
      // The search does not stop at a match, so if a name is registered twice the later
      // registration counts.
      option = o.name == arg ? &o : option;
    }
    if (!option)
    {
      throw UsageError("unknown option '" + arg + "'");
    }
    if (option->set)
    {
      option->set();
      continue;
    }
    // The next argument is taken as the value whatever it looks like, so "--lower -0.1" works
    // although -0.1 starts with a dash.
    if (++i >= argc)
    {
      throw UsageError(arg + " needs a value");
    }
    option->read(argv[i]);
  }
  return positional;
}

bool helpRequested(int argc, char** argv)
{
  for (int i = 1; i < argc; ++i)
  {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h")
    {
      return true;
    }
  }
  return false;
}

double parseNumber(const std::string& option, const std::string& text)
{
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0')
  {
    throw UsageError(option + " needs a number, got '" + text + "'");
  }
  // strtod reports ERANGE for an underflow too: the subnormal (or zero) it returns is finite, the
  // nearest double to the text, and taken as it is.
  if (std::isnan(value) || std::isinf(value))
  {
    // Tells 1e999, which overflows and sets ERANGE, from a literal "inf", which does not.
    const bool overflow = errno == ERANGE;
    throw UsageError(option + " needs a finite number, got '" + text + "'" +
                     (overflow ? " (beyond the range of a double)" : ""));
  }
  return value;
}

int parseCount(const std::string& option, const std::string& text)
{
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // ERANGE needs its own test: where long has 32 bits, strtol clamps an overflow to INT_MAX, which
  // the last comparison would accept.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < 0 ||
      value > std::numeric_limits<int>::max())
  {
    throw UsageError(option + " needs a non-negative integer, got '" + text + "'");
  }
  return static_cast<int>(value);
}

// The actions keep references to options and initial, so both must stay alive until the parser has
// run.
void addRegistrationOptions(OptionParser& parser, orvalign::Options& options, std::string& initial)
{
  parser.value("--iterations", [&](const std::string& v)
               { options.maxIterations = parseCount("--iterations", v); });
  parser.value("--threads",
               [&](const std::string& v) { options.threads = parseCount("--threads", v); });
  parser.value("--initial", [&](const std::string& v) { initial = v; });
  parser.value("--max-distance",
               [&](const std::string& v)
               {
                 const double d = parseNumber("--max-distance", v);
                 if (!(d > 0))
                 {
                   throw UsageError("--max-distance needs a positive distance, got '" + v + "'");
                 }
                 options.maxCorrespondenceDistance = d;
               });
  parser.value("--overlap",
               [&](const std::string& v)
               {
                 if (v == "auto")
                 {
                   // 0 stands for "estimate it". The numeric form below refuses 0, so the two
                   // cannot be confused.
                   options.overlap = 0;
                   return;
                 }
                 const double f = parseNumber("--overlap", v);
                 if (!(f > 0 && f <= 1))
                 {
                   throw UsageError("--overlap needs a fraction in (0, 1] or 'auto', got '" + v +
                                    "'");
                 }
                 options.overlap = f;
               });
}
