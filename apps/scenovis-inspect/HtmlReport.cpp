/*
 * Writes an inspection's result as one HTML page that needs no other files, its pictures being
 * embedded as base64 PNG. writeHtmlReport() composes the whole page in a string, section by
 * section, and touches the disk only at the end. Numbers in the table rows and the pose appear
 * twice: at full precision in a data-value attribute for programs, and rounded in the cell for
 * readers. describeInput() supplies the size and hash by which the page identifies an input file.
 */
#include "HtmlReport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>

namespace
{

QString escaped(const QString& text)
{
  return text.toHtmlEscaped();
}

// Seventeen significant digits let a double be read back to exactly the same value. Infinities and
// NaN get fixed spellings, so the attribute is never empty.
QString full(double value)
{
  if (std::isinf(value))
    return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
  return std::isfinite(value) ? QString::number(value, 'g', 17) : QStringLiteral("nan");
}

// NaN and infinities both become a dash here; full() still tells them apart in the attribute. With
// the default decimals, 0.5 reads 0.5000.
QString shown(double value, int decimals = 4)
{
  return std::isfinite(value) ? QString::number(value, 'f', decimals) : QStringLiteral("–");
}

QString dataUri(const QImage& image)
{
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Only the label is escaped: key and text go into the markup as they are, so callers must pass
// strings without special characters. The four strings are filled in by a single arg() call, so a
// percent sign followed by a digit inside one of them is not taken for a place marker.
QString row(const QString& key, const QString& label, double value, const QString& text)
{
  return QStringLiteral("<tr data-key=\"%1\" data-value=\"%2\"><th>%3</th><td>%4</td></tr>\n")
      .arg(key, full(value), escaped(label), text);
}

} // namespace

// Any status other than 0, 3 and 4 reads as an error, so an unexpected code can't pass for a good
// part.
QString statusText(int status)
{
  switch (status)
  {
  case 0:
    return QStringLiteral("PASS: every measured point is within the tolerance");
  case 4:
    return QStringLiteral("FAIL: points outside the tolerance");
  case 3:
    return QStringLiteral("NOT CONVERGED: the alignment did not converge");
  default:
    return QStringLiteral("ERROR: the inspection could not be judged");
  }
}

// Size and hash are set together, and only if the file opens and reads to its end. Otherwise the
// hash stays empty, which inputRow() shows as "(unreadable)".
ReportInput describeInput(const QString& path)
{
  ReportInput input;
  input.path = path;
  QFile file(path);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
  {
    input.bytes = file.size();
    input.sha256 = QString::fromLatin1(hash.result().toHex());
  }
  return input;
}

// The one version number fills both %1 markers. qVersion() gives the Qt library running now, which
// may differ from the one compiled against.
QString reportVersions()
{
  return QStringLiteral("scenovis-inspect %1 (Partfile, Orvalign, Scenovis %1), Qt %2")
      .arg(QStringLiteral(SCENOVIS_INSPECT_VERSION), QLatin1String(qVersion()));
}

namespace
{

// The path can hold any character a file name allows, so it is escaped; role and count are
// inserted as they are.
QString inputRow(const QString& role, const ReportInput& input, const QString& count)
{
  return QStringLiteral("<tr><th>%1</th><td>%2</td><td>%3</td><td>%4 bytes</td><td>SHA-256 "
                        "%5</td></tr>\n")
      .arg(role, escaped(input.path), count, QString::number(input.bytes),
           input.sha256.isEmpty() ? QStringLiteral("(unreadable)") : input.sha256);
}

// A sigma that is not finite is shown as "free" instead of a number. The unit is decoded as UTF-8
// because the degree sign takes more than one byte.
QString sigma(double value, const char* unit)
{
  return std::isfinite(value) ? QString::number(value, 'f', 4) + QString::fromUtf8(unit)
                              : QStringLiteral("free");
}

} // namespace

// The inspection, model and scan that the content points to must be set, as they are dereferenced
// without a check. The error text is assigned only when the result is false.
bool writeHtmlReport(const QString& path, const ReportContent& c, QString& error)
{
  const orvalign::Result& reg = c.inspection->alignment.registration;
  const orvalign::DeviationStats& s = c.stats;
  QString html;
  QTextStream out(&html);
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<title>Inspection of "
      << escaped(QFileInfo(QString::fromStdString(c.scan->path)).fileName())
      << "</title>\n<style>body{font-family:sans-serif;margin:2em;max-width:70em}"
         "table{border-collapse:collapse}th,td{border:1px solid #bbb;padding:.2em .6em;"
         "text-align:left}td{font-family:monospace}.pass{color:#060}.fail{color:#a00}"
         "img{max-width:32%;margin-right:1%}</style></head><body>\n"
      << "<h1>Inspection report</h1>\n<p>Made <span id=\"created\">" << c.created
      << "</span> by <span id=\"versions\">" << escaped(reportVersions()) << "</span>.</p>\n";

  out << "<section id=\"inputs\"><h2>Inputs</h2><table>\n"
      << inputRow(QStringLiteral("Model"), c.modelFile,
                  QStringLiteral("%1 triangles").arg(c.model->mesh.triangleCount()))
      << inputRow(QStringLiteral("Scan"), c.scanFile,
                  QStringLiteral("%1 points").arg(c.scan->points.size()))
      << "</table></section>\n";

  out << "<section id=\"tolerance\"><h2>Tolerance</h2><table>\n"
      << row(QStringLiteral("lower"), QStringLiteral("Lower (mm)"), c.lower, shown(c.lower))
      << row(QStringLiteral("upper"), QStringLiteral("Upper (mm)"), c.upper, shown(c.upper))
      << "</table></section>\n";

  // Every status but 0 gets the "fail" class, so a run that did not converge is styled like one
  // out of tolerance.
  out << "<section id=\"verdict\"><h2>Verdict</h2><p class=\"" << (c.status == 0 ? "pass" : "fail")
      << "\" data-status=\"" << c.status << "\">" << statusText(c.status)
      << "</p>\n<p>Alignment: " << orvalign::stopName(reg.stop) << " after " << reg.iterations
      << " iterations, RMS " << shown(reg.rms, 5) << " mm, fitness " << shown(reg.fitness, 3)
      << ".";
  if (!reg.error.empty())
  {
    out << " " << escaped(QString::fromStdString(reg.error));
  }
  out << "</p>\n";
  const orvalign::Result& check = c.inspection->check;
  out << "<p id=\"pose-verdict\" data-accepted=\"" << (check.accepted ? 1 : 0)
      << "\">Pose: " << escaped(QString::fromStdString(verdictText(*c.inspection))) << ".</p>\n";
  if (!check.freeMotions.empty())
  {
    out << "<p>Free motions: " << escaped(QString::fromStdString(check.freeMotions)) << ".</p>\n";
  }
  const StartPose& start = c.inspection->start;
  out << "<p id=\"start\">Start pose: ";
  if (start.coarse)
  {
    // The chosen index counts from 0 and is shown from 1: index 0 of three candidates reads
    // "candidate 1 of 3". It must be a valid index whenever the start is coarse. How an ambiguity
    // was settled is mentioned only if the search reported one.
    out << "coarse alignment, candidate " << start.chosen + 1 << " of "
        << start.search.candidates.size() << " (score "
        << shown(start.search.candidates[static_cast<std::size_t>(start.chosen)].score, 3) << ")"
        << (start.search.ambiguous ? (start.operatorChose ? ", ambiguous: chosen by the operator"
                                                          : ", ambiguous: the best taken without "
                                                            "asking")
                                   : "");
  }
  else
  {
    out << "given";
  }
  out << "; motions: " << motionsName(c.inspection->motions) << ".</p>\n";
  const std::vector<orvalign::FreeMotion>& free = c.inspection->alignment.freeMotions;
  if (!free.empty())
  {
    out << "<p>The surface leaves " << free.size()
        << " motion(s) free; the pose along them is not determined by the model:</p><ul>\n";
    for (const orvalign::FreeMotion& f : free)
    {
      out << "<li>rotation (" << shown(f.rotation[0], 3) << ", " << shown(f.rotation[1], 3) << ", "
          << shown(f.rotation[2], 3) << "), translation (" << shown(f.translation[0], 3) << ", "
          << shown(f.translation[1], 3) << ", " << shown(f.translation[2], 3) << ")</li>\n";
    }
    out << "</ul>\n";
  }
  out << "</section>\n";

  out << "<section id=\"pose\"><h2>Pose</h2><p>model = R &middot; scan + t, rows of [R | t]:</p>"
         "<table>\n";
  for (int r = 0; r < 3; ++r)
  {
    out << "<tr>";
    for (int k = 0; k < 4; ++k)
    {
      // The transform is stored row by row, four values each: row 1, column 3 is element 7, the y
      // translation, and gets the key "pose7".
      const double v = reg.transform[4 * r + k];
      out << "<td data-key=\"pose" << 4 * r + k << "\" data-value=\"" << full(v) << "\">"
          << shown(v, 6) << "</td>";
    }
    out << "</tr>\n";
  }
  // The centre is printed because the uncertainty of a translation depends on the point the turns
  // are taken about.
  out << "</table>\n<p>Uncertainty (1 sigma), turns about x, y, z through ("
      << shown(check.covarianceCentre[0], 2) << ", " << shown(check.covarianceCentre[1], 2) << ", "
      << shown(check.covarianceCentre[2], 2) << "):</p><table>\n";
  const char* axes[] = {"x", "y", "z"};
  for (int k = 0; k < 3; ++k)
  {
    // For a sigma that is not finite the cell says "free", while the attribute keeps "inf" or
    // "nan".
    out << row(QStringLiteral("sigmaDeg%1").arg(QLatin1String(axes[k])),
               QStringLiteral("Rotation about %1").arg(QLatin1String(axes[k])),
               check.sigmaDegrees[k], sigma(check.sigmaDegrees[k], "°"))
        << row(QStringLiteral("sigmaMm%1").arg(QLatin1String(axes[k])),
               QStringLiteral("Translation along %1").arg(QLatin1String(axes[k])),
               check.sigmaTranslation[k], sigma(check.sigmaTranslation[k], " mm"));
  }
  out << "</table></section>\n";

  // Counts go through row() as doubles, which hold whole numbers exactly up to 2^53. The fractions
  // are scaled to percent for the cell only: 0.125 reads 12.50 %.
  out << "<section id=\"statistics\"><h2>Statistics</h2><table>\n"
      << row(QStringLiteral("count"), QStringLiteral("Measured points"), double(s.count),
             QString::number(s.count))
      << row(QStringLiteral("below"), QStringLiteral("Below the band"), double(s.below),
             QStringLiteral("%1 (%2 %)").arg(s.below).arg(shown(100 * s.fractionBelow, 2)))
      << row(QStringLiteral("inside"), QStringLiteral("Within the band"), double(s.inside),
             QStringLiteral("%1 (%2 %)").arg(s.inside).arg(shown(100 * s.fractionInside, 2)))
      << row(QStringLiteral("above"), QStringLiteral("Above the band"), double(s.above),
             QStringLiteral("%1 (%2 %)").arg(s.above).arg(shown(100 * s.fractionAbove, 2)))
      << row(QStringLiteral("min"), QStringLiteral("Min (mm)"), s.min, shown(s.min))
      << row(QStringLiteral("max"), QStringLiteral("Max (mm)"), s.max, shown(s.max))
      << row(QStringLiteral("mean"), QStringLiteral("Mean (mm)"), s.mean, shown(s.mean))
      << row(QStringLiteral("stddev"), QStringLiteral("Std dev (mm)"), s.stddev, shown(s.stddev))
      << row(QStringLiteral("rms"), QStringLiteral("RMS (mm)"), s.rms, shown(s.rms));
  // Percentiles and their values are paired by index; the loop stops at the shorter list, so
  // neither is read past its end. The percentile 95 gets the key "p95".
  for (std::size_t i = 0; i < s.percentiles.size() && i < s.percentileValues.size(); ++i)
  {
    out << row(QStringLiteral("p%1").arg(s.percentiles[i]),
               QStringLiteral("Percentile %1 (mm)").arg(s.percentiles[i]), s.percentileValues[i],
               shown(s.percentileValues[i]));
  }
  out << "</table></section>\n";

  out << "<section id=\"views\"><h2>Views</h2>\n";
  for (const ReportPicture& picture : c.views)
  {
    // Escaping also covers double quotes, so a title can stand inside the alt attribute as well as
    // in the caption.
    out << "<figure style=\"display:inline-block;width:32%;margin:0\"><img "
           "style=\"max-width:100%\" "
           "alt=\""
        << escaped(picture.title) << "\" src=\"" << dataUri(picture.image) << "\"><figcaption>"
        << escaped(picture.title) << "</figcaption></figure>\n";
  }
  out << "</section>\n<section id=\"histogram\"><h2>Histogram</h2>\n<img style=\"max-width:100%\" "
         "alt=\"Deviation histogram\" src=\""
      << dataUri(c.histogram) << "\"></section>\n</body></html>\n";
  out.flush();

  // QSaveFile writes to a temporary file and commit() puts it in place, so a failure at any step
  // leaves an earlier report at this path intact. The bytes are UTF-8, as the page's meta tag
  // declares.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0 || !file.commit())
  {
    error = QStringLiteral("cannot write the report %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}
