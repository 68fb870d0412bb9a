#pragma once

// The command line of the orvalign tool and of its subcommands: one parser, so that an option
// both take (--threads, --overlap, ...) is read, checked and refused with the same words.

#include <Orvalign/Registration.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

/// A command line that cannot be used; the message names the option. The caller prints it with
/// the usage text and exits with status 2.
struct UsageError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

/// The options of one command, each with what it does to the caller's settings. Arguments that
/// do not start with '-' (or are "-" alone) are positional and returned in order.
class OptionParser
{
public:
  /// An option without a value: `set` runs when it is given.
  void flag(const std::string& name, std::function<void()> set);
  /// An option followed by a value: `read` gets the value's text and throws UsageError when it
  /// will not do.
  void value(const std::string& name, std::function<void(const std::string&)> read);
  /// Reads argv[1] to argv[argc - 1]: runs each option's action in the order given, and returns
  /// the positional arguments. Throws UsageError on an unknown option or a missing value.
  std::vector<std::string> parse(int argc, char** argv) const;

private:
  struct Option
  {
    std::string name;
    std::function<void()> set;                    // a flag
    std::function<void(const std::string&)> read; // an option with a value
  };
  std::vector<Option> options;
};

/// True when any argument after argv[0] is --help or -h: the usage text is printed and nothing
/// else is checked.
bool helpRequested(int argc, char** argv);

/// A finite number; "inf", "nan", overflow and trailing text are refused. An underflow reads as
/// the subnormal or zero strtod returns.
double parseNumber(const std::string& option, const std::string& text);
/// An integer in [0, INT_MAX].
int parseCount(const std::string& option, const std::string& text);

/// The registration options the tool and `inspect` share, written into `options` and `initial`:
/// --iterations N, --threads N, --initial FILE, --max-distance D (> 0), --overlap F|auto.
void addRegistrationOptions(OptionParser& parser, orvalign::Options& options, std::string& initial);
