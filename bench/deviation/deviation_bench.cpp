// Times orvalign::Surface on a 2M-triangle sphere: its build on one core, then the closest-point
// queries of 1M points near the surface on one thread and on all, beside two references run
// in the same process: the O(n) scan over every triangle (on a few queries, the exact answer
// the surface must give) and PCL's k-d tree over the mesh's vertices (a nearest *vertex*, not a
// point on the surface: the speed of what a host used before), and Open3D's RaycastingScene
// (Embree's closest-point query), where installed, on the same mesh and points.
//   deviation_bench [triangles] [queries]

#include "ScanSampling.h"

#ifdef WITH_OPEN3D_PEER
#include "Open3dRaycastPeer.h"
#endif

#include <Orvalign/Deviation.h>
#include <Orvalign/SurfaceAlignment.h>

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// A latitude-longitude sphere of about `triangles` triangles, radius 50 (mm).
void sphere(std::size_t triangles, std::vector<float>& xyz, std::vector<std::uint32_t>& tris)
{
  // An n by n grid gives 2n triangles at the poles and 2n(n - 2) between them, 2n(n - 1) in all:
  // 2,000,000 asked for gives n = 1000 and 1,998,000 triangles. The floor of 4 keeps a tiny or
  // zero request a closed solid.
  const int n = std::max(4, int(std::sqrt(double(triangles) / 2)));
  const int rings = n, segments = n;
  xyz = {0, 0, -50};
  for (int i = 1; i < rings; ++i)
  {
    // Latitude, from just above -90 degrees to just below +90. The poles themselves are single
    // vertices added before and after this loop, since a whole ring there would collapse into
    // zero-area triangles.
    const double theta = M_PI * i / rings - M_PI / 2;
    for (int j = 0; j < segments; ++j)
    {
      const double phi = 2 * M_PI * j / segments;
      xyz.insert(xyz.end(),
                 {float(50 * std::cos(theta) * std::cos(phi)),
                  float(50 * std::cos(theta) * std::sin(phi)), float(50 * std::sin(theta))});
    }
  }
  xyz.insert(xyz.end(), {0, 0, 50});
  const auto top = std::uint32_t(xyz.size() / 3 - 1);
  // Vertex 0 is the south pole, so ring 1 starts at index 1. The modulo joins the last segment to
  // the first: with 1000 segments, at(1, 1000) is at(1, 0), and the seam shares its vertices
  // instead of leaving a gap.
  auto at = [&](int ring, int j)
  { return std::uint32_t(1 + (ring - 1) * segments + j % segments); };
  tris.clear();
  for (int j = 0; j < segments; ++j)
  {
    // The triangles here and below are wound so that their normals point away from the centre,
    // which is why the two caps list j and j + 1 in opposite orders.
    tris.insert(tris.end(), {0, at(1, j + 1), at(1, j)});
    tris.insert(tris.end(), {top, at(rings - 1, j), at(rings - 1, j + 1)});
    for (int i = 1; i + 1 < rings; ++i)
    {
      tris.insert(tris.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1),
                               at(i + 1, j)});
    }
  }
}

