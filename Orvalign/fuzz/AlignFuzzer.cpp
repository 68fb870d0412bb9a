// Fuzz target of the registration: small clouds and options decoded from the input, on shapes
// that fix few motions (planes, lines, single points) as often as on noise. align must return,
// never abort, and nothing it returns may be non-finite except where its header says so (the
// RMS of no pairs, the spacing before it is measured, the infinite sigma of a free motion, the
// residual of an invalid point).
//
// Input: byte 0 the options (bit 0 point-to-plane, bits 1-2 the overlap, bits 3-5 the freedom,
// bit 6 a finite maximum distance, bit 7 keep residuals), byte 1 the iteration limit, byte 2
// the share of points that are targets, byte 3 the decoding (bit 0: lattice bytes, else raw
// floats; bits 1-2 squash z, y: flat and straight shapes); the rest are points, 3 bytes each on
// a lattice or 12 bytes raw.

#include <Orvalign/Registration.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

void require(bool condition)
{
  if (!condition)
  {
    std::abort();
  }
}

bool finiteOrInfinite(double v)
{
  return !std::isnan(v);
}

} // namespace

// PCL's registration library, built without the sanitizer, frees with operator delete what
// Eigen's aligned allocator inlined into this target took with malloc (a distance rejector's
// point cloud): a mismatch of the system's build, not of the code under test.
extern "C" const char* __asan_default_options()
{
  return "alloc_dealloc_mismatch=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 4)
  {
    return 0;
  }
  const std::uint8_t flags = data[0], iterations = data[1], share = data[2], decoding = data[3];
  std::vector<float> source, target;
  std::size_t at = 4, index = 0;
  const bool lattice = decoding & 1;
  const std::size_t stride = lattice ? 3 : 12;
  while (size - at >= stride && index < 400)
  {
    float p[3];
    if (lattice)
    {
      for (int k = 0; k < 3; ++k)
      {
        p[k] = float(std::int8_t(data[at + std::size_t(k)])) * 0.25f;
      }
    }
    else
    {
      std::memcpy(p, data + at, sizeof p);
    }
    at += stride;
    if (decoding & 2)
    {
      p[2] = 0; // a plane
    }
    if (decoding & 4)
    {
      p[1] = 0; // with bit 1: a line
    }
    auto& side = (index++ * 37 + share) % 256 < share ? target : source;
    side.insert(side.end(), p, p + 3);
  }

  orvalign::Options options;
  options.pointToPlane = flags & 1;
  const double overlaps[] = {1.0, 0.0, 0.7, 0.4};
  options.overlap = overlaps[(flags >> 1) & 3];
  switch ((flags >> 3) & 7)
  {
  case 1:
    options.freedom.kind = orvalign::Freedom::Kind::Translation;
    break;
  case 2:
    options.freedom.kind = orvalign::Freedom::Kind::Planar;
    options.freedom.direction = {0.3, -0.2, 1};
    break;
  case 3:
    options.freedom.kind = orvalign::Freedom::Kind::Axis;
    options.freedom.direction = {0, 1, 0.1};
    options.freedom.point = {1, -2, 0.5};
    break;
  case 4:
    options.freedom.kind = orvalign::Freedom::Kind::Axis;
    options.freedom.direction = {1, 0, 0};
    options.freedom.slideAlongAxis = true;
    break;
  default:
    break;
  }
  if (flags & 64)
  {
    options.maxCorrespondenceDistance = 0.5 + iterations;
  }
  options.keepResiduals = flags & 128;
  options.maxIterations = iterations % 40;
  options.convergenceTolerance = (iterations & 1) ? 1e-6 : 0;

  const orvalign::Result r =
      orvalign::align(source.data(), source.size() / 3, target.data(), target.size() / 3, options);
  for (float v : r.transform)
  {
    require(std::isfinite(v));
  }
  require(std::isfinite(r.fitness) && std::isfinite(r.overlapUsed) && std::isfinite(r.inlierStep));
  require(r.accepted == r.concerns.empty());
  require(r.stop != orvalign::Stop::Error || !r.error.empty());
  for (double v : r.covariance)
  {
    require(std::isfinite(v));
  }
  for (int i = 0; i < 3; ++i)
  {
    require(finiteOrInfinite(r.sigmaDegrees[std::size_t(i)]) &&
            finiteOrInfinite(r.sigmaTranslation[std::size_t(i)]) &&
            std::isfinite(r.covarianceCentre[std::size_t(i)]));
  }
  if (!r.residuals.empty())
  {
    require(r.residuals.size() == source.size() / 3 && r.movedSource.size() == source.size());
  }
  return 0;
}
