#include "ToolMotion.h"

#include "AxisGlyphs.h"
#include "ItemValues.h"
#include "PoseSequenceRendering.h"
#include "SceneColours.h"
#include "SceneItems.h"
#include "TriangleMeshBuilder.h"
#include "VTKWidget.h"

#include <QElapsedTimer>
#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace scenovis
{

namespace
{
constexpr float pathWidth = 3.0f;
// Wider than the path, so that the part already run stands out over it.
constexpr float trailWidth = 5.0f;
constexpr float markerWidth = 3.0f;

bool finitePose(const Eigen::Isometry3d& pose)
{
  return pose.matrix().allFinite();
}

std::array<double, 16> rowMajor(const Eigen::Isometry3d& pose)
{
  std::array<double, 16> m;
  for (int r = 0; r < 4; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m[4 * r + c] = pose.matrix()(r, c);
    }
  }
  return m;
}

/// The triad of the tool's own frame: X, Y and Z arrows from its origin.
vtkSmartPointer<vtkPolyData> toolTriad(double length)
{
  const double identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  ArrowArrays arrows(3);
  makeFrameArrows(identity, length, arrows);
  return arrows.polyData();
}

/// A steady clock in nanoseconds, started with the tool.
ToolMotion::Clock steadyClock()
{
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  return [started] { return started->nsecsElapsed(); };
}
} // namespace

ToolMotion::ToolMotion(Scenovis* viewer, VTKWidget* view)
    : QObject(view), viewer(viewer), view(view), clock(steadyClock())
{
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(tickMilliseconds);
  connect(&timer, &QTimer::timeout, this, &ToolMotion::tick);

  markerActor = vtkSmartPointer<vtkActor>::New();
  markerActor->SetMapper(vtkSmartPointer<vtkPolyDataMapper>::New());
  markerActor->SetUserMatrix(markerPose);
  markerActor->PickableOff();

  // The cell array's own arrays, written in place from then on: no conversion between the
  // array we hold and the one it draws from.
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->Use64BitStorage();
  trailOffsets = cells->GetOffsetsArray64();
  trailConnectivity = cells->GetConnectivityArray64();
  trailOffsets->SetNumberOfValues(2);
  trailOffsets->SetValue(0, 0);
  trailOffsets->SetValue(1, 0);
  trailData = vtkSmartPointer<vtkPolyData>::New();
  trailData->SetLines(cells);
  auto trailMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  trailMapper->SetInputData(trailData);
  // Drawn a little in front of the path it lies on, so that the path never hides it.
  trailMapper->SetResolveCoincidentTopologyToPolygonOffset();
  trailMapper->SetRelativeCoincidentTopologyLineOffsetParameters(0, -66000);
  trailActor = vtkSmartPointer<vtkActor>::New();
  trailActor->SetMapper(trailMapper);
  trailActor->PickableOff();
  // A part of the path, whose extent the path already gives the camera.
  trailActor->UseBoundsOff();
  vtkProperty* trailLook = trailActor->GetProperty();
  trailLook->SetColor(toolTrailColour[0], toolTrailColour[1], toolTrailColour[2]);
  trailLook->SetLighting(false);
  trailLook->SetLineWidth(static_cast<float>(trailWidth * view->screenPixelRatio()));

  auto onRender = vtkSmartPointer<vtkCallbackCommand>::New();
  onRender->SetClientData(this);
  onRender->SetCallback([](vtkObject*, unsigned long, void* self, void*)
                        { static_cast<ToolMotion*>(self)->syncWithItem(); });
  renderWindow = view->renderWindow();
  renderObserver = renderWindow->AddObserver(vtkCommand::StartEvent, onRender);
}

ToolMotion::~ToolMotion()
{
  renderWindow->RemoveObserver(renderObserver);
}

