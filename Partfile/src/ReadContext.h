#pragma once

#include <Partfile/Partfile.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace partfile
{
/// What is wrong with a file's bytes, without the file's name. `line` is the 1-based line for
/// text, 0 when the fault is not on one line. Readers throw it; the dispatcher turns it into the
/// one message of the read (ReadContext::message).
struct FormatError : std::runtime_error
{
  explicit FormatError(const std::string& what, std::uint64_t line = 0)
      : std::runtime_error(what), line(line)
  {
  }
  std::uint64_t line;
};

/// A failure whose message is complete already (it names the file): cancel, read errors.
struct ReadFailure : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

/// One read: the path, the caller's options, progress and cancel. Readers call step() once per
/// line or per 64 KiB of work at most; it is cheap (an atomic load, and a clock read every 256
/// calls).
class ReadContext
{
public:
  ReadContext(const std::string& path, const ReadOptions& options);

  const std::string& path() const { return file; }
  const ReadOptions& options() const { return settings; }

  /// Reports `done` of `total` units (bytes, usually) to the progress callback at most every
  /// 50 ms, and throws ReadFailure("... cancelled") once the cancel flag is set.
  void step(std::uint64_t done, std::uint64_t total);
  /// Maps the fractions of the step() calls that follow onto [from, to] of the whole read, for a
  /// reader that reads its file first and parses it next: each phase counts from 0 to its total.
  void phase(double from, double to);
  /// Throws ReadFailure when the cancel flag is set.
  void checkCancel() const;
  bool cancelled() const;
  /// Reports the end of a successful read (fraction 1).
  void finish();

  /// The message of a failure: "File <path>: <what>." or "File <path>, line <n>: <what>.", the
  /// path cut to a printable excerpt. The one message builder of the library; readers quote
  /// bytes of a file in `what` through excerpt() only.
  std::string message(const std::string& what, std::uint64_t line = 0) const;
  /// The message of a cancelled read.
  std::string cancelledMessage() const;

private:
  std::string file;
  const ReadOptions& settings;
  std::chrono::steady_clock::time_point lastReport;
  double lastFraction = 0;
  unsigned calls = 0;
  std::uint64_t checkedAt = 0; // `done` at the last clock reading
  double phaseFrom = 0, phaseTo = 1;
};
} // namespace partfile
