#include "ReadContext.h"

#include <algorithm>

namespace partfile
{
namespace
{
constexpr auto reportInterval = std::chrono::milliseconds(50);

std::string cut(std::string_view text, std::size_t limit)
{
  std::string out;
  out.reserve(std::min(text.size(), limit + 3));
  for (std::size_t i = 0; i < text.size() && i < limit; ++i)
  {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
  }
  if (text.size() > limit)
  {
    out += "...";
  }
  return out;
}
// A path is the caller's, but it may come from a file dialog or a directory listing.
std::string printable(const std::string& path) { return cut(path, 240); }
} // namespace

std::string excerpt(std::string_view text) { return cut(text, 80); }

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
  // The clock is read every 256 calls: a loop may call this once per line.
  if (!settings.progress || (++calls & 255u) != 1u)
  {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - lastReport < reportInterval || total == 0)
  {
    return;
  }
  lastReport = now;
  const double fraction = std::min(1.0, double(done) / double(total));
  if (fraction > lastFraction)
  {
    lastFraction = fraction;
    settings.progress(fraction);
  }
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
