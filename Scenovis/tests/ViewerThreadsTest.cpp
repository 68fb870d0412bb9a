// Calls from other threads: several host workers drive one viewer at once, each call is carried
// out on the GUI thread in order and returns its value, every thread keeps its own last item and
// last error, and a call still waiting when the viewer is destroyed returns its failure value.
#include "RenderHelpers.h"
#include "SceneItems.h"
#include "VTKWidget.h"
#include "WorkerThread.h"
#include <Scenovis/Scenovis.h>

#include <QColor>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkNew.h>
#include <vtkPropCollection.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkWeakPointer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace scenovis;
using namespace testsupport;

namespace
{

/// The threads on which the view's VTK objects were changed: the renderer's list of props (a
/// drawing added, an item removed) and the properties of the actors in it (colour, opacity).
/// Records from whatever thread makes the change, so it is guarded.
class ModificationLog
{
public:
  explicit ModificationLog(vtkRenderer* renderer) : props(renderer->GetViewProps())
  {
    callback->SetClientData(this);
    callback->SetCallback(&ModificationLog::modified);
    propsTag = props->AddObserver(vtkCommand::ModifiedEvent, callback);
  }
  ~ModificationLog()
  {
    props->RemoveObserver(propsTag);
    for (const Watch& watch : watches)
    {
      if (watch.property)
      {
        watch.property->RemoveObserver(watch.tag);
      }
    }
  }
  ModificationLog(const ModificationLog&) = delete;
  ModificationLog& operator=(const ModificationLog&) = delete;

  std::set<std::thread::id> threads() const
  {
    const std::lock_guard<std::mutex> lock(mutex);
    return seenOn;
  }
  int propListChanges() const
  {
    const std::lock_guard<std::mutex> lock(mutex);
    return listChanges;
  }
  int propertyChanges() const
  {
    const std::lock_guard<std::mutex> lock(mutex);
    return materialChanges;
  }

private:
  static void modified(vtkObject* caller, unsigned long, void* data, void*)
  {
    auto* log = static_cast<ModificationLog*>(data);
    const std::lock_guard<std::mutex> lock(log->mutex);
    log->seenOn.insert(std::this_thread::get_id());
    if (caller != log->props)
    {
      ++log->materialChanges;
      return;
    }
    ++log->listChanges;
    // Every actor that joined the view has its property watched from now on.
    vtkCollectionSimpleIterator it;
    log->props->InitTraversal(it);
    while (vtkProp* prop = log->props->GetNextProp(it))
    {
      if (auto* actor = vtkActor::SafeDownCast(prop))
      {
        log->watch(actor->GetProperty());
      }
    }
  }

  void watch(vtkProperty* property)
  {
    // A removed item's property may be freed and its address given to a new one: only a live
    // watch counts.
    const bool watched = std::any_of(watches.begin(), watches.end(),
                                     [property](const Watch& w) { return w.property == property; });
    if (!watched)
    {
      watches.push_back({property, property->AddObserver(vtkCommand::ModifiedEvent, callback)});
    }
  }

