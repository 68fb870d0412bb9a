// Times bare PCL ICP, pcTransformation and its threaded overload on the same inputs, prints the
// ratios and whether the transforms are bit-identical to bare PCL's; then the nearest-neighbour
// search alone, the exact search against PCL's k-d tree, per query.
//   registration_bench             1k, 10k and 100k points, medians of interleaved runs
//   registration_bench --threshold the size sweep behind the serial/threaded cut-over
//   registration_bench --search [N...] only the per-query search figures (100k target points, or
//                                  N...), with the share of near ties
//   registration_bench --duplicates clouds full of exact copies: the time as the size doubles
//   registration_bench --large [N...] [--no-bare] 1e5, 1e6, 1e7 points (or N...), 5 iterations:
//                                  cost per point and iteration, the first iteration alone, peak
//                                  memory; --no-bare leaves out bare PCL (and the identity check)
//   registration_bench --freedom [N] every Options::freedom mode on both metrics (N target
//                                  points, 8000): error, locked drift, iterations and time beside
//                                  the unconstrained solve with its locked components zeroed
// Where Open3D is installed (scripts/deps --peers), its ICP and k-d tree are timed beside them.

#include "ExactNearestSearch.h"
#include "LockedMotions.h"
#ifdef WITH_OPEN3D_PEER
#include "Open3dPeer.h"
#endif
#include "ParallelCorrespondenceEstimation.h"
#include "Registration.h"
#include "Workers.h"

#include <Orvalign/Orvalign.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using PointList = std::vector<std::vector<float>>;
using Rows = std::array<float, 12>;
constexpr int iterations = 50;

/// A smooth surface patch of unit size, sampled on a jittered grid.
PointList surface(int count)
{
  const int side = static_cast<int>(std::ceil(std::sqrt(double(count))));
  PointList points;
  points.reserve(count);
  for (int i = 0; i < count; ++i)
  {
    const float u = (i % side + 0.35f * std::sin(i * 12.9898f)) / side;
    const float v = (i / side + 0.35f * std::sin(i * 78.233f)) / side;
    points.push_back({u, v, 0.15f * std::sin(3.0f * u) * std::cos(2.0f * v) + 0.05f * u * u});
  }
  return points;
}

/// 5 degrees about a tilted axis and a translation of 2% of the patch size, or `share` of both.
PointList moved(const PointList& points, float share = 1.0f)
{
  const Eigen::Affine3f m = Eigen::Translation3f(share * Eigen::Vector3f(0.012f, -0.01f, 0.011f)) *
                            Eigen::AngleAxisf(share * 5.0f * float(M_PI) / 180.0f,
                                              Eigen::Vector3f(0.3f, 0.5f, 1.0f).normalized());
  PointList out;
  out.reserve(points.size());
  for (const auto& p : points)
  {
    const Eigen::Vector3f q = m * Eigen::Vector3f(p[0], p[1], p[2]);
    out.push_back({q.x(), q.y(), q.z()});
  }
  return out;
}

orvalign::Cloud::Ptr toCloud(const PointList& list, bool dense)
{
  orvalign::Cloud::Ptr cloud(new orvalign::Cloud);
  cloud->points.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
  {
    cloud->points[i] = pcl::PointXYZ(list[i][0], list[i][1], list[i][2]);
  }
  cloud->is_dense = dense;
  return cloud;
}

Rows rowsOf(const Eigen::Matrix4f& t)
{
  Rows rows;
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      rows[4 * r + c] = t(r, c);
    }
  }
  return rows;
}

/// Bare PCL as a host would call it: fresh ICP, iteration limit, identity guess. The cloud
/// copies are part of the timed work, as they are in pcTransformation.
Rows barePcl(PointList& src, PointList& tgt)
{
  auto source = toCloud(src, false), target = toCloud(tgt, true);
  pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ, float> icp;
  icp.setMaximumIterations(iterations);
  icp.setInputSource(source);
  icp.setInputTarget(target);
  orvalign::Cloud aligned;
  icp.align(aligned, Eigen::Matrix4f::Identity());
  return rowsOf(icp.getFinalTransformation());
}

