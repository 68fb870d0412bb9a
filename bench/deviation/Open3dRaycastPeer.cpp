/*
 * Times one Open3D scene over three stretches, the build with a one-point query, the closest
 * points and the signed distances, and turns the results into plain vectors outside them. The
 * query tensor is made once and shared by the two full queries, so its copy counts towards the
 * closest-point time alone.
 */
#include "Open3dRaycastPeer.h"

#include <open3d/core/Tensor.h>
#include <open3d/t/geometry/RaycastingScene.h>

#include <chrono>
#include <cmath>
#include <ctime>

namespace peer
{

namespace
{

double seconds(std::chrono::steady_clock::time_point since)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

RaycastRun open3dRaycast(const std::vector<float>& xyz, const std::vector<std::uint32_t>& triangles,
                         const std::vector<float>& points, int threads)
{
  namespace core = open3d::core;
  RaycastRun run;
  const auto vertexCount = std::int64_t(xyz.size() / 3);
  const auto triangleCount = std::int64_t(triangles.size() / 3);
  const auto pointCount = std::int64_t(points.size() / 3);

  auto start = std::chrono::steady_clock::now();
  open3d::t::geometry::RaycastingScene scene(threads);
  scene.AddTriangles(core::Tensor(xyz, {vertexCount, 3}, core::Float32),
                     core::Tensor(triangles, {triangleCount, 3}, core::UInt32));
  // This query reads the first three floats, so points must hold at least one point.
  scene.ComputeClosestPoints(
      core::Tensor(std::vector<float>(points.begin(), points.begin() + 3), {1, 3}, core::Float32),
      threads);
  run.buildSeconds = seconds(start);

  start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  const core::Tensor queries(points, {pointCount, 3}, core::Float32);
  auto closest = scene.ComputeClosestPoints(queries, threads);
  run.closestSeconds = seconds(start);
  // std::clock adds up the CPU time of all the process's threads: 8 CPU seconds in 2 s of wall
  // time give 4 cores.
  run.closestCores = double(std::clock() - cpuStart) / CLOCKS_PER_SEC / run.closestSeconds;

  start = std::chrono::steady_clock::now();
  const core::Tensor signedDistance = scene.ComputeSignedDistance(queries, threads);
  run.signedSeconds = seconds(start);

  const std::vector<float> on = closest["points"].ToFlatVector<float>();
  run.triangle = closest["primitive_ids"].ToFlatVector<std::uint32_t>();
  run.signedDistance = signedDistance.ToFlatVector<float>();
  run.distance.resize(std::size_t(pointCount));
  for (std::size_t i = 0; i < run.distance.size(); ++i)
  {
    // Each coordinate is widened to double before the subtraction, so the only rounding to float
    // is that already in the inputs.
    const double d[3] = {double(points[3 * i]) - on[3 * i],
                         double(points[3 * i + 1]) - on[3 * i + 1],
                         double(points[3 * i + 2]) - on[3 * i + 2]};
    run.distance[i] = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
  return run;
}

} // namespace peer
