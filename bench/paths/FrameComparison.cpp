/*
 * Writes one generated mesh to disk in four formats, then times how fast the viewer and a plain
 * VTK widget turn a camera around it and around a generated point cloud. The parent starts this
 * same executable again for each measurement and reads one printed line back through a pipe. The
 * child picks a scene by its kind string, draws it in an 800x600 window and prints the median
 * frame. Both sides share the data generators and the frame timer, so a difference comes from the
 * drawing side. The files must be written before the first child starts.
 */
#include "FrameComparison.h"

#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QDir>
#include <QString>
#include <QVBoxLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <QWidget>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkNew.h>
#include <vtkOBJReader.h>
#include <vtkOBJWriter.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkPLYReader.h>
#include <vtkPLYWriter.h>
#include <vtkPointData.h>
#include <vtkPointGaussianMapper.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

// One run turns the camera once around the scene: 360 / 20 is 18 degrees a frame.
constexpr int framesPerRun = 20;
// At 2500 points a row this makes 2000 full rows. The count must stay a multiple of 2500 for the
// last row to be full.
constexpr int cloudPoints = 5000000;

/// 2M triangles: a waved height field of 1001 x 1001 vertices, two triangles a square.
vtkSmartPointer<vtkPolyData> benchMesh()
{
  // 1001 vertices a side give 1000 x 1000 squares, hence 2,000,000 triangles over 1,002,001
  // points.
  constexpr int side = 1001;
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToFloat();
  points->SetNumberOfPoints(side * side);
  for (int j = 0; j < side; ++j)
  {
    for (int i = 0; i < side; ++i)
    {
      // Points are stored row by row, so vertex (i, j) has id j * side + i. The triangle loop
      // below relies on that numbering.
      points->SetPoint(j * side + i, i * 0.2, j * 0.2,
                       8.0 * std::sin(i * 0.013) * std::cos(j * 0.017));
    }
  }
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  for (int j = 0; j + 1 < side; ++j)
  {
    for (int i = 0; i + 1 < side; ++i)
    {
      // Corners of one square: a and b on row j, c and d above them on row j + 1. Both triangles
      // share the diagonal a-d and wind the same way, so their normals agree. For the first square
      // the ids are 0, 1, 1001 and 1002, giving (0, 1, 1002) and (0, 1002, 1001).
      const vtkIdType a = j * side + i, b = a + 1, c = a + side, d = c + 1;
      const vtkIdType first[3] = {a, b, d}, second[3] = {a, d, c};
      polys->InsertNextCell(3, first);
      polys->InsertNextCell(3, second);
    }
  }
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(points);
  mesh->SetPolys(polys);
  return mesh;
}

// Writes the mesh as OFF text: the counts, then the points, then the faces. The caller must pass
// triangles only, because each face is written with a fixed count of 3 and exactly three ids are
// read from it. If the file can't be opened, nothing is written and the caller isn't told.
void writeOff(vtkPolyData* mesh, const std::string& path)
{
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
  {
    return;
  }
  std::fprintf(f, "OFF\n%lld %lld 0\n", static_cast<long long>(mesh->GetNumberOfPoints()),
               static_cast<long long>(mesh->GetNumberOfCells()));
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    double p[3];
    mesh->GetPoint(i, p);
    std::fprintf(f, "%.6g %.6g %.6g\n", p[0], p[1], p[2]);
  }
  vtkIdType n;
  const vtkIdType* ids;
  vtkCellArray* polys = mesh->GetPolys();
  // The traversal position lives in the cell array itself. GetNextCell returns 0 after the last
  // cell, which ends the loop.
  for (polys->InitTraversal(); polys->GetNextCell(n, ids);)
  {
    std::fprintf(f, "3 %lld %lld %lld\n", static_cast<long long>(ids[0]),
                 static_cast<long long>(ids[1]), static_cast<long long>(ids[2]));
  }
  std::fclose(f);
}

/// The bench cloud's points: a gently waved grid, 2500 points a row.
std::vector<QVector3D> cloudCoordinates()
{
  std::vector<QVector3D> points(cloudPoints);
  for (int i = 0; i < cloudPoints; ++i)
  {
    // The remainder gives the column and the integer division the row: point 2501 is column 1 of
    // row 1, at x 0.12 and y 0.08.
    const float x = float(i % 2500) * 0.12f, y = float(i / 2500) * 0.08f;
    points[i] = QVector3D(x, y, 5.0f * std::sin(x * 0.02f) * std::cos(y * 0.03f));
  }
  return points;
}

