#pragma once

// The two per-point steps of PCL's ICP iteration besides the search, on the threads the ICP
// object owns (IcpWorkers), which it hands to its correspondence search too: moving the source
// cloud by the iteration's transform, and copying the paired points into the matrices of the SVD
// estimation. Each point is computed with PCL's own expressions and lands in its own slot; the
// reduction that follows (Eigen's Umeyama) is PCL's call on the same matrices. The transform is
// therefore PCL's bit for bit, with any number of threads. On one thread they are PCL's loops.

#include "IcpWorkers.h"
#include "NonFiniteTransform.h"
#include "ParallelCorrespondenceEstimation.h"

#include <pcl/common/eigen.h>
#include <pcl/registration/icp.h>
#include <pcl/registration/transformation_estimation_svd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace orvalign
{

/// PCL's SVD estimation from the pairs (Umeyama, no scaling), with the copy of the paired points
/// into its two 3 x N matrices spread over the ICP's threads.
template <typename PointT>
class ParallelTransformationEstimationSVD
    : public pcl::registration::TransformationEstimationSVD<PointT, PointT, float>
{
public:
  using Base = pcl::registration::TransformationEstimationSVD<PointT, PointT, float>;
  using Base::estimateRigidTransformation;
  using typename Base::Matrix4;

  /// `workers`: the ICP's (ParallelTransformIcp::workers); null runs every copy on the caller.
  explicit ParallelTransformationEstimationSVD(std::shared_ptr<IcpWorkers> workers)
      : workers(workers ? std::move(workers) : std::make_shared<IcpWorkers>(1))
  {
  }

  void estimateRigidTransformation(const pcl::PointCloud<PointT>& source,
                                   const pcl::PointCloud<PointT>& target,
                                   const pcl::Correspondences& pairs,
                                   Matrix4& transform) const override
  {
    Eigen::Matrix<float, 3, Eigen::Dynamic> from, to;
    gather(source, target, pairs, from, to);
    transform = pcl::umeyama(from, to, false);
  }

  /// The threads that copy the pairs.
  const IcpWorkers& copyWorkers() const { return *workers; }

protected:
  /// The paired points as the columns of two 3 x N matrices, as PCL's SVD estimation copies them.
  void gather(const pcl::PointCloud<PointT>& source, const pcl::PointCloud<PointT>& target,
              const pcl::Correspondences& pairs, Eigen::Matrix<float, 3, Eigen::Dynamic>& from,
              Eigen::Matrix<float, 3, Eigen::Dynamic>& to) const
  {
    const auto count = static_cast<int>(pairs.size());
    from.resize(3, count);
    to.resize(3, count);
    workers->forEachBlock(std::size_t(count),
                          [&](std::size_t begin, std::size_t end)
                          {
                            for (std::size_t i = begin; i < end; ++i)
                            {
                              const PointT& s = source[pairs[i].index_query];
                              const PointT& t = target[pairs[i].index_match];
                              const auto c = static_cast<Eigen::Index>(i);
                              from(0, c) = s.x;
                              from(1, c) = s.y;
                              from(2, c) = s.z;
                              to(0, c) = t.x;
                              to(1, c) = t.y;
                              to(2, c) = t.z;
                            }
                          });
  }

private:
  std::shared_ptr<IcpWorkers> workers;
};

/// An ICP class (PCL's, or one derived from it) that owns the threads of its per-point steps:
/// its source cloud moves on them, and its correspondence search and estimate get them from
/// workers() when they are set up (IcpSetup). Its target tree is built on first use.
template <typename IcpBase> class ParallelTransformIcp : public IcpBase
{
public:
  using PointSource = typename IcpBase::PointCloudSource::PointType;
  using PointTarget = typename IcpBase::PointCloudTarget::PointType;
  using typename IcpBase::Matrix4;
  using typename IcpBase::PointCloudSource;

  /// PCL's ICP on up to `threads` threads, the caller's included (1: PCL's loops on the
  /// caller), with its target tree built only when something queries it: the exact search of
  /// our correspondence estimation answers the queries itself (DeferredKdTree).
  explicit ParallelTransformIcp(unsigned threads = 1) : pool(std::make_shared<IcpWorkers>(threads))
  {
    this->setSearchMethodTarget(std::make_shared<DeferredKdTree<PointTarget>>());
  }

  /// The threads of this ICP, to hand to the steps that share them. They live as long as the
  /// last holder.
  const std::shared_ptr<IcpWorkers>& workers() const { return pool; }

protected:
  /// PCL's transformCloud, point by point: x, y, z by the 4 x 4 transform in float, normals
  /// (when the source has them) by its rotation; a point with a non-finite coordinate, or a
  /// normal with one, is left as it is. Every transform PCL's loop applies (the start pose and
  /// each iteration's estimate) passes here before the next search: a non-finite one throws
  /// NonFiniteTransform instead of moving the source.
  void transformCloud(const PointCloudSource& input, PointCloudSource& output,
                      const Matrix4& transform) override
  {
    if (!allFinite(transform))
    {
      throw NonFiniteTransform();
    }
    if (pool->threadCount() <= 1)
    {
      IcpBase::transformCloud(input, output, transform);
      return;
    }
    const Eigen::Matrix4f tr = transform.template cast<float>();
    const Eigen::Matrix3f rot = tr.template block<3, 3>(0, 0);
    pool->forEachBlock(input.size(), [&](std::size_t begin, std::size_t end)
                       { transformPoints(input, output, tr, rot, begin, end); });
  }

private:
  void transformPoints(const PointCloudSource& input, PointCloudSource& output,
                       const Eigen::Matrix4f& tr, const Eigen::Matrix3f& rot, std::size_t begin,
                       std::size_t end) const
  {
    Eigen::Vector4f pt(0.0f, 0.0f, 0.0f, 1.0f), pt_t;
    Eigen::Vector3f nt, nt_t;
    for (std::size_t i = begin; i < end; ++i)
    {
      const auto* in = reinterpret_cast<const std::uint8_t*>(&input[i]);
      auto* out = reinterpret_cast<std::uint8_t*>(&output[i]);
      std::memcpy(&pt[0], in + this->x_idx_offset_, sizeof(float));
      std::memcpy(&pt[1], in + this->y_idx_offset_, sizeof(float));
      std::memcpy(&pt[2], in + this->z_idx_offset_, sizeof(float));
      if (!std::isfinite(pt[0]) || !std::isfinite(pt[1]) || !std::isfinite(pt[2]))
      {
        continue;
      }
      pt_t = tr * pt;
      std::memcpy(out + this->x_idx_offset_, &pt_t[0], sizeof(float));
      std::memcpy(out + this->y_idx_offset_, &pt_t[1], sizeof(float));
      std::memcpy(out + this->z_idx_offset_, &pt_t[2], sizeof(float));
      if (!this->source_has_normals_)
      {
        continue;
      }
      std::memcpy(&nt[0], in + this->nx_idx_offset_, sizeof(float));
      std::memcpy(&nt[1], in + this->ny_idx_offset_, sizeof(float));
      std::memcpy(&nt[2], in + this->nz_idx_offset_, sizeof(float));
      if (!std::isfinite(nt[0]) || !std::isfinite(nt[1]) || !std::isfinite(nt[2]))
      {
        continue;
      }
      nt_t = rot * nt;
      std::memcpy(out + this->nx_idx_offset_, &nt_t[0], sizeof(float));
      std::memcpy(out + this->ny_idx_offset_, &nt_t[1], sizeof(float));
      std::memcpy(out + this->nz_idx_offset_, &nt_t[2], sizeof(float));
    }
  }

  std::shared_ptr<IcpWorkers> pool;
};

} // namespace orvalign