Rows parallelEstimation(PointList& src, PointList& tgt, unsigned threads)
{
  auto source = toCloud(src, false), target = toCloud(tgt, true);
  orvalign::Icp icp;
  icp.setMaximumIterations(iterations);
  icp.setCorrespondenceEstimation(orvalign::ParallelCorrespondenceEstimation::BasePtr(
      new orvalign::ParallelCorrespondenceEstimation(threads)));
  return rowsOf(orvalign::alignFromIdentity(icp, source, target));
}

double seconds(const std::function<void()>& run)
{
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/// Best wall time of `repeats` runs, in seconds; the last result goes to `rows`.
double bestOf(int repeats, const std::function<Rows()>& run, Rows& rows)
{
  double best = 1e300;
  for (int r = 0; r < repeats; ++r)
  {
    const auto start = std::chrono::steady_clock::now();
    rows = run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

bool same(const Rows& a, const Rows& b)
{
  return std::memcmp(a.data(), b.data(), sizeof(Rows)) == 0;
}

/// The angle, in degrees, of the rotation between PCL's transform and another one.
[[maybe_unused]] double rotationAngleDegrees(const Rows& pcl, const Eigen::Matrix4d& other)
{
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
    {
      r(i, j) = double(pcl[std::size_t(4 * i + j)]);
    }
  }
  const Eigen::Matrix3d between = r.transpose() * other.block<3, 3>(0, 0);
  return Eigen::AngleAxisd(between).angle() * 180.0 / M_PI;
}

/// One size's medians, kept for the peer's table.
struct PeerRow
{
  int count;
  double bare, serial, threaded;
  std::vector<double> peerOne, peerAll;
  double peerAngle;
};

void compareEntries()
{
  std::vector<PeerRow> peers;
  const unsigned cores = orvalign::usableCores();
  std::printf("%u usable cores, %d iterations, 5 degree rotation; medians of interleaved runs\n",
              cores, iterations);
  std::printf("%8s %5s %10s %10s %10s %12s %14s %10s\n", "points", "runs", "bare [s]", "serial [s]",
              "thread [s]", "bare/serial", "bare/threaded", "identical");
  for (int count : {1000, 10000, 100000})
  {
    PointList src = surface(count), tgt = moved(src);
    const int repeats = count >= 100000 ? 3 : count >= 10000 ? 5 : 9;
    Rows bare, serial, threaded;
    std::vector<double> tBare, tSerial, tThreaded, tPeerOne, tPeerAll;
    double peerAngle = 0.0;
    // Interleaved, so a change in machine load hits all alike.
    for (int r = 0; r < repeats; ++r)
    {
      tBare.push_back(seconds([&] { bare = barePcl(src, tgt); }));
      tSerial.push_back(seconds([&] { pcTransformation(src, tgt, serial.data(), iterations); }));
      tThreaded.push_back(
          seconds([&] { pcTransformation(src, tgt, threaded.data(), iterations, 0); }));
#ifdef WITH_OPEN3D_PEER
      Eigen::Matrix4d peerOne, peerAll;
      tPeerOne.push_back(seconds([&] { peerOne = peer::open3dIcp(src, tgt, iterations, 1); }));
      tPeerAll.push_back(seconds([&] { peerAll = peer::open3dIcp(src, tgt, iterations, 0); }));
      peerAngle =
          std::max(rotationAngleDegrees(bare, peerOne), rotationAngleDegrees(bare, peerAll));
#endif
    }
    const double b = median(tBare), s = median(tSerial), t = median(tThreaded);
    std::printf("%8d %5d %10.4f %10.4f %10.4f %12.2f %14.2f %10s\n", count, repeats, b, s, t, b / s,
                b / t, same(serial, bare) && same(threaded, bare) ? "yes" : "NO");
    peers.push_back({count, b, s, t, tPeerOne, tPeerAll, peerAngle});
  }
#ifdef WITH_OPEN3D_PEER
  std::printf("\nOpen3D (peer), the same inputs, timed in the same interleaved runs\n");
  std::printf("%8s %12s %12s %11s %11s %14s %16s %10s\n", "points", "1 thread [s]", "all [s]",
              "bare/1 thr", "bare/all", "serial: faster", "threaded: faster", "vs PCL [deg]");
  for (const PeerRow& row : peers)
  {
    const double one = median(row.peerOne), all = median(row.peerAll);
    std::printf("%8d %12.4f %12.4f %11.2f %11.2f %13.2fx %15.2fx %10.5f\n", row.count, one, all,
                row.bare / one, row.bare / all, one / row.serial, all / row.threaded,
                row.peerAngle);
  }
#endif
}

/// Nearest-neighbour queries alone, one thread, k = 1: the patch moved by `share` of the motion
/// against the patch (1: as in ICP's first iteration; 0.1: as after a few). Prints ns per query
/// for PCL's k-d tree (what ICP uses) and for the exact search including its fallback to PCL's
/// tree on ties, and how often that happens.
void compareSearch(int count, float share)
{
  const PointList target = surface(count), queries = moved(target, share);
  auto targetCloud = toCloud(target, true);
  auto queryCloud = toCloud(queries, true);
  // The same queries after one more small ICP-like step, searched with the hints left by the
  // first pass: what every iteration after the first asks.
  orvalign::Cloud nextQueries = *queryCloud;
  const Eigen::Affine3f step = Eigen::Translation3f(1e-4f, 0, -1e-4f) *
                               Eigen::AngleAxisf(0.001f, Eigen::Vector3f(0, 0.6f, 0.8f));
  for (auto& q : nextQueries.points)
  {
    q.getVector3fMap() = step * q.getVector3fMap();
  }
  pcl::search::KdTree<pcl::PointXYZ> pclTree;
  std::vector<double> tBuildPcl, tBuildExact, tLink, tPcl, tExact, tHinted;
  std::size_t declined = 0, differing = 0, ties = 0;
  for (int r = 0; r < 5; ++r)
  {
    std::shared_ptr<const orvalign::ExactNearestSearch> exact;
    tBuildPcl.push_back(seconds([&] { pclTree.setInputCloud(targetCloud); }));
    std::shared_ptr<orvalign::ExactNearestSearch> building;
    tBuildExact.push_back(
        seconds([&] { building = orvalign::ExactNearestSearch::over(*targetCloud, nullptr); }));
    tLink.push_back(seconds([&] { building->linkNeighbours(0, building->size()); }));
    exact = building;
    std::vector<pcl::index_t> pclIds(count), exactIds(count);
    std::vector<float> pclDists(count), exactDists(count);
    tPcl.push_back(seconds(
        [&]
        {
          pcl::Indices index(1);
          std::vector<float> distance(1);
          for (int i = 0; i < count; ++i)
          {
            pclTree.nearestKSearch((*queryCloud)[i], 1, index, distance);
            pclIds[i] = index[0];
            pclDists[i] = distance[0];
          }
        }));
    declined = 0;
    tExact.push_back(seconds(
        [&]
        {
          pcl::Indices index(1);
          std::vector<float> distance(1);
          for (int i = 0; i < count; ++i)
          {
            const pcl::PointXYZ& q = (*queryCloud)[i];
            if (exact->nearest(q.x, q.y, q.z, exactIds[i], exactDists[i]))
            {
              continue;
            }
            ++declined;
            pclTree.nearestKSearch(q, 1, index, distance);
            exactIds[i] = index[0];
            exactDists[i] = distance[0];
          }
        }));
    ties = exact->tieSearches();
    differing = 0;
    for (int i = 0; i < count; ++i)
    {
      differing +=
          pclIds[i] != exactIds[i] || std::memcmp(&pclDists[i], &exactDists[i], sizeof(float)) != 0;
    }

    std::vector<orvalign::ExactNearestSearch::Hint> hints(count,
                                                          orvalign::ExactNearestSearch::noHint);
    pcl::index_t id;
    float sqr;
    for (int i = 0; i < count; ++i)
    {
      const pcl::PointXYZ& q = (*queryCloud)[i];
      exact->nearest(q.x, q.y, q.z, id, sqr, &hints[i]);
    }
    tHinted.push_back(seconds(
        [&]
        {
          pcl::Indices index(1);
          std::vector<float> distance(1);
          for (int i = 0; i < count; ++i)
          {
            const pcl::PointXYZ& q = nextQueries[i];
            if (exact->nearest(q.x, q.y, q.z, exactIds[i], exactDists[i], &hints[i]))
            {
              continue;
            }
            pclTree.nearestKSearch(q, 1, index, distance);
            exactIds[i] = index[0];
            exactDists[i] = distance[0];
          }
        }));
  }
  const double perQuery = 1e9 / count;
  const double pclNs = median(tPcl) * perQuery, exactNs = median(tExact) * perQuery;
  std::printf("\nnearest-neighbour search, %d target points, %d queries %.1f degrees off, "
              "1 thread, k = 1, medians of 5\n",
              count, count, 5.0 * share);
  std::printf("%-34s %10s %10s %12s\n", "", "ns/query", "vs PCL", "build [ms]");
  std::printf("%-34s %10.1f %10.2f %12.2f\n", "PCL's k-d tree (FLANN, ICP's)", pclNs, 1.0,
              median(tBuildPcl) * 1e3);
  std::printf("%-34s %10.1f %10.2f %12.2f\n", "exact search (+ PCL on ties)", exactNs,
              pclNs / exactNs, median(tBuildExact) * 1e3);
  const double hintedNs = median(tHinted) * perQuery;
  std::printf("%-34s %10.1f %10.2f %12.2f  (linking neighbours)\n",
              "  hinted by the previous answer", hintedNs, pclNs / hintedNs, median(tLink) * 1e3);
#ifdef WITH_OPEN3D_PEER
  std::vector<double> tPeer, tPeerBuild;
  for (int r = 0; r < 5; ++r)
  {
    const peer::SearchTimes times = peer::open3dSearch(target, queries);
    tPeer.push_back(times.nsPerQuery);
    tPeerBuild.push_back(times.buildMs);
  }
  const double peerNs = median(tPeer);
  std::printf("%-34s %10.1f %10.2f %12.2f\n", "Open3D's k-d tree (peer)", peerNs, pclNs / peerNs,
              median(tPeerBuild));
#endif
  std::printf("near ties settled on the replica of FLANN's tree: %zu of %d (%.2f%%); declined "
              "to PCL's tree: %zu; answers differing from PCL's: %zu\n",
              ties, count, 100.0 * double(ties) / count, declined, differing);
}

/// `points` with every third point at `at`: a scanner's "no return" (0, 0, 0).
PointList withCopies(PointList points, const std::vector<float>& at)
{
  for (std::size_t i = 0; i < points.size(); i += 3)
  {
    points[i] = at;
  }
  return points;
}

/// Clouds where many points are exact copies: the time at each size and its growth as the size
/// doubles (near 2 when each group of copies costs PCL's tree a few queries, near 4 when every
/// query among copies walks the whole group); bare PCL, which walks the group, at the smallest
/// size, with the identity of the results.
void compareDuplicates()
{
  const struct
  {
    const char* what;
    std::function<PointList(int)> source, target;
  } cases[] = {
      {"a third at the origin",
       [](int n) {
         return withCopies(surface(n), {0, 0, 0});
       },
       [](int n) {
         return withCopies(moved(surface(n)), {0, 0, 0});
       }},
      {"all points identical",
       [](int n) {
         return PointList(std::size_t(n), {0.5f, 0.25f, 1});
       },
       [](int n) {
         return PointList(std::size_t(n), {0.25f, 0.5f, 1.25f});
       }},
  };
  std::printf("\nexact copies, %d iterations, medians of 3; growth: time / time at half the size\n",
              iterations);
  std::printf("%-24s %8s %10s %8s %12s %8s %10s %10s\n", "", "points", "serial [s]", "growth",
              "threaded [s]", "growth", "bare [s]", "identical");
  for (const auto& c : cases)
  {
    double previousSerial = 0, previousThreaded = 0;
    for (int count : {5000, 10000, 20000, 40000, 80000})
    {
      PointList src = c.source(count), tgt = c.target(count);
      Rows serial, threaded, bare;
      std::vector<double> tSerial, tThreaded;
      for (int r = 0; r < 3; ++r)
      {
        tSerial.push_back(seconds([&] { pcTransformation(src, tgt, serial.data(), iterations); }));
        tThreaded.push_back(
            seconds([&] { pcTransformation(src, tgt, threaded.data(), iterations, 0); }));
      }
      const double s = median(tSerial), t = median(tThreaded);
      char bareText[32] = "-", identical[8] = "-";
      if (count == 5000) // bare PCL walks each group per query: quadratic beyond this
      {
        const double b = seconds([&] { bare = barePcl(src, tgt); });
        std::snprintf(bareText, sizeof bareText, "%.4f", b);
        std::snprintf(identical, sizeof identical, "%s",
                      same(serial, bare) && same(threaded, bare) ? "yes" : "NO");
      }
      char growthSerial[16] = "-", growthThreaded[16] = "-";
      if (previousSerial > 0)
      {
        std::snprintf(growthSerial, sizeof growthSerial, "%.2f", s / previousSerial);
        std::snprintf(growthThreaded, sizeof growthThreaded, "%.2f", t / previousThreaded);
      }
      std::printf("%-24s %8d %10.4f %8s %12.4f %8s %10s %10s\n", c.what, count, s, growthSerial, t,
                  growthThreaded, bareText, identical);
      previousSerial = s;
      previousThreaded = t;
    }
  }
}

/// One run in a child process of its own, so its peak resident memory is its own: the inputs are
/// made there, then `run(src, tgt)` is timed. Returns seconds and peak bytes (0, 0 on failure).
std::pair<double, double> inChild(int count, int iters,
                                  const std::function<Rows(PointList&, PointList&, int)>& run,
                                  Rows& rows)
{
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0)
  {
    return {0, 0};
  }
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0)
  {
    close(pipeEnds[0]);
    PointList src = surface(count), tgt = moved(src);
    const auto start = std::chrono::steady_clock::now();
    struct
    {
      double time, peak;
      Rows rows;
    } out;
    out.rows = run(src, tgt, iters);
    out.time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    out.peak = double(usage.ru_maxrss) * 1024.0;
    const bool written = write(pipeEnds[1], &out, sizeof out) == ssize_t(sizeof out);
    _exit(written ? 0 : 1);
  }
  close(pipeEnds[1]);
  struct
  {
    double time, peak;
    Rows rows;
  } in{};
  const bool read = child > 0 && ::read(pipeEnds[0], &in, sizeof in) == ssize_t(sizeof in);
  close(pipeEnds[0]);
  if (child > 0)
  {
    waitpid(child, nullptr, 0);
  }
  if (!read)
  {
    return {0, 0};
  }
  rows = in.rows;
  return {in.time, in.peak};
}

