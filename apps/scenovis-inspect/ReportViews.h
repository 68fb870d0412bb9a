#pragma once

// The report's pictures of the part from the iso, top and front directions, rendered by a viewer
// of their own that is never shown, so that the window's camera stays where the user left it.

#include "HtmlReport.h"
#include "Inspection.h"

#include <QSize>

/// Draws the model and the coloured scan in a hidden viewer and grabs the three views, each of
/// `size`. Call on the GUI thread. False with the reason in `error` when a picture cannot be
/// made; `views` is then left as it was.
bool renderReportViews(const ModelInput& model, const ScanInput& scan, const Inspection& inspection,
                       double lower, double upper, const QSize& size,
                       std::vector<ReportPicture>& views, QString& error);
