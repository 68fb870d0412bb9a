/*
 * Turns the argument list into an InspectOptions and refuses combinations that cannot run. One
 * pass walks the arguments, with two lambdas that fetch an option's value and advance the index.
 * The checks across options follow once everything has been read, so the order on the command line
 * does not matter to them. The first problem found stays in `error` and the later checks are
 * skipped, so a caller has to look at `error` before it uses the options.
 */
#include "InspectOptions.h"

#include "Inspection.h"

#include <cmath>

// The defaults quoted in this text are literals. They have to be changed together with the initial
// values in InspectOptions, or the help and the behaviour drift apart.
QString inspectUsage()
{
  return QStringLiteral(
      "usage: scenovis-inspect [MODEL SCAN | --session FILE] [--initial FILE] [--lower L]\n"
      "                        [--upper U] [--motions M] [--report FILE.html [--quit]]\n"
      "                        [--screenshot FILE.png]\n"
      "Aligns a scan onto a CAD model, colours it by its signed deviation (positive outside:\n"
      "material in excess) in tolerance bands and judges it.\n"
      "  MODEL           a mesh file (OFF, STL, PLY, OBJ) or STEP/IGES\n"
      "  SCAN            a point file (PCD, PLY, XYZ)\n"
      "  --initial FILE  start pose: 12 numbers, the rows of [R | t] (default: found by a\n"
      "                  coarse alignment; an ambiguous one is offered to choose from, or in\n"
      "                  batch the best is taken and the report says so)\n"
      "  --session FILE  reopen a saved session: its inputs, pose, tolerance, view, section\n"
      "  --motions M     what the alignment may move: all, translation, about-x, about-y,\n"
      "                  about-z (turns about that axis through the model's centre)\n"
      "  --lower L       lowest allowed deviation, in the inputs' units (default -0.1)\n"
      "  --upper U       highest allowed deviation (default 0.1)\n"
      "  --report FILE   write a self-contained HTML report once the inspection is done, and\n"
      "                  beside it the same as JSON (.json) and the per-point table (.csv)\n"
      "  --screenshot F  show the window, save a picture of it once the inspection is shown,\n"
      "                  then quit with the exit status below\n"
      "  --quit          quit after the report without showing the window; the exit status is\n"
      "                  then 0 within tolerance, 4 out of tolerance, 3 not converged, 2 error");
}

ParsedInspectOptions parseInspectOptions(const QStringList& arguments)
{
  ParsedInspectOptions parsed;
  InspectOptions& o = parsed.options;
  QStringList files;
  for (int i = 0; i < arguments.size(); ++i)
  {
    const QString& arg = arguments[i];
    // Takes the next argument as the value whatever it looks like, so `--lower -0.2` reads -0.2
    // instead of reporting an unknown option. Advancing `i` here keeps the loop from meeting the
    // value again as an argument of its own.
    const auto value = [&](QString& into)
    {
      if (i + 1 >= arguments.size())
      {
        parsed.error = QStringLiteral("%1 needs a value").arg(arg);
        return false;
      }
      into = arguments[++i];
      return true;
    };
    const auto number = [&](double& into)
    {
      QString text;
      if (!value(text))
      {
        return false;
      }
      bool ok = false;
      into = text.toDouble(&ok);
      if (!ok || !std::isfinite(into))
      {
        parsed.error = QStringLiteral("%1 needs a finite number, got '%2'").arg(arg, text);
        return false;
      }
      return true;
    };
    bool ok = true;
    if (arg == QLatin1String("--initial"))
      ok = value(o.initial);
    else if (arg == QLatin1String("--report"))
      ok = value(o.report);
    else if (arg == QLatin1String("--screenshot"))
      ok = value(o.screenshot);
    else if (arg == QLatin1String("--session"))
      ok = value(o.session);
    else if (arg == QLatin1String("--motions"))
    {
      // Only checks the name: the options keep the text, and the converted value is dropped.
      Motions motions;
      ok = value(o.motions);
      if (ok && !motionsFromName(o.motions.toStdString(), motions))
      {
        parsed.error = QStringLiteral("--motions takes all, translation, about-x, about-y or "
                                      "about-z, got '%1'")
                           .arg(o.motions);
        ok = false;
      }
    }
    else if (arg == QLatin1String("--lower"))
      ok = number(o.lower);
    else if (arg == QLatin1String("--upper"))
      ok = number(o.upper);
    else if (arg == QLatin1String("--quit"))
      o.quit = true;
    else if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
      o.help = true;
    else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1)
    {
      parsed.error = QStringLiteral("unknown option '%1'").arg(arg);
      ok = false;
    }
    else
      files << arg;
    if (!ok)
    {
      return parsed;
    }
  }
  // No file at all is accepted, because a session may name the inputs or the user may open them in
  // the window. One or three are refused.
  if (!files.isEmpty() && files.size() != 2)
  {
    parsed.error =
        QStringLiteral("expected MODEL and SCAN, got %1 file argument(s)").arg(files.size());
  }
  else if (files.size() == 2)
  {
    o.model = files[0];
    o.scan = files[1];
  }
  // Equal limits are refused as well: 0.1 and 0.1 leave no band between them.
  if (parsed.error.isEmpty() && o.lower >= o.upper)
  {
    parsed.error = QStringLiteral("--lower must be below --upper");
  }
  if (parsed.error.isEmpty() && !o.session.isEmpty() && !o.model.isEmpty())
  {
    parsed.error = QStringLiteral("--session reopens its own inputs: give it or MODEL and SCAN");
  }
  if (parsed.error.isEmpty() && !o.screenshot.isEmpty() && o.model.isEmpty() && o.session.isEmpty())
  {
    parsed.error = QStringLiteral("--screenshot needs MODEL and SCAN (or --session)");
  }
  if (parsed.error.isEmpty() && o.quit &&
      (o.report.isEmpty() || (o.model.isEmpty() && o.session.isEmpty())))
  {
    parsed.error = QStringLiteral("--quit needs MODEL and SCAN (or --session) and --report");
  }
  return parsed;
}