// Gives the unsigned distance from q to the nearest point of the mesh. Each triangle is measured
// to its plane when q projects inside it, and otherwise to its three edges; the smallest value
// over all triangles wins.
double scanDistance(const std::vector<float>& xyz, const std::vector<std::uint32_t>& tris,
                    const float* q)
{
  // The surface's own answer is checked against this; a plain clamp-and-project scan.
  double best = 1e300;
  for (std::size_t t = 0; t < tris.size(); t += 3)
  {
    double v[3][3];
    for (int k = 0; k < 3; ++k)
    {
      for (int a = 0; a < 3; ++a)
      {
        v[k][a] = xyz[3 * tris[t + k] + a];
      }
    }
    const double e0[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    const double e1[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    const double n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2],
                         e0[0] * e1[1] - e0[1] * e1[0]};
    const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // The normal n is not scaled to unit length, so h counts in lengths of n. With n = (0, 0, 2)
    // and q 3 above the plane, h = 6 / 4 = 1.5, the foot p lies 1.5 * 2 = 3 below q, and the
    // distance is |h| * sqrt(nn) = 3. This spares a square root for triangles that end up in the
    // edge branch.
    const double h =
        ((q[0] - v[0][0]) * n[0] + (q[1] - v[0][1]) * n[1] + (q[2] - v[0][2]) * n[2]) / nn;
    const double p[3] = {q[0] - h * n[0], q[1] - h * n[1], q[2] - h * n[2]};
    bool inside = true;
    for (int k = 0; k < 3; ++k)
    {
      const double* a = v[k];
      const double* b = v[(k + 1) % 3];
      const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
      const double c[3] = {ab[1] * ap[2] - ab[2] * ap[1], ab[2] * ap[0] - ab[0] * ap[2],
                           ab[0] * ap[1] - ab[1] * ap[0]};
      // The foot is inside when it lies on the inner side of each edge, that is when every cross
      // product points along n. A foot exactly on an edge gives 0 and counts as inside.
      inside = inside && c[0] * n[0] + c[1] * n[1] + c[2] * n[2] >= 0;
    }
    if (inside)
    {
      best = std::min(best, std::abs(h) * std::sqrt(nn));
      continue;
    }
    // With the foot outside, the triangle's closest point lies on its boundary, so the three edges
    // are enough. The corners need no case of their own, being the ends of the edges.
    for (int k = 0; k < 3; ++k)
    {
      const double* a = v[k];
      const double* b = v[(k + 1) % 3];
      const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      // The position of the closest point along the edge, 0 at a and 1 at b. The clamp keeps it on
      // the segment: a raw value of 1.4 becomes 1, the corner b.
      const double s =
          std::clamp(((q[0] - a[0]) * ab[0] + (q[1] - a[1]) * ab[1] + (q[2] - a[2]) * ab[2]) /
                         (ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]),
                     0.0, 1.0);
      const double d[3] = {q[0] - a[0] - s * ab[0], q[1] - a[1] - s * ab[1],
                           q[2] - a[2] - s * ab[2]};
      best = std::min(best, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
  }
  return best;
}

#ifdef WITH_OPEN3D_PEER
/// Open3D's RaycastingScene on the same mesh and points, on one thread and on all: its build and
/// query times beside the surface's, and how far its distances are from the surface's (both are
/// exact closest points, so only rounding separates them: Embree's floats against our doubles).
void open3dPeer(const std::vector<float>& xyz, const std::vector<std::uint32_t>& tris,
                const std::vector<float>& points, double surfaceBuild, double serialTime,
                double allCoresTime, const orvalign::Measurement& ours, unsigned cores)
{
  const std::size_t queries = points.size() / 3;
  for (const int threads : {1, 0})
  {
    const peer::RaycastRun o = peer::open3dRaycast(xyz, tris, points, threads);
    // Each pass is set against the surface's time at the same thread setting, while the distances
    // come from the one measurement in `ours`.
    const double oursTime = threads == 1 ? serialTime : allCoresTime;
    double unsignedDiff = 0, magnitudeDiff = 0;
    std::size_t inside = 0, negativeInside = 0, negativeOutside = 0, otherTriangle = 0;
    for (std::size_t i = 0; i < queries; ++i)
    {
      const orvalign::PointDeviation& p = ours.points[i];
      const double s = o.signedDistance[i];
      // The surface's distance carries a sign and o.distance does not, so the magnitudes are
      // compared; the signs are tallied separately below.
      unsignedDiff = std::max(unsignedDiff, std::abs(std::abs(p.distance) - o.distance[i]));
      magnitudeDiff = std::max(magnitudeDiff, std::abs(std::abs(p.distance) - std::abs(s)));
      // The surface's sign is the reference for both tallies. A distance of exactly 0 counts as
      // outside, so inside and queries - inside cover every point once.
      inside += p.distance < 0 ? 1 : 0;
      negativeInside += p.distance < 0 && s < 0 ? 1 : 0;
      negativeOutside += p.distance >= 0 && s < 0 ? 1 : 0;
      // A different triangle is not in itself a disagreement: a point whose closest point lies on
      // a shared edge or corner has several equally close triangles.
      otherTriangle += p.triangle != o.triangle[i] ? 1 : 0;
    }
    // Ratios here are surface time over Open3D time, so 0.5 means the surface took half as long.
    // The surface's build is the one-core figure in both passes, also when Open3D uses every core.
    std::printf("Open3D RaycastingScene, %2u thread%s build %.3f s (surface, 1 core, / it: %.2f)\n",
                threads ? 1u : cores, threads == 1 ? " " : "s", o.buildSeconds,
                surfaceBuild / o.buildSeconds);
    std::printf("  closest points %.3f s  %.2f M points/s   surface / Open3D time %.2f   (%.1f "
                "cores busy)\n",
                o.closestSeconds, queries / o.closestSeconds / 1e6, oursTime / o.closestSeconds,
                o.closestCores);
    std::printf("  signed distance %.3f s  %.2f M points/s   surface / Open3D time %.2f\n",
                o.signedSeconds, queries / o.signedSeconds / 1e6, oursTime / o.signedSeconds);
    std::printf("  agreement: max |distance| difference %.3g mm (closest points), %.3g mm (signed "
                "distance's magnitude); another closest triangle for %zu, as close within that\n",
                unsignedDiff, magnitudeDiff, otherTriangle);
    // Open3D signs by counting ray crossings; where that count fails, its sign is always "+".
    std::printf("  sign: Open3D negative for %zu of the %zu points the surface puts inside, and "
                "for %zu of the %zu outside\n",
                negativeInside, inside, negativeOutside, queries - inside);
  }
}
#endif

} // namespace

