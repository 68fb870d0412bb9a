/*
 * Turns the window's completion callback into a blocking call by spinning a local event loop with
 * a time limit.
 */
#include "WindowRun.h"

#include <QEventLoop>
#include <QTimer>

WindowResult runUntilFinished(InspectWindow& window, const std::function<void()>& start,
                              double seconds)
{
  WindowResult result;
  QEventLoop loop;
  window.onFinished = [&](int status, const QString& error)
  {
    if (!result.finished)
    {
      result = {true, status, error};
      loop.quit();
    }
  };
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  // Queued, so that a finish reported from within start still finds the loop running to quit.
  QTimer::singleShot(0, &loop, start);
  loop.exec();
  // The callback refers to locals of this function and must not outlive them.
  window.onFinished = nullptr;
  return result;
}

QString sampleFile(const char* name)
{
  return QStringLiteral(SAMPLE_DATA "/") + QLatin1String(name);
}

void settle(int milliseconds)
{
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}
