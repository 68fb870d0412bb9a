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

struct ReportContent
{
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