/// The mean pose error over three seeded scans of alignToSurface beside align (point to plane)
/// onto the mesh's vertices and onto 1M points sampled from it, 5 degrees and 5 mm off, without
/// noise (where sampling limits the others) and with sigma 0.02 mm and 2% outliers. `seen` is
/// what the scanner sees of `part`.
void accuracyTable(const char* title, const orvalign::test::Mesh& part,
                   const orvalign::test::Mesh& seen, double seenFraction)
{
  using namespace orvalign::test;
  const orvalign::Surface surface(part.xyz, part.triangles);
  ScanRecipe dense;
  // The sampled target covers the whole part and carries no noise, so what limits it is the
  // spacing of its points.
  dense.points = 1000000;
  dense.noise = 0;
  const std::vector<float> samples = sampleSurface(part, dense);
  const Eigen::Isometry3d truth =
      knownPose(5, Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(3, -3, 2.83));
  std::printf("mean pose error of 3 scans, %s, 5 deg / 5 mm off:\n", title);
  for (const float noise : {0.0f, 0.02f})
  {
    constexpr int seeds = 3;
    PoseError sum[3] = {};
    int converged[3] = {};
    double overlap[3] = {};
    for (int seed = 1; seed <= seeds; ++seed)
    {
      ScanRecipe recipe;
      recipe.points = 20000;
      recipe.noise = noise;
      recipe.outliers = noise > 0 ? 0.02 : 0;
      recipe.seenFraction = seenFraction;
      recipe.seed = unsigned(seed);
      const std::vector<float> scan = movedOff(sampleSurface(seen, recipe), truth);
      orvalign::Options options;
      // Zero leaves the overlap to be estimated; the value each method settled on is averaged from
      // overlapUsed and printed.
      options.overlap = 0;
      options.convergenceTolerance = 1e-6;
      options.threads = 0;
      const auto a = orvalign::alignToSurface(scan.data(), scan.size() / 3, surface, options);
      // Set only after alignToSurface has run, so it affects just the two align calls. All three
      // methods get the same scan and otherwise the same options.
      options.pointToPlane = true;
      const auto v = orvalign::align(scan.data(), scan.size() / 3, part.xyz.data(),
                                     part.vertexCount(), options);
      const auto p = orvalign::align(scan.data(), scan.size() / 3, samples.data(),
                                     samples.size() / 3, options);
      // The order here must match names below, because sum, converged and overlap are indexed by
      // the same k.
      const orvalign::Result* results[3] = {&a.registration, &v, &p};
      for (int k = 0; k < 3; ++k)
      {
        const PoseError e = poseError(results[k]->transform, truth, scan);
        // Adding a third of each error builds the mean directly. Runs that did not converge are
        // included, so read the mean together with the converged count.
        sum[k].translation += e.translation / seeds;
        sum[k].degrees += e.degrees / seeds;
        converged[k] += results[k]->stop == orvalign::Stop::Converged ? 1 : 0;
        overlap[k] += results[k]->overlapUsed / seeds;
      }
    }
    std::printf("  %s\n", noise > 0 ? "sigma 0.02 mm, 2% outliers:" : "no noise:");
    const char* names[3] = {"alignToSurface", "align onto the vertices", "align onto 1M samples"};
    for (int k = 0; k < 3; ++k)
    {
      std::printf("    %-26s %.5f mm  %.5f deg  (%d of %d converged, overlap estimated %.2f)\n",
                  names[k], sum[k].translation, sum[k].degrees, converged[k], seeds, overlap[k]);
    }
    // Below 1 the surface is more accurate. The best rival is picked separately for translation
    // and rotation, so the two ratios may refer to different methods.
    std::printf("    surface / best of the others: %.3f in translation, %.3f in rotation\n",
                sum[0].translation / std::min(sum[1].translation, sum[2].translation),
                sum[0].degrees / std::min(sum[1].degrees, sum[2].degrees));
  }
}

