#pragma once

#include <Message_ProgressIndicator.hxx>

#include <chrono>
#include <thread>

namespace partfile
{
class ReadContext;

/// OpenCASCADE's progress indicator for one CAD read: its position, mapped onto [from, 1] of the
/// read, goes to the context's progress callback at most every 50 ms and only from the reading
/// thread (the parallel mesher moves the position from its workers too); UserBreak() is the
/// context's cancel flag, which OpenCASCADE's transfer and mesher poll.
class CadProgress : public Message_ProgressIndicator
{
public:
  /// `from`: the fraction of the read already reported (the bytes read before OpenCASCADE runs).
  CadProgress(ReadContext& context, double from);

  Standard_Boolean UserBreak() override;
  void Show(const Message_ProgressScope& scope, const Standard_Boolean force) override;

  /// True once the callback has been called by this indicator.
  bool reported() const { return reports > 0; }

private:
  ReadContext& context;
  double from;
  double last;
  unsigned reports = 0;
  std::thread::id reader;
  std::chrono::steady_clock::time_point lastReport;
};
} // namespace partfile
