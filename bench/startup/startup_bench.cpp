// Whole-process start-up: scenovis-demo with a 1M-triangle STL and --screenshot against a bare
// host that opens the same file and saves a screenshot of the same size. The two are started in
// turn, run after run, so that the load of the machine falls on both alike.
#include <vtkNew.h>
#include <vtkPlaneSource.h>
#include <vtkSTLWriter.h>
#include <vtkTriangleFilter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

constexpr int runs = 7;

/// 1M triangles: a plane of 707 x 707 squares, two triangles each.
void writeMesh(const std::string& path)
{
  vtkNew<vtkPlaneSource> plane;
  plane->SetOrigin(0, 0, 0);
  plane->SetPoint1(200, 0, 0);
  plane->SetPoint2(0, 100, 0);
  plane->SetResolution(707, 707);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(plane->GetOutputPort());
  vtkNew<vtkSTLWriter> writer;
  writer->SetInputConnection(triangles->GetOutputPort());
  writer->SetFileTypeToBinary();
  writer->SetFileName(path.c_str());
  writer->Write();
}

/// Seconds the command took as a whole process; NaN when it failed.
double timed(const std::string& command)
{
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system((command + " > /dev/null 2>&1").c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == 0 ? seconds : std::nan("");
}

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main()
{
  const std::string dir = "/tmp/scenovis_startup_bench_" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  const std::string mesh = dir + "/mesh.stl";
  writeMesh(mesh);
  const std::string demo =
      std::string(SCENOVIS_DEMO) + " '" + mesh + "' --screenshot '" + dir + "/demo.png'";
  const std::string bare = std::string(BARE_HOST) + " '" + mesh + "' '" + dir + "/bare.png'";
  // One run each to warm the page cache and the shader caches, not counted.
  timed(demo);
  timed(bare);
  std::vector<double> demoSeconds, bareSeconds;
  for (int run = 0; run < runs; ++run)
  {
    demoSeconds.push_back(timed(demo));
    bareSeconds.push_back(timed(bare));
  }
  const double d = median(demoSeconds), b = median(bareSeconds);
  std::printf("start-up, a 1M-triangle STL to a 1200x600 screenshot, whole processes, median of "
              "%d interleaved runs\n",
              runs);
  std::printf("%-18s %10s %10s %8s %10s\n", "", "ours s", "bare s", "ratio", "target");
  std::printf("%-18s %10.3f %10.3f %7.2fx %10s\n", "scenovis-demo", d, b, d / b,
              d / b <= 1.0 ? "<= 1.00x" : "MISSED");
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
