/*
 * Turns the demo's command line into options or one error text. parseDemoOptions walks the
 * arguments once and returns at the first mistake. The mesh file is examined through
 * meshFileProblem only after the whole line has been read, so a wrong option is reported before an
 * unreadable file.
 */
#include "DemoOptions.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace
{

// Smaller pictures leave no room for the scene; larger ones exceed what GL drivers allocate.
constexpr int minSide = 64;
constexpr int maxSide = 8192;

// Writes `size` only on success; a refused text leaves the caller's value alone.
bool parseSize(const QString& text, QSize* size)
{
  // Five digits at most keep toInt from overflowing. 1200x600 passes, 63x600 falls below minSide
  // and 9000x600 exceeds maxSide.
  static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch())
  {
    return false;
  }
  const int w = match.captured(1).toInt();
  const int h = match.captured(2).toInt();
  if (w < minSide || h < minSide || w > maxSide || h > maxSide)
  {
    return false;
  }
  *size = QSize(w, h);
  return true;
}

} // namespace

QString meshFileProblem(const QString& path)
{
  const QFileInfo info(path);
  const QString suffix = info.suffix().toLower();
  if (suffix != QLatin1String("obj") && suffix != QLatin1String("off") &&
      suffix != QLatin1String("stl"))
  {
    return QStringLiteral("%1: not an OBJ, OFF or STL file").arg(path);
  }
  if (!info.exists())
  {
    return QStringLiteral("%1: no such file").arg(path);
  }
  if (!info.isFile())
  {
    return QStringLiteral("%1: not a file").arg(path);
  }
  // The viewer reports nothing about a failed read, so the demo finds out before it asks.
  QFile file(path);
  // Opened only as a test; the QFile closes itself when the function returns.
  if (!file.open(QIODevice::ReadOnly))
  {
    return QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
  }
  return {};
}

QString demoUsage()
{
  return QStringLiteral("usage: scenovis-demo [MESH_FILE] [--screenshot FILE.png] [--size WxH]");
}

ParsedOptions parseDemoOptions(const QStringList& arguments)
{
  ParsedOptions parsed;
  DemoOptions& options = parsed.options;

  for (int i = 0; i < arguments.size(); ++i)
  {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
    {
      // Nothing after --help is looked at, and a mesh file named before it is not checked.
      options.help = true;
      return parsed;
    }
    if (argument == QLatin1String("--screenshot") || argument == QLatin1String("--size"))
    {
      if (i + 1 >= arguments.size())
      {
        parsed.error = QStringLiteral("%1 needs a value").arg(argument);
        return parsed;
      }
      // Stepping i takes the value out of the loop, so a value that begins with a dash is not read
      // as an option.
      const QString& value = arguments[++i];
      if (argument == QLatin1String("--size"))
      {
        if (!parseSize(value, &options.size))
        {
          parsed.error = QStringLiteral("--size %1: expected WxH with each side from %2 to %3")
                             .arg(value)
                             .arg(minSide)
                             .arg(maxSide);
          return parsed;
        }
      }
      else if (QFileInfo(value).suffix().toLower() != QLatin1String("png"))
      {
        parsed.error = QStringLiteral("--screenshot %1: the file name must end in .png").arg(value);
        return parsed;
      }
      else
      {
        options.screenshotFile = value;
      }
      continue;
    }
    // A lone dash is no option: it falls through and counts as a mesh file name.
    if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
    {
      parsed.error = QStringLiteral("unknown option %1").arg(argument);
      return parsed;
    }
    if (!options.meshFile.isEmpty())
    {
      parsed.error =
          QStringLiteral("more than one mesh file: %1 and %2").arg(options.meshFile, argument);
      return parsed;
    }
    options.meshFile = argument;
  }

  if (!options.meshFile.isEmpty())
  {
    parsed.error = meshFileProblem(options.meshFile);
  }
  return parsed;
}
