#pragma once

// What the inspection draws in a viewer: the model in grey and the aligned scan coloured by its
// deviation in tolerance bands. The window's view and the report's never-shown views draw it
// through the same calls, so the report shows what the window shows.

#include "Inspection.h"

class Scenovis;

struct SceneItems
{
  int model = 0; ///< The model's item id, 0 when none is drawn.
  int cloud = 0; ///< The scan's item id, 0 when none is drawn.
};

/// Shows the model in place of the viewer's scene objects; false leaves the view as it was.
bool drawModel(Scenovis& viewer, const ModelInput& model, SceneItems& items);

/// Draws the scan: aligned and coloured by deviation when `inspection` is given, else as read.
/// Removes the scan drawn before. Returns the new cloud's id in `items`.
void drawScan(Scenovis& viewer, const ScanInput& scan, const Inspection* inspection, double lower,
              double upper, SceneItems& items);

/// Recolours the cloud through tolerance bands [lower, upper]; false when it has no values.
bool setBands(Scenovis& viewer, const SceneItems& items, double lower, double upper);
