#pragma once

// The report as JSON, with the content of the HTML page (inputs, tolerance, verdict, pose and
// its uncertainty, statistics, the pictures as base64 PNG, date and versions), for a program to
// read; and the per-point table as CSV.

#include "HtmlReport.h"

#include <QJsonObject>

/// The report's content as one JSON object. Numbers that are not finite (a free motion's
/// sigma, the statistics of an empty measurement) are null.
QJsonObject reportJson(const ReportContent& content);

/// Writes reportJson() to `path`; false with the reason.
bool writeJsonReport(const QString& path, const ReportContent& content, QString& error);

/// Writes one line per scan point: x,y,z (the aligned point, model frame, mm), deviation (signed,
/// mm; empty where not measured), closest x,y,z on the model, triangle (0-based, empty where
/// none), after a header line naming the columns. False with the reason.
bool writePointTable(const QString& path, const Inspection& inspection, QString& error);
