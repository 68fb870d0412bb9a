#include "CadProgress.h"

#include "ReadContext.h"

#include <algorithm>

namespace partfile
{
namespace
{
constexpr auto reportInterval = std::chrono::milliseconds(50);
}

CadProgress::CadProgress(ReadContext& context, double from)
    : context(context), from(from), last(from), reader(std::this_thread::get_id()),
      lastReport(std::chrono::steady_clock::now())
{
}

Standard_Boolean CadProgress::UserBreak()
{
  return context.cancelled();
}

void CadProgress::Show(const Message_ProgressScope&, const Standard_Boolean)
{
  // OpenCASCADE calls Show() under the indicator's own lock, so `last` and `lastReport` need
  // none; the host's callback is promised the reading thread.
  const auto& progress = context.options().progress;
  if (!progress || std::this_thread::get_id() != reader)
  {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - lastReport < reportInterval)
  {
    return;
  }
  // The read's end (fraction 1) is the dispatcher's to report, after the merge.
  const double fraction = std::min(0.99, from + (1.0 - from) * GetPosition());
  if (fraction <= last)
  {
    return;
  }
  lastReport = now;
  last = fraction;
  ++reports;
  progress(fraction);
}
} // namespace partfile