int main(int argc, char** argv)
{
  using orvalign::test::frame;
  using orvalign::test::freeformBlock;
  // The frame scan is limited by its seen fraction; the freeform scan is limited by sampling a
  // mesh of the top face alone, hence its fraction of 1. The command-line arguments do not affect
  // either table.
  accuracyTable("frame part, 60% seen", frame(), frame(), 0.6);
  accuracyTable("freeform block (60 x 40 mm), its freeform top face seen", freeformBlock(),
                freeformBlock(true), 1.0);
  const std::size_t triangles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  const std::size_t queries = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  std::vector<float> xyz;
  std::vector<std::uint32_t> tris;
  sphere(triangles, xyz, tris);
  std::printf("mesh: %zu triangles, %zu vertices; %zu queries within 1 mm of the surface\n",
              tris.size() / 3, xyz.size() / 3, queries);

  // Median of three builds, one core.
  std::vector<double> builds;
  // Declared outside the loop because the last of the three builds is the one that answers the
  // queries.
  orvalign::Surface surface;
  for (int r = 0; r < 3; ++r)
  {
    const auto start = Clock::now();
    surface = orvalign::Surface(xyz, tris);
    builds.push_back(secondsSince(start));
  }
  // Sorting puts the median at builds[1]: times of 0.9, 0.7 and 0.8 s give 0.8, so one slow run
  // does not distort the figure.
  std::sort(builds.begin(), builds.end());
  if (!surface.isValid())
  {
    std::printf("surface: %s\n", surface.error().c_str());
    return 1;
  }
  pcl::PointCloud<pcl::PointXYZ>::Ptr vertices(new pcl::PointCloud<pcl::PointXYZ>);
  for (std::size_t v = 0; v < xyz.size() / 3; ++v)
  {
    vertices->push_back({xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]});
  }
  // The clock starts once the cloud is filled, so converting the vertices to PCL's point type is
  // not charged to the k-d tree.
  auto start = Clock::now();
  pcl::KdTreeFLANN<pcl::PointXYZ> kdtree;
  kdtree.setInputCloud(vertices);
  const double kdBuild = secondsSince(start);
  std::printf("build (1 core)      surface %.3f s   PCL k-d tree over the vertices %.3f s   "
              "ratio %.2f\n",
              builds[1], kdBuild, builds[1] / kdBuild);

  // A fixed seed, so that repeated runs of one build query the same points.
  std::mt19937 rng(1);
  std::normal_distribution<float> direction(0, 1);
  std::uniform_real_distribution<float> offset(-1, 1);
  std::vector<float> points(3 * queries);
  // Three independent normal values, scaled to unit length, give directions spread evenly over the
  // sphere, without crowding at the poles. The radius is then drawn from 49 to 51: d = (3, 0, 4)
  // with r = 50.5 becomes (30.3, 0, 40.4).
  for (std::size_t i = 0; i < queries; ++i)
  {
    float d[3] = {direction(rng), direction(rng), direction(rng)};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float r = 50 + offset(rng);
    for (int a = 0; a < 3; ++a)
    {
      points[3 * i + a] = d[a] / len * r;
    }
  }

  // hardware_concurrency may return 0 when the count is unknown. The value is used for the printed
  // lines only; the measurements themselves are given 0 for all cores.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  orvalign::Measurement serial;
  double serialTime = 0, allCoresTime = 0;
  // One thread must come first, since the speed-up printed in the second pass divides by its time.
  for (int threads : {1, 0})
  {
    orvalign::MeasureOptions options;
    options.threads = threads;
    start = Clock::now();
    orvalign::Measurement m = surface.measure(points.data(), queries, options);
    const double t = secondsSince(start);
    std::printf("measure, %2u thread%s %.3f s   %.2f M points/s   %zu threads ran\n",
                threads ? 1u : cores, threads == 1 ? " " : "s", t, queries / t / 1e6,
                m.threadsUsed);
    if (threads == 1)
    {
      // Kept for its distances, which the comparisons further down check against. The move comes
      // after the printing because that still reads m.
      serial = std::move(m);
      serialTime = t;
    }
    else
    {
      allCoresTime = t;
      std::printf("  all cores / one: %.2fx\n", serialTime / t);
    }
  }

