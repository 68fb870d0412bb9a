#pragma once

#include <QString>

class QObject;

namespace scenovis
{

/// The reason a viewer call failed, kept with the viewer object but outside the class's data
/// members: the exported class keeps the size that hosts built against the earlier header
/// allocate for it. An empty reason records a success. Kept for the calling thread
/// (callingThread()): a thread that asks gets the reason of its own last call.
void setLastError(QObject& viewer, const QString& reason);
QString lastErrorOf(const QObject& viewer);

} // namespace scenovis
