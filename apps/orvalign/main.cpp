// orvalign: registers one point file onto another and prints the rigid transform.

#include "PointFile.h"

#include <Orvalign/Orvalign.h>

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_types.h>

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>

namespace
{

constexpr int usageError = 2;

const char* const usage = "usage: orvalign [--iterations N] [--threads N] SOURCE TARGET\n"
                          "  SOURCE, TARGET  point files: .xyz/.txt (x y z per line), .pcd, .ply\n"
                          "  --iterations N  ICP iteration limit (default 50); 0 runs one iteration\n"
                          "  --threads N     workers for the neighbour search (default 0: all cores);\n"
                          "                  never more than the cores this process may use\n";

struct Options
{
  int iterations = 50;
  int threads = 0;
  std::string source, target;
};

struct UsageError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

int parseCount(const std::string& option, const char* text)
{
  if (!text)
    throw UsageError(option + " needs a value");
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < 0 ||
      value > std::numeric_limits<int>::max())
    throw UsageError(option + " needs a non-negative integer, got '" + text + "'");
  return static_cast<int>(value);
}

Options parseArguments(int argc, char** argv)
{
  Options options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    if (arg == "--iterations")
      options.iterations = parseCount(arg, argv[++i < argc ? i : argc]);
    else if (arg == "--threads")
      options.threads = parseCount(arg, argv[++i < argc ? i : argc]);
    else if (arg.size() > 1 && arg[0] == '-')
      throw UsageError("unknown option '" + arg + "'");
    else
      files.push_back(arg);
  }
  if (files.size() != 2)
    throw UsageError("expected SOURCE and TARGET, got " + std::to_string(files.size()) +
                     " file argument(s)");
  options.source = files[0];
  options.target = files[1];
  return options;
}

/// Root mean square distance from each transformed valid source point to its nearest target.
double rmsDistance(const std::vector<std::vector<float>>& src,
                   const std::vector<std::vector<float>>& tgt, const float* rows)
{
  auto finite = [](const std::vector<float>& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
  };
  pcl::PointCloud<pcl::PointXYZ>::Ptr target(new pcl::PointCloud<pcl::PointXYZ>);
  for (const auto& p : tgt)
    if (finite(p))
      target->push_back(pcl::PointXYZ(p[0], p[1], p[2]));
  if (target->empty())
    return std::numeric_limits<double>::quiet_NaN();
  pcl::KdTreeFLANN<pcl::PointXYZ> tree;
  tree.setInputCloud(target);

  pcl::Indices index(1);
  std::vector<float> sqrDistance(1);
  double sum = 0;
  std::size_t count = 0;
  for (const auto& p : src)
  {
    if (!finite(p))
      continue;
    pcl::PointXYZ q;
    q.x = rows[0] * p[0] + rows[1] * p[1] + rows[2] * p[2] + rows[3];
    q.y = rows[4] * p[0] + rows[5] * p[1] + rows[6] * p[2] + rows[7];
    q.z = rows[8] * p[0] + rows[9] * p[1] + rows[10] * p[2] + rows[11];
    if (tree.nearestKSearch(q, 1, index, sqrDistance) == 1)
    {
      sum += sqrDistance[0];
      ++count;
    }
  }
  return count ? std::sqrt(sum / count) : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

int main(int argc, char** argv)
{
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h")
    {
      std::cout << usage;
      return 0;
    }

  Options options;
  std::vector<std::vector<float>> src, tgt;
  try
  {
    options = parseArguments(argc, argv);
    src = readPointFile(options.source);
    tgt = readPointFile(options.target);
  }
  catch (const UsageError& e)
  {
    std::cerr << "orvalign: " << e.what() << "\n" << usage;
    return usageError;
  }
  catch (const PointFileError& e)
  {
    std::cerr << "orvalign: " << e.what() << "\n";
    return usageError;
  }

  if (src.size() != tgt.size())
  {
    std::cerr << "orvalign: " << options.source << " has " << src.size() << " points but "
              << options.target << " has " << tgt.size()
              << "; this registration needs equally long point lists\n";
    return usageError;
  }

  float rows[12];
  if (!pcTransformation(src, tgt, rows, options.iterations, options.threads))
  {
    std::cerr << "orvalign: the registration rejected the input\n";
    return usageError;
  }

  std::cout << std::setprecision(std::numeric_limits<float>::max_digits10);
  for (int r = 0; r < 3; ++r)
    std::cout << rows[4 * r] << ' ' << rows[4 * r + 1] << ' ' << rows[4 * r + 2] << ' '
              << rows[4 * r + 3] << '\n';
  std::cout << "RMS distance: " << rmsDistance(src, tgt, rows) << '\n';
  return 0;
}