#ifdef WITH_OPEN3D_PEER
  open3dPeer(xyz, tris, points, builds[1], serialTime, allCoresTime, serial, cores);
#else
  std::printf("Open3D not found (scripts/deps --peers): no RaycastingScene beside it\n");
#endif

  // These lookups run one after another on this thread, so they are compared with the surface's
  // serial time. The result vectors are reused to avoid an allocation per query.
  start = Clock::now();
  std::vector<int> index(1);
  std::vector<float> distance2(1);
  for (std::size_t i = 0; i < queries; ++i)
  {
    kdtree.nearestKSearch(pcl::PointXYZ(points[3 * i], points[3 * i + 1], points[3 * i + 2]), 1,
                          index, distance2);
  }
  const double kdTime = secondsSince(start);
  std::printf("PCL k-d tree, nearest vertex, 1 thread %.3f s   surface / k-d tree time %.2f\n",
              kdTime, serialTime / kdTime);

  // Twenty queries are enough, as each one walks the whole mesh: about 40 million triangle tests
  // at the default size.
  const std::size_t scanned = std::min<std::size_t>(queries, 20);
  double worst = 0;
  start = Clock::now();
  for (std::size_t i = 0; i < scanned; ++i)
  {
    const double d = scanDistance(xyz, tris, &points[3 * i]);
    // The scan's distance is unsigned, so the surface's sign is dropped first. Dividing by 100,
    // the sphere's diameter in mm, makes the difference relative: 0.0001 mm becomes 1e-6.
    worst = std::max(worst, std::abs(d - std::abs(serial.points[i].distance)) / 100.0);
  }
  const double scanPerQuery = secondsSince(start) / double(scanned);
  // Both sides of the speed ratio are single-threaded times per query: 20 ms for the scan against
  // 1 microsecond for the surface would print 20000x.
  std::printf("O(n) scan on %zu queries: %.1f ms each; the surface is %.0fx faster per query; "
              "largest difference %.2g of the size\n",
              scanned, 1e3 * scanPerQuery, scanPerQuery / (serialTime / queries), worst);
  return 0;
}