  vtkPropCollection* props;
  vtkNew<vtkCallbackCommand> callback;
  unsigned long propsTag = 0;
  mutable std::mutex mutex;
  std::set<std::thread::id> seenOn;
  int listChanges = 0;
  int materialChanges = 0;
  struct Watch
  {
    vtkWeakPointer<vtkProperty> property;
    unsigned long tag;
  };
  std::vector<Watch> watches;
};

constexpr int workerCount = 4;
constexpr int drawingsEach = 12;

/// Drawing `i` of worker `w`: three points at a place of its own, so that its extent tells it
/// from every other drawing; even drawings are polylines, odd ones point clouds.
std::vector<QVector3D> drawingPoints(int w, int i)
{
  const float x = float(100 * w + 5 * i);
  return {{x, 0, 0}, {x + 1, 2, 0}, {x + 2, 0, 3}};
}

Bounds drawingBounds(int w, int i)
{
  const double x = 100.0 * w + 5.0 * i;
  return {{{x, 0, 0}}, {{x + 2, 2, 3}}, true};
}

bool drawnAsCloud(int i)
{
  return i % 2 == 1;
}
bool recolouredTwice(int i)
{
  return i % 3 == 1;
}
bool removedLater(int i)
{
  return i % 4 == 3;
}

QColor firstColour(int w, int i)
{
  return QColor(10 * w + 1, 5 * i + 1, 200);
}
QColor secondColour(int w, int i)
{
  return QColor(200, 10 * w + 3, 5 * i + 3);
}
double opacityOf(int w, int i)
{
  return 0.2 + 0.05 * w + 0.01 * i;
}
QString nameOf(int w, int i)
{
  return QStringLiteral("worker %1 drawing %2").arg(w).arg(i);
}

bool sameBounds(const Bounds& a, const Bounds& b)
{
  return a.valid == b.valid && a.min == b.min && a.max == b.max;
}

/// What one worker saw: its thread, and per drawing the id that lastItem() gave it and what the
/// calls returned.
struct WorkerRecord
{
  std::thread::id thread;
  std::vector<int> ids;
  std::vector<bool> boundsRight, coloured, recoloured, faded, named, removed, refusedAfterRemove;
};

/// Calls in progress on all workers, and the most at one moment.
struct CallGauge
{
  std::atomic<int> inCall{0};
  std::atomic<int> completed{0};

