#pragma once

// The library's own way into a Surface's data, for code beside measure that searches the
// hierarchy itself (the registration onto the surface).

#include "SurfaceData.h"

#include <Orvalign/Deviation.h>

namespace orvalign
{

struct SurfaceAccess
{
  /// The built data; null for a default-constructed surface.
  static const SurfaceData* data(const Surface& surface) { return surface.data.get(); }
};

} // namespace orvalign