/// The ratios of the large-cloud table: per size, ours against Open3D on the same threads and
/// against bare PCL (cost and memory, > 1: ours better); per run, the growth of the cost per
/// point and iteration from the smallest size to each larger one.
template <typename Runs>
void printLargeRatios(const std::vector<int>& counts, const Runs& runs,
                      const std::vector<std::vector<std::pair<double, double>>>& costs)
{
  const auto find = [&](const char* name) -> int
  {
    for (std::size_t r = 0; r < runs.size(); ++r)
    {
      if (std::string(runs[r].first) == name)
      {
        return int(r);
      }
    }
    return -1;
  };
  const int oursOne = find("ours, 1 thread"), oursAll = find("ours, all cores");
  const int peerOne = find("Open3D, 1 thread"), peerAll = find("Open3D, all cores");
  const int bare = find("bare PCL");
  std::printf("\nratios, > 1: ours cheaper (cost per point and iteration; peak bytes per point)\n");
  std::printf("%9s %14s %14s %14s %14s %14s %14s\n", "points", "O3D-1/ours-1", "O3D-all/ours-all",
              "bare/ours-1", "mem O3D-1/o-1", "mem O3D/o-all", "mem bare/o-1");
  for (std::size_t c = 0; c < counts.size(); ++c)
  {
    const auto ratio = [&](int a, int b, bool memory)
    {
      if (a < 0 || b < 0)
      {
        return std::string("-");
      }
      const double x = memory ? costs[c][std::size_t(a)].second / costs[c][std::size_t(b)].second
                              : costs[c][std::size_t(a)].first / costs[c][std::size_t(b)].first;
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", x);
      return std::string(text);
    };
    std::printf("%9d %14s %14s %14s %14s %14s %14s\n", counts[c],
                ratio(peerOne, oursOne, false).c_str(), ratio(peerAll, oursAll, false).c_str(),
                ratio(bare, oursOne, false).c_str(), ratio(peerOne, oursOne, true).c_str(),
                ratio(peerAll, oursAll, true).c_str(), ratio(bare, oursOne, true).c_str());
  }
  std::printf("growth of the cost per point and iteration from %d points (target <= 1.5)\n",
              counts.front());
  for (std::size_t r = 0; r < runs.size(); ++r)
  {
    std::printf("  %-18s", runs[r].first);
    for (std::size_t c = 1; c < counts.size(); ++c)
    {
      std::printf("  %d: %.2fx", counts[c], costs[c][r].first / costs[0][r].first);
    }
    std::printf("\n");
  }
}

