#include "ReadContext.h"

#include "TextScanning.h"

#include <algorithm>

namespace partfile
{
namespace
{
constexpr auto reportInterval = std::chrono::milliseconds(50);

// A path is the caller's, but it may come from a file dialog or a directory listing.
std::string printable(const std::string& path)
{
  return excerpt(path, 240);
}
} // namespace

ReadContext::ReadContext(const std::string& path, const ReadOptions& options)
    : file(path), settings(options), lastReport(std::chrono::steady_clock::now())
{
}

bool ReadContext::cancelled() const
{
  return settings.cancel && settings.cancel->load(std::memory_order_relaxed);
}

void ReadContext::checkCancel() const
{
  if (cancelled())
  {
    throw ReadFailure(cancelledMessage());
  }
}

void ReadContext::step(std::uint64_t done, std::uint64_t total)
{
  checkCancel();
  // The clock is read every 256 calls, as a loop may call this once per line, or once 1 MiB of
  // work has passed since the last reading, for loops that call it once per block.
  if (!settings.progress)
  {
    return;
  }
  if ((++calls & 255u) != 1u && done < checkedAt + (std::uint64_t(1) << 20))
  {
    return;
  }
  checkedAt = done;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastReport < reportInterval || total == 0)
  {
    return;
  }
  lastReport = now;
  const double fraction =
      phaseFrom + (phaseTo - phaseFrom) * std::min(1.0, double(done) / double(total));
  if (fraction > lastFraction)
  {
    lastFraction = fraction;
    settings.progress(fraction);
  }
}

void ReadContext::phase(double from, double to)
{
  phaseFrom = from;
  phaseTo = to;
  checkedAt = 0;
}

void ReadContext::finish()
{
  if (settings.progress)
  {
    settings.progress(1.0);
  }
}

std::string ReadContext::message(const std::string& what, std::uint64_t line) const
{
  std::string text = "File " + printable(file);
  if (line)
  {
    text += ", line " + std::to_string(line);
  }
  text += ": " + what;
  if (text.back() != '.')
  {
    text += '.';
  }
  return text;
}

std::string ReadContext::cancelledMessage() const
{
  return "File " + printable(file) + ": cancelled.";
}
} // namespace partfile