ToolMotion* ToolMotion::of(const VTKWidget* view)
{
  return view ? view->findChild<ToolMotion*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

ToolMotion* ToolMotion::obtain(Scenovis* viewer, VTKWidget* view)
{
  if (!view)
  {
    return nullptr;
  }
  ToolMotion* tool = of(view);
  return tool ? tool : new ToolMotion(viewer, view);
}

void ToolMotion::setClock(Clock steady)
{
  clock = std::move(steady);
}

bool ToolMotion::hasPath()
{
  if (pathItem != 0 && !view->scene().find(pathItem))
  {
    dropTool();
  }
  return pathItem != 0;
}

void ToolMotion::dropTool()
{
  timer.stop();
  vtkRenderer* renderer = view->getRenderer();
  renderer->RemoveActor(trailActor);
  renderer->RemoveActor(markerActor);
  pathItem = 0;
  current = -1;
  poseMatrices.clear();
  poseMatrices.shrink_to_fit();
  pointOrder.clear();
  pointOrder.shrink_to_fit();
  trailConnectivity->SetArray(nullptr, 0, 1);
  trailOffsets->SetValue(1, 0);
  trailData->SetPoints(nullptr);
  view->requestRepaint();
}

bool ToolMotion::setPath(const Scenovis::PoseList& poses)
{
  if (poses.empty() || !std::all_of(poses.begin(), poses.end(), finitePose) ||
      poses.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
  {
    return false;
  }
  std::vector<std::array<double, 16>> matrices;
  matrices.reserve(poses.size());
  std::transform(poses.begin(), poses.end(), std::back_inserter(matrices), rowMajor);
  std::vector<PointId> order(poses.size());
  std::iota(order.begin(), order.end(), PointId(0));
  // Everything that allocates in proportion to the path is made before the old path goes.
  vtkSmartPointer<vtkPolyData> line = buildPosePolyline(poses);

  // The previous path goes with its item.
  if (hasPath())
  {
    view->removeProps(view->scene().find(pathItem)->props);
    view->scene().erase(pathItem);
    layoutScalarBars(view); // the bars of the items left close up, as after remove()
    dropTool();
  }

  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(line);
  auto pathActor = vtkSmartPointer<vtkActor>::New();
  pathActor->SetMapper(mapper);
  vtkProperty* look = pathActor->GetProperty();
  look->SetColor(toolPathColour[0], toolPathColour[1], toolPathColour[2]);
  look->SetLighting(false);
  look->SetLineWidth(pathWidth);
  view->addActor(pathActor);

  ItemRecord record;
  record.kind = ItemKind::ToolPath;
  record.name = QStringLiteral("tool path");
  record.data = line;
  record.actor = pathActor;
  record.props = {pathActor};
  pathItem = view->scene().add(std::move(record)).id;

  poseMatrices = std::move(matrices);
  pointOrder = std::move(order);
  trailData->SetPoints(line->GetPoints());
  shapeMarker();
  vtkRenderer* renderer = view->getRenderer();
  renderer->AddActor(trailActor);
  renderer->AddActor(markerActor);
  current = -1;
  moveTo(0);
  return true;
}

void ToolMotion::shapeMarker()
{
  auto* mapper = vtkPolyDataMapper::SafeDownCast(markerActor->GetMapper());
  vtkProperty* look = markerActor->GetProperty();
  if (toolMesh)
  {
    mapper->SetInputData(toolMesh);
    mapper->ScalarVisibilityOff();
    look->SetColor(toolMeshColour[0], toolMeshColour[1], toolMeshColour[2]);
    look->SetLighting(true);
    look->SetAmbient(0.2);
    look->SetDiffuse(0.6);
    look->SetSpecular(0.3);
  }
  else
  {
    // The triad's cell colours show as they are.
    mapper->SetInputData(toolTriad(view->scene().triadLength));
    mapper->ScalarVisibilityOn();
    look->SetLighting(false);
  }
  look->SetLineWidth(static_cast<float>(markerWidth * view->screenPixelRatio()));
  view->requestRepaint();
}

bool ToolMotion::setMesh(const std::vector<float>& vertices, const std::vector<int>& faces)
{
  if (vertices.empty() || faces.empty() || vertices.size() % 3 != 0 || faces.size() % 3 != 0 ||
      !std::all_of(vertices.begin(), vertices.end(), [](float v) { return std::isfinite(v); }))
  {
    return false;
  }
  const auto count = static_cast<long long>(vertices.size() / 3);
  if (!std::all_of(faces.begin(), faces.end(),
                   [count](int index) { return index >= 0 && index < count; }))
  {
    return false;
  }
  toolMesh = buildTriangleMesh(vertices, faces, false).polyData;
  shapeMarker();
  return true;
}

void ToolMotion::clearMesh()
{
  if (toolMesh)
  {
    toolMesh = nullptr;
    shapeMarker();
  }
}

void ToolMotion::moveTo(int index)
{
  if (index == current)
  {
    return;
  }
  current = index;
  std::memcpy(&markerPose->Element[0][0], poseMatrices[index].data(), sizeof(double) * 16);
  markerPose->Modified();
  // The trail's one cell: poses 0 to index, a window on the buffer of point ids.
  trailConnectivity->SetArray(pointOrder.data(), index + 1, 1);
  trailOffsets->SetValue(1, index + 1);
  trailData->GetLines()->Modified();
  view->requestRepaint();
  if (viewer)
  {
    emit viewer->toolPositionChanged(index);
  }
}

bool ToolMotion::setPosition(int index)
{
  if (!hasPath() || index < 0 || index >= static_cast<int>(poseMatrices.size()))
  {
    return false;
  }
  if (timer.isActive())
  {
    // A playback goes on from the new position at its pace.
    playStart = clock();
    playStartIndex = index;
  }
  moveTo(index);
  return true;
}

int ToolMotion::position()
{
  return hasPath() ? current : -1;
}

bool ToolMotion::play(double seconds)
{
  if (!hasPath() || !std::isfinite(seconds) || !(seconds > 0.0))
  {
    return false;
  }
  const int last = static_cast<int>(poseMatrices.size()) - 1;
  if (current == last)
  {
    moveTo(0);
  }
  playStart = clock();
  playStartIndex = current;
  posesPerNanosecond = last / (seconds * 1e9);
  timer.start();
  return true;
}

void ToolMotion::pause()
{
  timer.stop();
}

bool ToolMotion::playing()
{
  return hasPath() && timer.isActive();
}

void ToolMotion::tick()
{
  if (!timer.isActive() || !hasPath())
  {
    return;
  }
  const int last = static_cast<int>(poseMatrices.size()) - 1;
  // From the time elapsed, not from the ticks counted: a late tick skips poses, and the path
  // ends on time however slow the frames are.
  const double advanced = std::floor(double(clock() - playStart) * posesPerNanosecond);
  const int index = advanced >= double(last - playStartIndex)
                        ? last
                        : playStartIndex + static_cast<int>(std::max(0.0, advanced));
  if (index == last)
  {
    timer.stop();
  }
  // The signal may reach a host that pauses, moves or removes the tool; nothing follows it.
  moveTo(index);
}

vtkIdType ToolMotion::trailPoints() const
{
  return pathItem != 0 ? trailData->GetLines()->GetNumberOfConnectivityIds() : 0;
}

void ToolMotion::syncWithItem()
{
  if (!hasPath())
  {
    return;
  }
  const ItemRecord* record = view->scene().find(pathItem);
  const bool shown = record->visible && record->shown;
  trailActor->SetVisibility(shown);
  markerActor->SetVisibility(shown);
}

} // namespace scenovis