/// Large clouds, 5 iterations, each configuration in a child process: microseconds per point
/// and iteration, the first iteration on its own (a 1-iteration run: the build and the far
/// queries), and peak resident bytes per point (the input lists included, the same for all).
void compareLarge(const std::vector<int>& counts, bool withBare)
{
  constexpr int largeIterations = 5;
  using Run = std::function<Rows(PointList&, PointList&, int)>;
  const Run bare = [](PointList& s, PointList& t, int n)
  {
    auto source = toCloud(s, false), target = toCloud(t, true);
    pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ, float> icp;
    icp.setMaximumIterations(n);
    icp.setInputSource(source);
    icp.setInputTarget(target);
    orvalign::Cloud aligned;
    icp.align(aligned, Eigen::Matrix4f::Identity());
    return rowsOf(icp.getFinalTransformation());
  };
  const Run serial = [](PointList& s, PointList& t, int n)
  {
    Rows r;
    pcTransformation(s, t, r.data(), n);
    return r;
  };
  const Run threaded = [](PointList& s, PointList& t, int n)
  {
    Rows r;
    pcTransformation(s, t, r.data(), n, 0);
    return r;
  };
  std::vector<std::pair<const char*, Run>> runs = {{"ours, 1 thread", serial},
                                                   {"ours, all cores", threaded}};
  if (withBare) // bare PCL at 10M points takes many minutes on a loaded machine
  {
    runs.insert(runs.begin(), {"bare PCL", bare});
  }
#ifdef WITH_OPEN3D_PEER
  runs.push_back({"Open3D, 1 thread", [](PointList& s, PointList& t, int n)
                  {
                    peer::open3dIcp(s, t, n, 1);
                    return Rows{};
                  }});
  runs.push_back({"Open3D, all cores", [](PointList& s, PointList& t, int n)
                  {
                    peer::open3dIcp(s, t, n, 0);
                    return Rows{};
                  }});
#endif
  std::printf("\nlarge clouds, %d iterations, %u usable cores, one child process per run\n",
              largeIterations, orvalign::usableCores());
  std::printf("%9s %-18s %10s %12s %12s %12s %10s %10s\n", "points", "", "time [s]", "us/pt/iter",
              "1st iter [s]", "bytes/point", "vs bare", "identical");
  // Per size and run: microseconds per point and iteration, and bytes per point.
  std::vector<std::vector<std::pair<double, double>>> costs;
  for (int count : counts)
  {
    costs.emplace_back();
    Rows reference{};
    double bareTime = 0;
    for (const auto& [name, run] : runs)
    {
      Rows rows, first;
      const auto [time, peak] = inChild(count, largeIterations, run, rows);
      const auto [firstTime, firstPeak] = inChild(count, 1, run, first);
      (void)firstPeak;
      const bool isBare = withBare && name == runs[0].first;
      if (isBare)
      {
        reference = rows;
        bareTime = time;
      }
      const bool pclPath = withBare && std::string(name).rfind("ours", 0) == 0;
      const double cost = 1e6 * time / (double(count) * largeIterations);
      costs.back().emplace_back(cost, peak / double(count));
      std::printf("%9d %-18s %10.3f %12.3f %12.3f %12.1f %10.2f %10s\n", count, name, time, cost,
                  firstTime, peak / double(count), bareTime > 0 ? bareTime / time : 0.0,
                  isBare    ? "-"
                  : pclPath ? (same(rows, reference) ? "yes" : "NO")
                            : "n/a");
    }
  }
  printLargeRatios(counts, runs, costs);
}

