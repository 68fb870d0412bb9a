// The viewer embedded the ways hosts embed it, checked on what the X server shows: views in
// tabs and docks, a repaint after a change of data alone, a scale factor of 2, and one of two
// top-level windows closed.
#include "RenderHelpers.h"
#include "ScreenGrab.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QCoreApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QProcess>
#include <QTabWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace
{

const QColor colours[] = {QColor(230, 20, 20), QColor(20, 200, 20), QColor(20, 20, 230),
                          QColor(220, 20, 220)};

/// A viewer in a panel of its own, showing a ball of `colour`.
Scenovis* addViewer(QWidget* panel, const QColor& colour)
{
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* viewer = new Scenovis(panel);
  layout->addWidget(viewer->getVtkView());
  static_cast<VTKWidget*>(viewer->getVtkView())->addActor(flatActor(sphere(0, 0, 0, 1), colour));
  return viewer;
}

/// The view shows its own ball and no black: the background gradient never goes below 179.
void expectShowsItsScene(QWidget* view, const QColor& colour, const std::string& where)
{
  const QImage image = grabFromScreen(view);
  ASSERT_FALSE(image.isNull()) << where;
  const int area = image.width() * image.height();
  EXPECT_GT(countColour(image, colour, 20), area / 50) << where << ": its ball";
  EXPECT_LT(countPixels(image, [](const QColor& c) { return c.lightness() < 40; }), area / 100)
      << where << ": black";
}

} // namespace

TEST(Embedding, FourViewersInTabsEachShowTheirSceneAfterOneTurn)
{
  QTabWidget tabs;
  tabs.resize(320, 300);
  std::vector<QWidget*> views;
  for (const QColor& colour : colours)
  {
    auto* panel = new QWidget;
    tabs.addTab(panel, colour.name());
    views.push_back(addViewer(panel, colour)->getVtkView());
  }
  tabs.show();
  ASSERT_TRUE(waitUntilShown(views[0]));
  processEvents(200);
  // Each tab first shown now, then each shown again.
  for (int round = 0; round < 2; ++round)
  {
    for (int i : {1, 2, 3, 0})
    {
      tabs.setCurrentIndex(i);
      oneTurn();
      expectShowsItsScene(views[i], colours[i],
                          "tab " + std::to_string(i) + ", round " + std::to_string(round));
    }
  }
}

TEST(Embedding, ViewersInDocksSurviveFloatingAndRedocking)
{
  QMainWindow window;
  window.resize(700, 400);
  auto* central = new QWidget;
  window.setCentralWidget(central);
  QWidget* centralView = addViewer(central, colours[0])->getVtkView();
  std::vector<QDockWidget*> docks;
  std::vector<QWidget*> views;
  for (int i = 1; i < 4; ++i)
  {
    auto* dock = new QDockWidget(QString("dock %1").arg(i), &window);
    auto* panel = new QWidget;
    dock->setWidget(panel);
    dock->setMinimumSize(150, 150);
    window.addDockWidget(i == 1 ? Qt::LeftDockWidgetArea : Qt::RightDockWidgetArea, dock);
    docks.push_back(dock);
    views.push_back(addViewer(panel, colours[i])->getVtkView());
  }
  window.show();
  ASSERT_TRUE(waitUntilShown(centralView));
  processEvents(200);
  expectShowsItsScene(centralView, colours[0], "central");

  for (std::size_t i = 0; i < docks.size(); ++i)
  {
    const std::string name = "dock " + std::to_string(i + 1);
    expectShowsItsScene(views[i], colours[i + 1], name + " docked");
    docks[i]->setFloating(true);
    docks[i]->resize(220, 220);
    ASSERT_TRUE(waitUntilShown(views[i]));
    oneTurn();
    expectShowsItsScene(views[i], colours[i + 1], name + " floating");
    docks[i]->setFloating(false);
    ASSERT_TRUE(waitUntilShown(views[i]));
    oneTurn();
    expectShowsItsScene(views[i], colours[i + 1], name + " docked again");
    expectShowsItsScene(centralView, colours[0], "central after " + name);
  }
}