  template <typename Call> auto operator()(Call call)
  {
    inCall.fetch_add(1);
    struct Leave
    {
      CallGauge& gauge;
      ~Leave()
      {
        gauge.inCall.fetch_sub(1);
        gauge.completed.fetch_add(1);
      }
    } leave{*this};
    return call();
  }
};

void driveViewer(Scenovis* viewer, int w, CallGauge& gauge, WorkerRecord& record)
{
  record.thread = std::this_thread::get_id();
  for (int i = 0; i < drawingsEach; ++i)
  {
    const std::vector<QVector3D> points = drawingPoints(w, i);
    gauge(
        [&] {
          drawnAsCloud(i) ? viewer->renderPointCloud(points)
                          : viewer->renderPolyline(points, false);
        });
    const int id = gauge([&] { return viewer->lastItem(); });
    record.ids.push_back(id);
    record.boundsRight.push_back(
        gauge([&] { return sameBounds(viewer->bounds(id), drawingBounds(w, i)); }));
    record.coloured.push_back(gauge([&] { return viewer->setColor(id, firstColour(w, i)); }));
    record.faded.push_back(gauge([&] { return viewer->setOpacity(id, opacityOf(w, i)); }));
    record.named.push_back(gauge([&] { return viewer->setName(id, nameOf(w, i)); }));
    record.recoloured.push_back(!recolouredTwice(i) ||
                                gauge([&] { return viewer->setColor(id, secondColour(w, i)); }));
  }
  // Some drawings go again; their ids are unknown from then on.
  for (int i = 0; i < drawingsEach; ++i)
  {
    const int id = record.ids[i];
    record.removed.push_back(!removedLater(i) || gauge([&] { return viewer->remove(id); }));
    record.refusedAfterRemove.push_back(!removedLater(i) ||
                                        !gauge([&] { return viewer->setColor(id, Qt::black); }));
  }
}

/// Waits, without turning the event loop, until `done` holds or `limit` has passed.
bool waitWithoutServing(const std::function<bool()>& done, std::chrono::seconds limit)
{
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(ViewerThreads, WorkersDrivingOneViewerAtOnceGetTheSceneTheirCallsOrder)
{
  Host host;
  grab(host.viewer->getVtkView());
  ModificationLog log(host.view()->getRenderer());
  const std::thread::id gui = std::this_thread::get_id();
  // The GUI thread's own drawing, before the workers draw theirs.
  host.viewer->renderPolyline({{0, -50, 0}, {1, -50, 0}}, false);
  const int guiLine = host.viewer->lastItem();
  ASSERT_NE(guiLine, 0);

  CallGauge gauge;
  std::array<WorkerRecord, workerCount> records;
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < workerCount; ++w)
  {
    workers.emplace_back(
        [&, w]
        {
          driveViewer(host.viewer, w, gauge, records[w]);
          finished.fetch_add(1);
        });
  }
  // Until the GUI thread turns its event loop no call can be carried out: every worker ends up
  // waiting inside its first call, all at the same moment.
  const bool allWaitedAtOnce = waitWithoutServing(
      [&] { return gauge.inCall.load() == workerCount; }, std::chrono::seconds(30));
  EXPECT_TRUE(allWaitedAtOnce) << gauge.inCall.load() << " of " << workerCount
                               << " workers were inside a call at once";
  EXPECT_EQ(gauge.completed.load(), 0) << "calls returned before the GUI thread ran them";
  serveEventsUntil([&] { return finished.load() == workerCount; });
  for (std::thread& worker : workers)
  {
    worker.join();
  }

  // Every change to the view's VTK objects was made on the GUI thread, by workers that ran on
  // threads of their own.
  EXPECT_EQ(log.threads(), std::set<std::thread::id>{gui});
  std::set<std::thread::id> workerThreads;
  for (const WorkerRecord& record : records)
  {
    workerThreads.insert(record.thread);
  }
  EXPECT_EQ(workerThreads.size(), std::size_t(workerCount));
  EXPECT_EQ(workerThreads.count(gui), 0u);
  int removals = 0;
  int recolourings = 0;
  for (int i = 0; i < drawingsEach; ++i)
  {
    removals += removedLater(i) ? 1 : 0;
    recolourings += recolouredTwice(i) ? 2 : 1;
  }
  EXPECT_GE(log.propListChanges(), workerCount * (drawingsEach + removals));
  EXPECT_GE(log.propertyChanges(), workerCount * recolourings);

  // The GUI thread's last item is still its own, whatever the workers drew since.
  EXPECT_EQ(host.viewer->lastItem(), guiLine);

  // The scene is what each worker's calls, in their order, make of it.
  std::map<int, std::pair<int, int>> expected; // id -> worker, drawing
  for (int w = 0; w < workerCount; ++w)
  {
    const WorkerRecord& r = records[w];
    ASSERT_EQ(r.ids.size(), std::size_t(drawingsEach));
    for (int i = 0; i < drawingsEach; ++i)
    {
      SCOPED_TRACE(nameOf(w, i).toStdString());
      EXPECT_NE(r.ids[i], 0);
      EXPECT_TRUE(i == 0 || r.ids[i] > r.ids[i - 1]) << "drawn out of the worker's order";
      EXPECT_TRUE(r.boundsRight[i]) << "lastItem() gave the worker another thread's drawing";
      EXPECT_TRUE(r.coloured[i] && r.recoloured[i] && r.faded[i] && r.named[i]);
      EXPECT_TRUE(r.removed[i]);
      EXPECT_TRUE(r.refusedAfterRemove[i]);
      if (!removedLater(i))
      {
        expected[r.ids[i]] = {w, i};
      }
    }
  }
  const std::vector<Item> items = host.viewer->items();
  std::vector<int> ids;
  for (const Item& item : items)
  {
    if (item.id != guiLine)
    {
      ids.push_back(item.id);
    }
  }
  std::vector<int> expectedIds;
  for (const auto& entry : expected)
  {
    expectedIds.push_back(entry.first);
  }
  EXPECT_EQ(ids, expectedIds); // in drawing order, the removed ones gone
  for (const Item& item : items)
  {
    const auto it = expected.find(item.id);
    if (it == expected.end())
    {
      continue;
    }
    const auto [w, i] = it->second;
    SCOPED_TRACE(nameOf(w, i).toStdString());
    EXPECT_EQ(item.kind, drawnAsCloud(i) ? ItemKind::PointCloud : ItemKind::Polyline);
    EXPECT_EQ(item.name, nameOf(w, i));
    EXPECT_TRUE(sameBounds(item.bounds, drawingBounds(w, i)));
    EXPECT_TRUE(item.visible);
    vtkProperty* property = host.view()->scene().find(item.id)->actor->GetProperty();
    const QColor colour = recolouredTwice(i) ? secondColour(w, i) : firstColour(w, i);
    EXPECT_NEAR(property->GetColor()[0], colour.redF(), 1e-6);
    EXPECT_NEAR(property->GetColor()[1], colour.greenF(), 1e-6);
    EXPECT_NEAR(property->GetColor()[2], colour.blueF(), 1e-6);
    EXPECT_NEAR(property->GetOpacity(), opacityOf(w, i), 1e-12);
  }
}

TEST(ViewerThreads, ValuesLastItemsAndErrorsComeBackToTheThreadThatCalled)
{
  Host host;
  Scenovis& viewer = *host.viewer;
  grab(viewer.getVtkView());
  WorkerThread worker;
  const std::vector<std::vector<float>> twoParts = {{0, 0, 0, 8, 0, 0, 0, 8, 0},
                                                    {0, 0, 4, 8, 0, 4, 0, 8, 4}};
  const std::vector<std::vector<int>> faces = {{0, 1, 2}, {0, 1, 2}};

  // What a worker's call returns is what the same call on the GUI thread returns.
  QWidget* widget = nullptr;
  worker.run([&] { widget = viewer.getVtkView(); });
  EXPECT_EQ(widget, viewer.getVtkView());

  // Failures: each thread reads the reason of its own last call.
  bool workerLoaded = true;
  worker.run([&] { workerLoaded = viewer.openVtkFile("worker-missing.off"); });
  EXPECT_FALSE(workerLoaded);
  EXPECT_TRUE(viewer.lastError().isEmpty()) << "the GUI thread made no call that failed";
  EXPECT_FALSE(viewer.openVtkFile("gui-missing.stl"));
  QString workerError;
  worker.run([&] { workerError = viewer.lastError(); });
  EXPECT_TRUE(workerError.contains("worker-missing.off")) << workerError.toStdString();
  EXPECT_TRUE(viewer.lastError().contains("gui-missing.stl"));

  // Drawings: each thread's lastItem() is its own last drawing.
  bool shown = false;
  int workerPart = 0;
  worker.run(
      [&]
      {
        shown = viewer.setVtkMesh(twoParts, faces, 1.0f, false);
        workerPart = viewer.lastItem();
        workerError = viewer.lastError();
      });
  ASSERT_TRUE(shown);
  EXPECT_TRUE(workerError.isEmpty()) << "a success clears the worker's own error";
  EXPECT_TRUE(viewer.lastError().contains("gui-missing.stl")) << "and leaves the GUI thread's";
  ASSERT_EQ(viewer.items().size(), 2u);
  EXPECT_EQ(workerPart, viewer.items().back().id);
  EXPECT_EQ(viewer.lastItem(), 0) << "the GUI thread's last drawing call drew nothing";
  viewer.renderPolyline({{0, 0, 9}, {8, 8, 9}}, false);
  const int guiLine = viewer.lastItem();
  int workerLast = 0;
  worker.run([&] { workerLast = viewer.lastItem(); });
  EXPECT_EQ(workerLast, workerPart);
  EXPECT_NE(guiLine, workerPart);

  // Every kind of value crosses back, each unlike what a call that never ran would give.
  bool lengthSet = false;
  worker.run(
      [&]
      {
        lengthSet = viewer.setTriadLength(4.5);
        viewer.setMeasureMode(true);
      });
  EXPECT_TRUE(lengthSet);
  struct Crossing
  {
    const char* name;
    std::function<std::string()> call; // the result as text, compared between the threads
    std::string notRun;                // what the worker would get back had the call not run
  };
  const auto boundsText = [](const Bounds& b)
  {
    return std::to_string(b.valid) + " " + std::to_string(b.min[0]) + " " +
           std::to_string(b.max[1]) + " " + std::to_string(b.max[2]);
  };
  const std::vector<Crossing> crossings = {
      {"bounds", [&] { return boundsText(viewer.bounds()); }, boundsText(Bounds())},
      {"bounds of a part", [&] { return boundsText(viewer.bounds(workerPart)); },
       boundsText(Bounds())},
      {"items",
       [&]
       {
         std::string text;
         for (const Item& item : viewer.items())
         {
           text += std::to_string(item.id) + item.name.toStdString() + ";";
         }
         return text;
       },
       ""},
      {"the triad length", [&] { return std::to_string(viewer.triadLength()); },
       std::to_string(10.0)},
      {"the pick at the centre",
       [&]
       {
         const Pick pick = viewer.pickAt(viewer.getVtkView()->rect().center());
         return std::to_string(pick.item) + " " + std::to_string(pick.element) + " " +
                std::to_string(pick.point.z());
       },
       "0 -1 0.000000"},
      {"measure mode", [&] { return std::to_string(viewer.measureMode()); }, "0"},
      {"the camera",
       [&]
       {
         const Camera c = viewer.camera();
         return std::to_string(c.position[0]) + " " + std::to_string(c.focalPoint[2]) + " " +
                std::to_string(c.viewUp[2]) + " " + std::to_string(c.viewAngle);
       },
       std::to_string(0.0) + " " + std::to_string(0.0) + " " + std::to_string(0.0) + " " +
           std::to_string(30.0)},
  };
  for (const Crossing& crossing : crossings)
  {
    std::string fromWorker;
    worker.run([&] { fromWorker = crossing.call(); });
    EXPECT_EQ(fromWorker, crossing.call()) << crossing.name;
    EXPECT_NE(fromWorker, crossing.notRun) << crossing.name;
  }

  // A camera the worker sets is the view's.
  Camera fromAbove;
  fromAbove.position = {4, 4, 50};
  fromAbove.focalPoint = {4, 4, 2};
  bool placed = false;
  worker.run([&] { placed = viewer.setCamera(fromAbove); });
  EXPECT_TRUE(placed);
  EXPECT_EQ(viewer.camera().position, fromAbove.position);

  // A section set and read by the worker is the GUI thread's too.
  std::vector<std::vector<QVector3D>> outline;
  worker.run(
      [&]
      {
        viewer.setSectionPlane({2, 2, 4}, {1, 0, 0});
        outline = viewer.sectionOutline(workerPart);
      });
  EXPECT_FALSE(outline.empty());
  EXPECT_EQ(outline, viewer.sectionOutline(workerPart));

  // The tool on its path, set and moved by the worker: the GUI thread sees the same tool, and
  // the signal comes on the GUI thread.
  Scenovis::PoseList poses(5, Eigen::Isometry3d::Identity());
  for (int i = 0; i < 5; ++i)
  {
    poses[std::size_t(i)].translation() = Eigen::Vector3d(i, 0, 2);
  }
  std::vector<Qt::HANDLE> signalledOn;
  const QMetaObject::Connection moved =
      QObject::connect(&viewer, &Scenovis::toolPositionChanged,
                       [&](int) { signalledOn.push_back(QThread::currentThreadId()); });
  bool toolSet = false, toolMoved = false;
  int workerTool = -1, workerToolPosition = -1;
  worker.run(
      [&]
      {
        toolSet = viewer.setToolPath(poses);
        workerTool = viewer.lastItem();
        toolMoved = viewer.setToolPosition(3);
        workerToolPosition = viewer.toolPosition();
      });
  QObject::disconnect(moved);
  EXPECT_TRUE(toolSet);
  EXPECT_TRUE(toolMoved);
  EXPECT_EQ(workerToolPosition, 3);
  EXPECT_EQ(viewer.toolPosition(), 3);
  EXPECT_NE(workerTool, 0);
  EXPECT_NE(workerTool, viewer.lastItem()) << "the path is the worker's last drawing";
  ASSERT_EQ(signalledOn.size(), 2u) << "toolPositionChanged(0), then (3)";
  for (Qt::HANDLE thread : signalledOn)
  {
    EXPECT_EQ(thread, QThread::currentThreadId());
  }

  // A screenshot from the worker renders on the GUI thread and writes the file.
  const QString picture = tempPath("from-worker.png");
  bool saved = false;
  worker.run([&] { saved = viewer.saveScreenshot(picture, QSize(120, 90)); });
  EXPECT_TRUE(saved);
  EXPECT_TRUE(QFileInfo(picture).size() > 0);

  // A clear on the GUI thread leaves no thread a last item.
  viewer.clearVtkView();
  worker.run([&] { workerLast = viewer.lastItem(); });
  EXPECT_EQ(workerLast, 0);
  EXPECT_EQ(viewer.lastItem(), 0);
}

/// Destroys its viewer when the first call queued for it comes up on the GUI thread, as a host
/// that closes the window while a worker's call waits: the call is dropped, never run.
class DestroyAtFirstQueuedCall : public QObject
{
public:
  explicit DestroyAtFirstQueuedCall(Scenovis* viewer) { viewer->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() != QEvent::MetaCall)
    {
      return false;
    }
    delete watched;
    return true;
  }
};

