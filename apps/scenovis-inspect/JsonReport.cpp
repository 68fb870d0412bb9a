/*
 * Turns a finished inspection into text for other programs. reportJson() builds the JSON tree in
 * memory, passing values through small helpers that settle how numbers, arrays and pictures are
 * represented, and writeJsonReport() serialises that tree to disk. writePointTable() bypasses the
 * tree and writes the scan's points as CSV in blocks. Both writers go through QSaveFile, so the
 * target path receives its new contents only when commit() succeeds.
 */
#include "JsonReport.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <cmath>
#include <cstdio>

namespace
{

// JSON has no notation for NaN or infinity, so both become null. The key stays present either way:
// a reader has to test for null, not for a missing key.
QJsonValue number(double value)
{
  return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// Takes std::array and std::vector alike. A non-finite element becomes null in its own place, so
// length and indices still match the source, which matters for poses and covariances read by
// position.
template <typename Array> QJsonArray numbers(const Array& values)
{
  QJsonArray array;
  for (const auto v : values)
  {
    array.append(number(static_cast<double>(v)));
  }
  return array;
}

QJsonObject input(const ReportInput& in, const char* countKey, qint64 count)
{
  return {{QStringLiteral("path"), in.path},
          {QStringLiteral("bytes"), in.bytes},
          {QStringLiteral("sha256"), in.sha256},
          {QLatin1String(countKey), count}};
}

// Encodes in memory, without a temporary file. The buffer writes into `bytes`, which is therefore
// declared first and outlives it. A null image writes nothing and gives an empty string.
QString png(const QImage& image)
{
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QString::fromLatin1(bytes.toBase64());
}

} // namespace

// `inspection`, `model` and `scan` are dereferenced without a check, so the caller must have set
// all three pointers in the content.
QJsonObject reportJson(const ReportContent& c)
{
  const Inspection& inspection = *c.inspection;
  // Two results feed the verdict and pose sections: `reg` supplies the transform, stop reason,
  // iterations and fit, `check` the acceptance, concerns and uncertainty, which the surface
  // alignment leaves unset. Keep each value with its source when adding keys.
  const orvalign::Result& reg = inspection.alignment.registration;
  const orvalign::Result& check = inspection.check;
  const orvalign::DeviationStats& s = c.stats;

  QJsonArray concerns;
  for (const orvalign::Concern concern : check.concerns)
  {
    concerns.append(QLatin1String(orvalign::concernName(concern)));
  }
  QJsonArray freeMotions;
  for (const orvalign::FreeMotion& f : inspection.alignment.freeMotions)
  {
    freeMotions.append(QJsonObject{{QStringLiteral("rotation"), numbers(f.rotation)},
                                   {QStringLiteral("translation"), numbers(f.translation)}});
  }
  const StartPose& start = inspection.start;
  QJsonArray candidates;
  for (const orvalign::CoarseCandidate& candidate : start.search.candidates)
  {
    candidates.append(QJsonObject{{QStringLiteral("pose"), numbers(candidate.transform)},
                                  {QStringLiteral("score"), number(candidate.score)}});
  }
  QJsonObject startObject{
      {QStringLiteral("source"), start.coarse ? QStringLiteral("coarse") : QStringLiteral("given")},
      {QStringLiteral("pose"), numbers(start.pose)}};
  // For a given pose these keys are left out altogether, so a reader should look at "source"
  // before asking for them.
  if (start.coarse)
  {
    startObject.insert(QStringLiteral("candidates"), candidates);
    startObject.insert(QStringLiteral("chosen"), start.chosen);
    startObject.insert(QStringLiteral("ambiguous"), start.search.ambiguous);
    startObject.insert(QStringLiteral("operatorChose"), start.operatorChose);
  }

  QJsonObject statistics{{QStringLiteral("count"), static_cast<qint64>(s.count)},
                         {QStringLiteral("below"), static_cast<qint64>(s.below)},
                         {QStringLiteral("inside"), static_cast<qint64>(s.inside)},
                         {QStringLiteral("above"), static_cast<qint64>(s.above)},
                         {QStringLiteral("min"), number(s.min)},
                         {QStringLiteral("max"), number(s.max)},
                         {QStringLiteral("mean"), number(s.mean)},
                         {QStringLiteral("stddev"), number(s.stddev)},
                         {QStringLiteral("rms"), number(s.rms)}};
  QJsonObject percentiles;
  // Stops at the shorter list, so statistics without percentile values give an empty object. The
  // percentile itself is the key, 95 becoming "95"; QJsonObject orders keys as text, which puts
  // "5" after "25".
  for (std::size_t i = 0; i < s.percentiles.size() && i < s.percentileValues.size(); ++i)
  {
    percentiles.insert(QString::number(s.percentiles[i]), number(s.percentileValues[i]));
  }
  statistics.insert(QStringLiteral("percentiles"), percentiles);

  QJsonArray views;
  for (const ReportPicture& picture : c.views)
  {
    views.append(QJsonObject{{QStringLiteral("title"), picture.title},
                             {QStringLiteral("png"), png(picture.image)}});
  }

  return {
      {QStringLiteral("created"), c.created},
      {QStringLiteral("versions"), reportVersions()},
      {QStringLiteral("inputs"),
       QJsonObject{
           {QStringLiteral("model"),
            input(c.modelFile, "triangles", static_cast<qint64>(c.model->mesh.triangleCount()))},
           {QStringLiteral("scan"),
            input(c.scanFile, "points", static_cast<qint64>(c.scan->points.size()))}}},
      {QStringLiteral("tolerance"),
       QJsonObject{{QStringLiteral("lower"), c.lower}, {QStringLiteral("upper"), c.upper}}},
      {QStringLiteral("verdict"),
       QJsonObject{{QStringLiteral("status"), c.status},
                   {QStringLiteral("text"), statusText(c.status)},
                   {QStringLiteral("pose"), QString::fromStdString(verdictText(inspection))},
                   {QStringLiteral("accepted"), check.accepted},
                   {QStringLiteral("concerns"), concerns},
                   {QStringLiteral("freeMotionsText"), QString::fromStdString(check.freeMotions)},
                   {QStringLiteral("freeMotions"), freeMotions},
                   {QStringLiteral("stop"), QLatin1String(orvalign::stopName(reg.stop))},
                   {QStringLiteral("iterations"), reg.iterations},
                   {QStringLiteral("rms"), number(reg.rms)},
                   {QStringLiteral("fitness"), number(reg.fitness)},
                   {QStringLiteral("motions"), QLatin1String(motionsName(inspection.motions))},
                   {QStringLiteral("start"), startObject}}},
      {QStringLiteral("pose"),
       QJsonObject{{QStringLiteral("transform"), numbers(reg.transform)},
                   {QStringLiteral("sigmaDegrees"), numbers(check.sigmaDegrees)},
                   {QStringLiteral("sigmaMm"), numbers(check.sigmaTranslation)},
                   {QStringLiteral("covarianceCentre"), numbers(check.covarianceCentre)},
                   {QStringLiteral("covariance"), numbers(check.covariance)}}},
      {QStringLiteral("statistics"), statistics},
      {QStringLiteral("views"), views},
      {QStringLiteral("histogram"), png(c.histogram)},
  };
}

// The steps run in order and the first failure ends the chain. Leaving before a successful
// commit() discards the temporary file, so a report already at `path` survives a failed write.
bool writeJsonReport(const QString& path, const ReportContent& content, QString& error)
{
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(QJsonDocument(reportJson(content)).toJson(QJsonDocument::Indented)) < 0 ||
      !file.commit())
  {
    error = QStringLiteral("cannot write the report %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

bool writePointTable(const QString& path, const Inspection& inspection, QString& error)
{
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
  {
    error = QStringLiteral("cannot write the point table %1: %2").arg(path, file.errorString());
    return false;
  }
  QByteArray text = "x,y,z,deviation,closest_x,closest_y,closest_z,triangle\n";
  const std::vector<orvalign::PointDeviation>& points = inspection.alignment.deviation.points;
  const std::vector<float>& xyz = inspection.alignedXyz;
  char line[256];
  // Point i owns the floats 3i to 3i+2, and the second condition demands that all three exist:
  // with 9 floats, i = 2 passes (8 < 9) and i = 3 ends the loop.
  for (std::size_t i = 0; i < points.size() && 3 * i + 2 < xyz.size(); ++i)
  {
    const orvalign::PointDeviation& p = points[i];
    int n = std::snprintf(line, sizeof line, "%.6g,%.6g,%.6g,", xyz[3 * i], xyz[3 * i + 1],
                          xyz[3 * i + 2]);
    if (p.status == orvalign::PointStatus::Measured)
    {
      // `n` counts the characters already in `line`, so this part continues right behind the
      // coordinates and is limited to the space left.
      n += std::snprintf(line + n, sizeof line - n, "%.6g,%.9g,%.9g,%.9g,%u\n", p.distance,
                         p.closest[0], p.closest[1], p.closest[2], p.triangle);
    }
    else
    {
      // The coordinates end in a comma, so four more make seven in all: the row keeps the header's
      // eight columns, the last five empty.
      n += std::snprintf(line + n, sizeof line - n, ",,,,\n");
    }
    text.append(line, n);
    // Rows are collected and handed over once they exceed 4 MiB (1 << 22 bytes), which bounds the
    // memory for a large scan. The result needs no test here, because QSaveFile remembers a failed
    // write and commit() then returns false.
    if (text.size() > (1 << 22))
    {
      file.write(text);
      text.clear();
    }
  }
  // Writes the rows left since the last full block.
  if (file.write(text) < 0 || !file.commit())
  {
    error = QStringLiteral("cannot write the point table %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}
