#pragma once

// The inspection report: one self-contained HTML file, its pictures embedded as base64 PNG data
// URIs, so that it can be mailed or archived alone.

#include "Inspection.h"

#include <QImage>
#include <QString>

#include <vector>

struct ReportPicture
{
  QString title;
  QImage image;
};

/// An input file as the report names it.
struct ReportInput
{
  QString path;
  qint64 bytes = -1; ///< -1 when the file can no longer be read
  QString sha256;    ///< hex; empty when the file can no longer be read
};

/// The file's size and SHA-256, read now.
ReportInput describeInput(const QString& path);

/// "scenovis-inspect 1.0.0 (Partfile, Orvalign, Scenovis 1.0.0), Qt 5.15.8": what made the report.
QString reportVersions();

/// The verdict's sentence for an exit status: "PASS: ...", "FAIL: ...".
QString statusText(int status);

struct ReportContent
{
  ReportInput modelFile, scanFile;
  QString created; ///< ISO 8601, UTC
  const ModelInput* model = nullptr;
  const ScanInput* scan = nullptr;
  const Inspection* inspection = nullptr;
  double lower = 0, upper = 0;
  orvalign::DeviationStats stats;
  int status = 2; ///< inspectionStatus() of the inspection against the band.
  std::vector<ReportPicture> views;
  QImage histogram;
};

/// Writes the report to `path`. Every number that the statistics and the pose give is also in a
/// data-value attribute at full precision, for a program to read back. False with the reason in
/// `error` when the file cannot be written.
bool writeHtmlReport(const QString& path, const ReportContent& content, QString& error);