TEST(Embedding, AChangeOfDataAloneRepaints)
{
  Host host;
  grab(host.view());
  host.viewer->renderPointCloud({{0, 0, 0}, {1, 1, 1}});
  host.viewer->resetCamera();
  processEvents(); // no input event: only what the viewer scheduled
  EXPECT_GT(countColour(grabFromScreen(host.view()), QColor(255, 140, 0), 40), 10);

  host.viewer->clearVtkView();
  processEvents();
  EXPECT_EQ(countColour(grabFromScreen(host.view()), QColor(255, 140, 0), 40), 0);
}

TEST(Embedding, ClosingOneOfTwoWindowsLeavesTheOtherDrawing)
{
  for (const bool deleteIt : {false, true})
  {
    SCOPED_TRACE(deleteIt ? "deleted" : "closed");
    auto first = std::make_unique<Host>();
    Host second;
    first->view()->addActor(flatActor(sphere(0, 0, 0, 1), colours[0]));
    second.view()->addActor(flatActor(sphere(0, 0, 0, 1), colours[1]));
    grab(first->view());
    grab(second.view());

    if (deleteIt)
    {
      first.reset();
    }
    else
    {
      first->window.close();
    }
    processEvents();
    // New data after the sibling went: the survivor draws it.
    second.view()->addActor(flatActor(sphere(3, 0, 0, 1), colours[2]));
    second.viewer->resetCamera();
    processEvents(200);
    const QImage image = grabFromScreen(second.view());
    EXPECT_GT(countColour(image, colours[1], 20), 1000);
    EXPECT_GT(countColour(image, colours[2], 20), 1000);
  }
}

// The same scene, once at the normal scale and once in a child process under QT_SCALE_FACTOR=2,
// which draws it into an image file: twice the pixels each way, the same picture.
namespace
{
const char* childOutput = "SCENOVIS_SCALED_PICTURE";

QImage drawScaleScene()
{
  Host host(200, 150);
  host.view()->addActor(flatActor(sphere(0, 0, 0, 1), colours[0]));
  host.viewer->renderPolyline({{-2, -1.5f, 0}, {2, -1.5f, 0}}, false);
  std::vector<QVector3D> dots;
  for (int i = 0; i < 8; ++i)
  {
    dots.emplace_back(-2.0f + 0.5f * i, 1.5f, 0.0f);
  }
  host.viewer->renderPointCloud(dots);
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  grab(host.view());
  processEvents(200);
  return grabFromScreen(host.view());
}
} // namespace

TEST(EmbeddingChild, DrawScaleScene)
{
  const QString out = qEnvironmentVariable(childOutput);
  if (out.isEmpty())
  {
    GTEST_SKIP() << "run by Embedding.ScaleFactorTwoDoublesThePixelsWithTheSameContent";
  }
  ASSERT_TRUE(drawScaleScene().save(out, "PNG"));
}

TEST(Embedding, ScaleFactorTwoDoublesThePixelsWithTheSameContent)
{
  const QImage normal = drawScaleScene();
  ASSERT_EQ(normal.size(), QSize(200, 150));

  const QString out = tempPath("scaled.png");
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_SCALE_FACTOR", "2");
  environment.insert(childOutput, out);
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=EmbeddingChild.DrawScaleScene"});
  ASSERT_TRUE(child.waitForFinished(60000));
  ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
  const QImage scaled = QImage(out).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(scaled.size(), QSize(400, 300));

  // Each kind of content covers four times the pixels: the ball, the 3 pixel line and the
  // 6 pixel dots alike, so lines and dots did not stay thin.
  const struct
  {
    const char* what;
    std::function<bool(const QColor&)> test;
  } contents[] = {
      {"ball", [](const QColor& c) { return c.red() > 180 && c.green() < 60 && c.blue() < 60; }},
      {"line", [](const QColor& c) { return c.red() < 90 && c.green() > 150 && c.blue() > 150; }},
      {"dots",
       [](const QColor& c)
       {
         return c.red() > 120 && c.blue() < 40 && c.green() > 0.35 * c.red() &&
                c.green() < 0.7 * c.red();
       }},
  };
  for (const auto& content : contents)
  {
    const int before = countPixels(normal, content.test);
    const int after = countPixels(scaled, content.test);
    ASSERT_GT(before, 0) << content.what;
    EXPECT_NEAR(double(after) / before, 4.0, 1.0)
        << content.what << ": " << before << " then " << after;
  }
}