void sweepThreshold()
{
  const unsigned cores = orvalign::usableCores();
  std::printf("threaded search forced on, %u threads; ratio > 1 means threads pay\n", cores);
  std::printf("%8s %10s %12s %8s\n", "points", "serial [s]", "threaded [s]", "ratio");
  for (int count : {250, 500, 1000, 2000, 3000, 4000, 6000, 8000})
  {
    PointList src = surface(count), tgt = moved(src);
    Rows a, b;
    const double tSerial = bestOf(
        7,
        [&]
        {
          Rows r;
          pcTransformation(src, tgt, r.data(), iterations);
          return r;
        },
        a);
    const double tThreaded = bestOf(
        7, [&] { return parallelEstimation(src, tgt, cores); }, b);
    std::printf("%8d %10.5f %12.5f %8.2f%s\n", count, tSerial, tThreaded, tSerial / tThreaded,
                same(a, b) ? "" : "  NOT identical");
  }
}

} // namespace

int main(int argc, char** argv)
{
  if (argc > 1 && std::string(argv[1]) == "--threshold")
  {
    sweepThreshold();
  }
  else if (argc > 1 && std::string(argv[1]) == "--search")
  {
    std::vector<int> counts;
    for (int a = 2; a < argc; ++a)
    {
      counts.push_back(std::atoi(argv[a]));
    }
    for (int count : counts.empty() ? std::vector<int>{100000} : counts)
    {
      compareSearch(count, 1.0f);
      compareSearch(count, 0.1f);
    }
  }
  else if (argc > 1 && std::string(argv[1]) == "--large")
  {
    std::vector<int> counts;
    bool withBare = true;
    for (int a = 2; a < argc; ++a)
    {
      if (std::string(argv[a]) == "--no-bare")
      {
        withBare = false;
        continue;
      }
      counts.push_back(std::atoi(argv[a]));
    }
    compareLarge(counts.empty() ? std::vector<int>{100000, 1000000, 10000000} : counts, withBare);
  }
  else if (argc > 1 && std::string(argv[1]) == "--duplicates")
  {
    compareDuplicates();
  }
  else if (argc > 1 && std::string(argv[1]) == "--freedom")
  {
    orvalign::bench::printLockedMotionTables(argc > 2 ? std::atoi(argv[2]) : 8000);
  }
  else
  {
    compareEntries();
    compareSearch(100000, 1.0f);
    compareSearch(100000, 0.1f);
    compareDuplicates();
    orvalign::bench::printLockedMotionTables(8000);
  }
  return 0;
}