/// Median of `framesPerRun` frames, the camera turned between them.
double medianFrame(vtkRenderWindow* window, vtkRenderer* renderer)
{
  // The camera is fitted and two frames are drawn untimed, so that one-time work such as uploading
  // the geometry stays out of the median.
  renderer->ResetCamera();
  window->Render();
  window->Render();
  std::vector<double> frames;
  for (int i = 0; i < framesPerRun; ++i)
  {
    // The turn is made before the clock starts, and gives each timed frame a new view of the
    // scene.
    renderer->GetActiveCamera()->Azimuth(360.0 / framesPerRun);
    const auto start = std::chrono::steady_clock::now();
    window->Render();
    frames.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  // A full sort isn't needed: this puts the value of rank 10 of the 20 (counted from 0) in its
  // place, the upper of the two middle ones.
  std::nth_element(frames.begin(), frames.begin() + frames.size() / 2, frames.end());
  return frames[frames.size() / 2];
}

// Chooses the reader by the text after the last dot. Both ply and off end in the last branch, so
// an off path needs a ply file of the same base name beside it.
vtkSmartPointer<vtkPolyData> readWithVtk(const std::string& path)
{
  const std::string suffix = path.substr(path.rfind('.') + 1);
  vtkSmartPointer<vtkPolyDataAlgorithm> reader;
  if (suffix == "stl")
  {
    auto stl = vtkSmartPointer<vtkSTLReader>::New();
    stl->SetFileName(path.c_str());
    reader = stl;
  }
  else if (suffix == "obj")
  {
    auto obj = vtkSmartPointer<vtkOBJReader>::New();
    obj->SetFileName(path.c_str());
    reader = obj;
  }
  else
  {
    // VTK has no OFF reader: the same mesh as VTK's PLY reader gives it.
    auto ply = vtkSmartPointer<vtkPLYReader>::New();
    ply->SetFileName((path.substr(0, path.rfind('.')) + ".ply").c_str());
    reader = ply;
  }
  reader->Update();
  // The returned smart pointer takes its own reference, so the mesh outlives the reader released
  // here.
  return reader->GetOutput();
}

/// A bare host: one QVTKOpenGLNativeWidget with a renderer and one actor, drawn as the viewer
/// draws it (gradient background, the actor's material set by `look`), so that the two sides
/// differ in what the viewer does beyond VTK and not in the picture.
double bareFrame(vtkSmartPointer<vtkMapper> mapper, const std::function<void(vtkActor*)>& look)
{
  // The host lives on the stack and owns the layout and the widget, which go with it when the
  // function returns.
  QWidget host;
  host.setFixedSize(800, 600);
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* widget = new QVTKOpenGLNativeWidget(&host);
  layout->addWidget(widget);
  vtkNew<vtkGenericOpenGLRenderWindow> window;
  widget->setRenderWindow(window);
  vtkNew<vtkRenderer> renderer;
  renderer->GradientBackgroundOn();
  renderer->SetBackground2(0.99, 0.99, 0.99);
  renderer->SetBackground(0.7, 0.7, 0.7);
  window->AddRenderer(renderer);
  vtkNew<vtkActor> actor;
  actor->SetMapper(mapper);
  look(actor);
  renderer->AddActor(actor);
  host.show();
  // Lets Qt show the window and set up its GL context before anything is timed.
  for (int i = 0; i < 20; ++i)
  {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return medianFrame(window, renderer);
}

// The viewer's counterpart of bareFrame: same window size, same event loop passes, same frame
// timer. `draw` runs once the window is up, and the passes after it let the viewer finish what it
// queued before timing starts.
double ourFrame(const std::function<void(Scenovis&)>& draw)
{
  QWidget host;
  host.setFixedSize(800, 600);
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* viewer = new Scenovis(&host);
  layout->addWidget(viewer->getVtkView());
  host.show();
  for (int i = 0; i < 20; ++i)
  {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  draw(*viewer);
  for (int i = 0; i < 20; ++i)
  {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // The timer needs the VTK window and renderer behind the viewer's widget. The unchecked cast
  // requires getVtkView to return a QVTKOpenGLNativeWidget.
  auto* widget = static_cast<QVTKOpenGLNativeWidget*>(viewer->getVtkView());
  vtkRenderWindow* window = widget->renderWindow();
  return medianFrame(window, window->GetRenderers()->GetFirstRenderer());
}

// Runs one measurement in a new process and returns its milliseconds, or NAN if the process can't
// be started or prints no result line.
double childFrame(const char* self, const char* kind, const std::string& path)
{
  // The quotes keep the path a single argument, even with spaces in it; main takes the child's
  // branch only when that argument is present.
  const std::string command = std::string(self) + " frame " + kind + " '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
  {
    return NAN;
  }
  double ms = NAN;
  char line[256];
  while (std::fgets(line, sizeof line, pipe))
  {
    // A line that doesn't match leaves `ms` as it was, so other output of the child is skipped.
    std::sscanf(line, "frame ms %lf", &ms);
  }
  pclose(pipe);
  return ms;
}

} // namespace

int runFrameChild(const char* kind, const char* path)
{
  // As the viewer's surface format: no multisampling on either side.
  vtkOpenGLRenderWindow::SetGlobalMaximumNumberOfMultiSamples(0);
  const std::string k = kind;
  double ms = NAN;
  if (k == "mesh-ours")
  {
    ms = ourFrame([path](Scenovis& viewer) { viewer.openVtkFile(QString::fromLocal8Bit(path)); });
  }
  else if (k == "mesh-bare")
  {
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputData(readWithVtk(path));
    // Colour comes from the actor's property set below, not from arrays the file may carry.
    mapper->ScalarVisibilityOff();
    ms = bareFrame(mapper,
                   [](vtkActor* actor)
                   {
                     vtkProperty* property = actor->GetProperty();
                     property->SetAmbient(0.2);
                     property->SetDiffuse(0.6);
                     property->SetSpecular(0.3);
                     property->SetInterpolationToFlat();
                     property->SetColor(0.7, 0.7, 0.7);
                   });
  }
  else if (k == "cloud-ours")
  {
    const auto points = cloudCoordinates();
    ms = ourFrame([&points](Scenovis& viewer) { viewer.renderPointCloud(points); });
  }
  else if (k == "cloud-bare")
  {
    const auto coordinates = cloudCoordinates();
    auto xyz = vtkSmartPointer<vtkFloatArray>::New();
    xyz->SetNumberOfComponents(3);
    xyz->SetNumberOfTuples(cloudPoints);
    // Copies the block as it lies, which needs QVector3D to be three packed floats: 5,000,000 x 12
    // bytes is 60 MB.
    std::memcpy(xyz->GetPointer(0), coordinates.data(), coordinates.size() * sizeof(QVector3D));
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetData(xyz);
    auto cloud = vtkSmartPointer<vtkPolyData>::New();
    cloud->SetPoints(points);
    // VTK's plain way to draw round points: one vertex cell a point, drawn as spheres.
    auto verts = vtkSmartPointer<vtkCellArray>::New();
    // Reserves room for one cell and one point id per point, so the insertions below needn't grow
    // the arrays.
    verts->AllocateExact(cloudPoints, cloudPoints);
    for (vtkIdType i = 0; i < cloudPoints; ++i)
    {
      verts->InsertNextCell(1, &i);
    }
    cloud->SetVerts(verts);
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputData(cloud);
    mapper->ScalarVisibilityOff();
    ms = bareFrame(mapper,
                   [](vtkActor* actor)
                   {
                     vtkProperty* property = actor->GetProperty();
                     property->SetPointSize(6.0);
                     property->SetRenderPointsAsSpheres(true);
                     property->SetColor(1.0, 0.55, 0.0);
                   });
  }
  else
  {
    // No result line is printed here, so the parent's figure stays NAN.
    std::fprintf(stderr, "unknown frame kind %s\n", kind);
    return 2;
  }
  // childFrame parses this exact wording; the two formats must change together.
  std::printf("frame ms %.3f\n", ms);
  return 0;
}

void benchFrames(const char* self)
{
  const std::string dir = QDir::tempPath().toStdString() + "/scenovis_frames_bench";
  QDir().mkpath(QString::fromStdString(dir));
  {
    // The block releases the mesh and its writers before any child is started.
    vtkSmartPointer<vtkPolyData> mesh = benchMesh();
    std::printf("\nframes, %lld triangles and a %d-point cloud, 800x600, median of %d turned "
                "frames, each side in its own process; median of 3 interleaved runs\n",
                static_cast<long long>(mesh->GetNumberOfCells()), cloudPoints, framesPerRun);
    vtkNew<vtkSTLWriter> stl;
    stl->SetInputData(mesh);
    stl->SetFileTypeToBinary();
    stl->SetFileName((dir + "/mesh.stl").c_str());
    stl->Write();
    vtkNew<vtkPLYWriter> ply;
    ply->SetInputData(mesh);
    ply->SetFileTypeToBinary();
    ply->SetFileName((dir + "/mesh.ply").c_str());
    ply->Write();
    vtkNew<vtkOBJWriter> obj;
    obj->SetInputData(mesh);
    obj->SetFileName((dir + "/mesh.obj").c_str());
    obj->Write();
    writeOff(mesh, dir + "/mesh.off");
  }
  std::printf("%-22s %12s %12s %9s %10s\n", "", "ours ms", "bare VTK ms", "ratio", "target");
  // Measures and prints one table row. The two sides take turns, so a slow spell of the machine is
  // likely to touch both, and each side's middle value of three is reported.
  auto row = [&](const char* name, const char* ours, const char* bare, const std::string& path)
  {
    std::vector<double> o, b;
    for (int run = 0; run < 3; ++run)
    {
      o.push_back(childFrame(self, ours, path));
      b.push_back(childFrame(self, bare, path));
    }
    std::sort(o.begin(), o.end());
    std::sort(b.begin(), b.end());
    // The target allows the viewer 5 percent over bare VTK: 10.4 against 10.0 ms is 1.04 and
    // passes, 10.6 against 10.0 is 1.06 and prints MISSED.
    const double ratio = o[1] / b[1];
    std::printf("%-22s %12.1f %12.1f %8.2fx %10s\n", name, o[1], b[1], ratio,
                ratio <= 1.05 ? "<= 1.05x" : "MISSED");
  };
  for (const char* suffix : {"stl", "ply", "obj", "off"})
  {
    row((std::string("mesh from ") + suffix).c_str(), "mesh-ours", "mesh-bare",
        dir + "/mesh." + suffix);
  }
  row("5M-point cloud", "cloud-ours", "cloud-bare", "");
}
