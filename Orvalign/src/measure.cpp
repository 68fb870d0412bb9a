#include "SpatialOrder.h"
#include "SurfaceData.h"
#include "SurfaceQuery.h"
#include "WorkerPool.h"
#include "Workers.h"

#include <Orvalign/Deviation.h>
#include <Orvalign/Registration.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <thread>

namespace orvalign
{
namespace
{

// A chunk is the unit a worker takes; a block is the work between two progress calls, so a
// cancel takes effect within one block (about 30 ms on one core).
constexpr std::size_t chunkPoints = 1024;
constexpr std::size_t blockChunks = 64;

/// `hint`: the slot of the previous point's answer in this chunk, updated to this point's.
PointDeviation measurePoint(const SurfaceData& s, const float* p, double maxDistance, double limit2,
                            std::uint32_t& hint)
{
  PointDeviation out;
  if (!isValidPoint(p[0], p[1], p[2]))
  {
    out.status = PointStatus::Invalid;
    return out;
  }
  const Vec3 q = {p[0], p[1], p[2]};
  SurfaceHit hit;
  if (!closestOnSurface(s, q, limit2, hit, hint) || !(std::sqrt(hit.distance2) <= maxDistance))
  {
    out.status = PointStatus::BeyondMaxDistance;
    return out;
  }
  hint = hit.slot;
  const double distance = std::sqrt(hit.distance2);
  out.distance = sideOf(s, hit, q) < 0 ? -distance : distance;
  out.closest = {hit.point.x, hit.point.y, hit.point.z};
  out.triangle = s.original[hit.slot];
  out.status = PointStatus::Measured;
  return out;
}

Measurement failed(std::string why)
{
  Measurement m;
  m.error = std::move(why);
  return m;
}

} // namespace

Measurement Surface::measure(const float* xyz, std::size_t count,
                             const MeasureOptions& options) const
{
  try
  {
    if (!isValid())
    {
      return failed("the surface is not valid: " + error());
    }
    if (!xyz && count)
    {
      return failed("a null point array with a non-zero count");
    }
    if (!(options.maxDistance > 0))
    {
      return failed("maxDistance must be positive (or infinity)");
    }
    if (options.threads < 0)
    {
      return failed("threads must not be negative");
    }
    const SurfaceData& s = *data;
    Measurement m;
    m.surface = s.report;
    m.points.resize(count);
    // A little beyond the limit, so that rounding in the squared distances never hides a point
    // exactly at maxDistance; the limit itself is applied to the distance.
    const double limit2 = std::isinf(options.maxDistance)
                              ? options.maxDistance
                              : options.maxDistance * options.maxDistance * (1 + 1e-12);

    const std::size_t chunks = (count + chunkPoints - 1) / chunkPoints;
    const unsigned workers =
        static_cast<unsigned>(std::min<std::size_t>(resolveThreads(options.threads), chunks));
    std::unique_ptr<WorkerPool> pool;
    if (workers > 1)
    {
      pool = std::make_unique<WorkerPool>(workers - 1);
    }
    std::vector<std::thread::id> ranOn(chunks);
    std::size_t done = 0;
    const BvhNode& root = s.nodes[0];
    std::vector<std::uint32_t> order;
    for (std::size_t firstChunk = 0; firstChunk < chunks; firstChunk += blockChunks)
    {
      const std::size_t blockSize = std::min(blockChunks, chunks - firstChunk);
      // Each block in curve order, cut into chunks of consecutive points along the curve; every
      // chunk starts without a hint, so each answer depends on the points alone, not on which
      // worker took which chunk.
      const std::size_t blockFirst = firstChunk * chunkPoints;
      spatialOrder(xyz, blockFirst,
                   std::min(count, blockFirst + blockSize * chunkPoints) - blockFirst, root.lo,
                   root.hi, order);
      auto job = [&](std::size_t c)
      {
        const std::size_t chunk = firstChunk + c;
        const std::size_t end = std::min(order.size(), (c + 1) * chunkPoints);
        std::uint32_t hint = noHint;
        for (std::size_t k = c * chunkPoints; k < end; ++k)
        {
          const std::size_t i = blockFirst + order[k];
          m.points[i] = measurePoint(s, xyz + 3 * i, options.maxDistance, limit2, hint);
        }
        ranOn[chunk] = std::this_thread::get_id();
      };
      if (pool && pool->size() > 0 && blockSize > 1)
      {
        pool->run(blockSize, job);
      }
      else
      {
        for (std::size_t c = 0; c < blockSize; ++c)
        {
          job(c);
        }
      }
      done = std::min(count, (firstChunk + blockSize) * chunkPoints);
      if (options.onProgress && done < count && !options.onProgress({done, count}))
      {
        m.cancelled = true;
        break;
      }
    }
    pool.reset();
    if (!m.cancelled && options.onProgress)
    {
      // The final call reports completion; returning false here has nothing left to stop.
      options.onProgress({count, count});
    }

    for (const PointDeviation& p : m.points)
    {
      switch (p.status)
      {
      case PointStatus::Measured:
        ++m.measured;
        break;
      case PointStatus::BeyondMaxDistance:
        ++m.beyond;
        break;
      case PointStatus::Invalid:
        ++m.invalid;
        break;
      case PointStatus::NotMeasured:
        ++m.notMeasured;
        break;
      }
    }
    ranOn.resize(std::min(chunks, (done + chunkPoints - 1) / chunkPoints));
    std::sort(ranOn.begin(), ranOn.end());
    m.threadsUsed =
        static_cast<std::size_t>(std::unique(ranOn.begin(), ranOn.end()) - ranOn.begin());
    return m;
  }
  catch (const std::bad_alloc&)
  {
    return failed("out of memory while measuring");
  }
  catch (const std::exception& e)
  {
    return failed(std::string("onProgress threw: ") + e.what());
  }
  catch (...)
  {
    return failed("onProgress threw");
  }
}

Measurement Surface::measure(const std::vector<std::vector<float>>& points,
                             const MeasureOptions& options) const
{
  try
  {
    std::vector<float> packed;
    packed.reserve(3 * points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
    {
      if (points[i].size() < 3)
      {
        return failed("point " + std::to_string(i) + " has fewer than three coordinates");
      }
      packed.insert(packed.end(), points[i].begin(), points[i].begin() + 3);
    }
    return measure(packed.data(), points.size(), options);
  }
  catch (const std::bad_alloc&)
  {
    return failed("out of memory while measuring");
  }
}

const char* pointStatusName(PointStatus status)
{
  switch (status)
  {
  case PointStatus::Measured:
    return "measured";
  case PointStatus::BeyondMaxDistance:
    return "beyond";
  case PointStatus::Invalid:
    return "invalid";
  case PointStatus::NotMeasured:
    return "not-measured";
  }
  return "unknown";
}

} // namespace orvalign