TEST(ViewerThreads, ACallWaitingWhenTheViewerIsDestroyedReturnsItsFailureValue)
{
  // Each call would give another result had it run on the live viewer.
  struct Case
  {
    const char* name;
    std::function<std::string(Scenovis&, int)> call; // the worker's result as text
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"setColor", [](Scenovis& v, int id) { return std::to_string(v.setColor(id, Qt::red)); },
       "0"},
      {"items", [](Scenovis& v, int) { return std::to_string(v.items().size()); }, "0"},
      {"bounds", [](Scenovis& v, int) { return std::to_string(v.bounds().valid); }, "0"},
      {"getVtkView",
       [](Scenovis& v, int) { return std::string(v.getVtkView() ? "widget" : "null"); }, "null"},
      {"triadLength", [](Scenovis& v, int) { return std::to_string(v.triadLength()); },
       std::to_string(10.0)},
      {"clearVtkView",
       [](Scenovis& v, int)
       {
         v.clearVtkView();
         return std::string("returned");
       },
       "returned"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Host host;
    Scenovis* viewer = host.viewer;
    QPointer<Scenovis> alive = viewer;
    viewer->renderPolyline({{0, 0, 0}, {5, 5, 5}}, false);
    const int line = viewer->lastItem();
    ASSERT_TRUE(viewer->setTriadLength(3));
    VTKWidget* view = host.view();
    const double* before = view->scene().find(line)->actor->GetProperty()->GetColor();
    const std::array<double, 3> colourBefore{{before[0], before[1], before[2]}};
    DestroyAtFirstQueuedCall destroyer(viewer);
    std::string result;
    WorkerThread worker;
    worker.run([&] { result = c.call(*viewer, line); });
    EXPECT_TRUE(alive.isNull()) << "the viewer was destroyed while the worker waited";
    EXPECT_EQ(result, c.failure);
    // The widget and its scene outlive the viewer: the dropped call changed nothing there.
    ASSERT_NE(view->scene().find(line), nullptr);
    const double* after = view->scene().find(line)->actor->GetProperty()->GetColor();
    EXPECT_EQ((std::array<double, 3>{{after[0], after[1], after[2]}}), colourBefore);
    EXPECT_TRUE(view->scene().find(line)->shown);
  }
}

} // namespace
