// The window as an operator drives it, on the sample part and on the tests' cube: reopening a
// saved session, cancelling a load and an alignment, choosing among ambiguous start poses,
// reading a picked point and a section's profile.
#include "SamplePart.h"
#include "SectionProfile.h"
#include "WindowRun.h"

#include <Scenovis/Scenovis.h>

#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{

QJsonObject readJson(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                        : QJsonObject();
}

QPushButton* cancelButton(InspectWindow& window)
{
  for (QPushButton* button : window.findChildren<QPushButton*>())
  {
    if (button->text() == QLatin1String("Cancel"))
    {
      return button;
    }
  }
  return nullptr;
}

TEST(InspectWindow, SessionReopensInputsPoseToleranceCameraAndSection)
{
  QTemporaryDir dir;
  const QString first = dir.filePath(QStringLiteral("first.json"));
  const QString again = dir.filePath(QStringLiteral("again.json"));
  std::array<float, 12> pose{};
  scenovis::Camera turned;
  {
    InspectWindow window;
    window.setTolerance(-0.2, 0.25);
    const WindowResult run = runUntilFinished(
        window, [&]
        { window.openFiles(sampleFile("sample_part.step"), sampleFile("sample_part_scan.xyz")); });
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.status, 4) << run.error.toStdString();
    window.setSection(true, 0, 30.5);
    // The user turns and zooms the view with the mouse, which no menu records.
    turned = window.view()->camera();
    turned.position = {turned.position[0] + 40, turned.position[1] - 25, turned.position[2] + 10};
    turned.viewAngle = 18;
    ASSERT_TRUE(window.view()->setCamera(turned));
    turned = window.view()->camera();
    QString error;
    ASSERT_TRUE(window.saveSessionTo(first, error)) << error.toStdString();
    pose = window.currentInspection()->alignment.registration.transform;
  }

  InspectWindow window;
  QString error;
  const WindowResult run = runUntilFinished(window,
                                            [&]
                                            {
                                              QString e;
                                              if (!window.openSession(first, e))
                                              {
                                                window.onFinished(-2, e);
                                              }
                                            });
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.status, 4) << run.error.toStdString();
  const Inspection* reopened = window.currentInspection();
  ASSERT_NE(reopened, nullptr);
  // Aligned from the saved pose, not searched again; the fit comes back to where it was.
  EXPECT_FALSE(reopened->start.coarse);
  for (int i = 0; i < 12; ++i)
  {
    EXPECT_NEAR(reopened->alignment.registration.transform[i], pose[i], i % 4 == 3 ? 1e-3 : 1e-5)
        << i;
  }
  // The camera comes back as the user left it, not as the view direction's fit.
  const scenovis::Camera restored = window.view()->camera();
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_NEAR(restored.position[i], turned.position[i], 1e-9) << i;
    EXPECT_NEAR(restored.focalPoint[i], turned.focalPoint[i], 1e-9) << i;
    EXPECT_NEAR(restored.viewUp[i], turned.viewUp[i], 1e-9) << i;
  }
  EXPECT_EQ(restored.viewAngle, 18);
  // The section was restored with the inspection: the profile shows the model's outline there.
  EXPECT_GT(window.sectionProfile()->outlinePoints(), 0u);
  ASSERT_TRUE(window.saveSessionTo(again, error)) << error.toStdString();
  QJsonObject a = readJson(first), b = readJson(again);
  ASSERT_FALSE(a.isEmpty());
  // The pose and the camera come back to rounding, checked above.
  for (const char* key : {"pose", "camera"})
  {
    a.remove(QLatin1String(key));
    b.remove(QLatin1String(key));
  }
  EXPECT_EQ(a, b) << QJsonDocument(b).toJson().toStdString();
  EXPECT_EQ(a.value(QStringLiteral("lower")).toDouble(), -0.2);
  EXPECT_EQ(a.value(QStringLiteral("section"))[QStringLiteral("at")].toDouble(), 30.5);
}

TEST(InspectWindow, CancelledLoadAndAlignmentLeaveNoInspection)
{
  {
    InspectWindow window;
    const WindowResult run = runUntilFinished(
        window,
        [&]
        {
          window.openFiles(sampleFile("sample_part.step"), sampleFile("sample_part_scan.xyz"));
          cancelButton(window)->click();
        });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.error.contains(QLatin1String("cancelled"))) << run.error.toStdString();
    EXPECT_EQ(window.currentInspection(), nullptr);
    EXPECT_EQ(window.sceneItems().model, 0);
    EXPECT_EQ(window.sceneItems().cloud, 0);
  }
  {
    // From the identity the scan is 250 mm off: the alignment runs many iterations, and the
    // first one's progress is the moment to cancel.
    InspectWindow window;
    window.setInitialPose({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    int progressSeen = 0;
    QProgressBar* bar = window.findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    QObject::connect(bar, &QProgressBar::valueChanged, &window,
                     [&](int value)
                     {
                       if (value > 0 &&
                           window.statusBar()->currentMessage().startsWith(QLatin1String("Align")))
                       {
                         ++progressSeen;
                         cancelButton(window)->click();
                       }
                     });
    const WindowResult run = runUntilFinished(
        window, [&]
        { window.openFiles(sampleFile("sample_part.step"), sampleFile("sample_part_scan.xyz")); });
    ASSERT_TRUE(run.finished);
    EXPECT_GT(progressSeen, 0);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.error.contains(QLatin1String("alignment was cancelled")))
        << run.error.toStdString();
    EXPECT_EQ(window.currentInspection(), nullptr);
    // The inputs stay loaded, the scan drawn as read.
    EXPECT_NE(window.sceneItems().model, 0);
    EXPECT_NE(window.sceneItems().cloud, 0);
  }
  {
    // No start pose: the coarse alignment runs first, its bar moves, and Cancel stops it there,
    // before any fine step begins.
    InspectWindow window;
    int coarseProgress = 0, fineSteps = 0;
    QProgressBar* bar = window.findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    QObject::connect(bar, &QProgressBar::valueChanged, &window,
                     [&](int value)
                     {
                       const QString status = window.statusBar()->currentMessage();
                       fineSteps += status.startsWith(QLatin1String("Align"));
                       if (value > 0 && status.startsWith(QLatin1String("Finding the start pose")))
                       {
                         ++coarseProgress;
                         cancelButton(window)->click();
                       }
                     });
    const WindowResult run = runUntilFinished(
        window, [&]
        { window.openFiles(sampleFile("sample_part.step"), sampleFile("sample_part_scan.xyz")); });
    ASSERT_TRUE(run.finished);
    EXPECT_GT(coarseProgress, 0);
    EXPECT_EQ(fineSteps, 0);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.error.contains(QLatin1String("coarse alignment was cancelled")))
        << run.error.toStdString();
    EXPECT_EQ(window.currentInspection(), nullptr);
    EXPECT_NE(window.sceneItems().cloud, 0);
  }
}

TEST(InspectWindow, AnAmbiguousStartIsTheOperatorsChoice)
{
  // A cube fits its own scan in many ways: the coarse alignment must say so and ask.
  QTemporaryDir dir;
  const QString cube = dir.filePath(QStringLiteral("cube.off"));
  const QString scan = dir.filePath(QStringLiteral("scan.xyz"));
  ASSERT_TRUE(writeCube(cube));
  writeScan(scan);
  struct Case
  {
    int answer;
    int status; ///< -1: any finished inspection
  };
  for (const Case c : {Case{1, -1}, Case{-1, 2}})
  {
    SCOPED_TRACE(c.answer);
    InspectWindow window;
    std::vector<std::array<float, 12>> offered;
    window.chooseCandidate = [&](const orvalign::CoarseResult& result)
    {
      for (const orvalign::CoarseCandidate& candidate : result.candidates)
      {
        offered.push_back(candidate.transform);
      }
      return c.answer;
    };
    const WindowResult run = runUntilFinished(window, [&] { window.openFiles(cube, scan); });
    ASSERT_TRUE(run.finished);
    ASSERT_GE(offered.size(), 2u);
    if (c.status == 2)
    {
      EXPECT_EQ(run.status, 2);
      EXPECT_TRUE(run.error.contains(QLatin1String("No start pose was chosen")));
      EXPECT_EQ(window.currentInspection(), nullptr);
      continue;
    }
    const Inspection* inspection = window.currentInspection();
    ASSERT_NE(inspection, nullptr) << run.error.toStdString();
    EXPECT_TRUE(inspection->start.coarse);
    EXPECT_TRUE(inspection->start.search.ambiguous);
    EXPECT_TRUE(inspection->start.operatorChose);
    EXPECT_EQ(inspection->start.chosen, 1);
    EXPECT_EQ(inspection->start.pose, offered[1]);
    EXPECT_NE(verdictText(*inspection).find("operator chose candidate 2"), std::string::npos)
        << verdictText(*inspection);
  }
}

TEST(InspectWindow, APickedPointShowsItsDeviationAndASectionItsProfile)
{
  InspectWindow window;
  window.resize(1280, 900);
  window.show();
  const WindowResult run = runUntilFinished(
      window, [&]
      { window.openFiles(sampleFile("sample_part.step"), sampleFile("sample_part_scan.xyz")); });
  ASSERT_TRUE(run.finished);
  const Inspection* inspection = window.currentInspection();
  ASSERT_NE(inspection, nullptr) << run.error.toStdString();

  // A point on the pocket's floor, 0.3 mm too deep: its deviation and where it lies.
  std::size_t floorPoint = inspection->deviation.size();
  for (std::size_t i = 0; i < inspection->deviation.size(); ++i)
  {
    const float* p = &inspection->alignedXyz[3 * i];
    if (p[0] > 25 && p[0] < 35 && p[1] > 20 && p[1] < 30 && p[2] < 14)
    {
      floorPoint = i;
      break;
    }
  }
  ASSERT_LT(floorPoint, inspection->deviation.size());
  scenovis::Pick pick;
  pick.item = window.sceneItems().cloud;
  pick.kind = scenovis::ItemKind::PointCloud;
  pick.elementKind = scenovis::PickElement::Point;
  pick.element = static_cast<long long>(floorPoint);
  const float* p = &inspection->alignedXyz[3 * floorPoint];
  pick.point = QVector3D(p[0], p[1], p[2]);
  window.showPick(pick);
  const QString text = window.pickText();
  EXPECT_TRUE(text.contains(QStringLiteral("Scan point %1").arg(floorPoint))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::number(inspection->deviation[floorPoint], 'f', 4)))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::number(p[0], 'f', 3))) << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String("below the band"))) << text.toStdString();

  // A real pick through the middle of the view from the top hits the part, and says so.
  window.view()->setViewDirection({0, 0, -1}, {0, 1, 0});
  QWidget* view = window.view()->getVtkView();
  view->repaint();
  const scenovis::Pick hit = window.view()->pickAt(QPoint(view->width() / 2, view->height() / 2));
  ASSERT_NE(hit.item, 0);
  window.showPick(hit);
  EXPECT_NE(window.pickText(), text);
  EXPECT_TRUE(window.pickText().contains(QString::number(hit.point.x(), 'f', 3)));

  // The section across y = 25 cuts the model's outline and holds the scan's points near it.
  window.setSection(true, 1, 25);
  std::size_t near = 0;
  for (std::size_t i = 0; i + 2 < inspection->alignedXyz.size(); i += 3)
  {
    near += std::abs(inspection->alignedXyz[i + 1] - 25) <= 0.4f;
  }
  EXPECT_GT(near, 0u);
  EXPECT_EQ(window.sectionProfile()->scanPoints(), near);
  const auto outline = window.view()->sectionOutline(window.sceneItems().model);
  ASSERT_FALSE(outline.empty());
  std::size_t outlinePoints = 0;
  float lowest = 1e9f, highest = -1e9f;
  for (const auto& line : outline)
  {
    outlinePoints += line.size();
    for (const QVector3D& q : line)
    {
      EXPECT_NEAR(q.y(), 25, 1e-3);
      lowest = std::min(lowest, q.z());
      highest = std::max(highest, q.z());
    }
  }
  EXPECT_EQ(window.sectionProfile()->outlinePoints(), outlinePoints);
  EXPECT_NEAR(lowest, 0, 1e-3);
  EXPECT_NEAR(highest, 20, 1e-3);
  window.setSection(false, 1, 25);
  EXPECT_EQ(window.sectionProfile()->outlinePoints(), 0u);
}

/// The widget's rectangle in the window's coordinates.
QRect placeIn(const QWidget& window, const QWidget& widget)
{
  return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

TEST(InspectWindow, TheLayoutHasTheViewLeftThePanelRightAndTheSectionBelow)
{
  InspectWindow window;
  window.show();
  const WindowResult run = runUntilFinished(
      window, [&]
      { window.openFiles(sampleFile("sample_part.step"), sampleFile("sample_part_scan.xyz")); });
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.status, 4) << run.error.toStdString();

  const QRect view = placeIn(window, *window.view()->getVtkView());
  const QTableWidget* table = window.findChild<QTableWidget*>();
  const QDockWidget* dock = window.findChild<QDockWidget*>();
  QLabel* verdict = nullptr;
  for (QLabel* label : window.findChildren<QLabel*>())
  {
    verdict = label->text() == QLatin1String("FAIL") ? label : verdict;
  }
  ASSERT_TRUE(table && dock && verdict);
  const QRect panelTable = placeIn(window, *table), verdictPlace = placeIn(window, *verdict);
  const QRect histogram = placeIn(
      window, *window.findChild<QtCharts::QChartView*>(QString(), Qt::FindChildrenRecursively));
  const QRect section = placeIn(window, *dock);
  // The view takes the left and most of the width; the panel's verdict, table and histogram
  // stand right of it, top to bottom; the section's dock runs below both.
  EXPECT_GT(view.width(), window.width() / 2);
  for (const QRect& r : {verdictPlace, panelTable, histogram})
  {
    EXPECT_GE(r.left(), view.right()) << r.left();
    EXPECT_LT(r.bottom(), section.top());
  }
  EXPECT_LT(verdictPlace.bottom(), panelTable.top());
  EXPECT_LE(panelTable.bottom(), histogram.top());
  EXPECT_GE(section.top(), view.bottom());
  EXPECT_GT(section.width(), window.width() * 9 / 10);

  // The view shows the three bands of the sample part: red on the shoulder, blue in the pocket,
  // green elsewhere, each over a fair patch of pixels.
  settle(300);
  const QImage picture = window.grab().toImage().copy(view);
  std::map<char, int> bands;
  for (int y = 0; y < picture.height(); y += 2)
  {
    for (int x = 0; x < picture.width(); x += 2)
    {
      const QColor c = picture.pixelColor(x, y);
      const int r = c.red(), g = c.green(), b = c.blue();
      bands['r'] += r > g + 80 && r > b + 80;
      bands['g'] += g > r + 80 && g > b + 40;
      bands['b'] += b > r + 80 && b > g + 60;
    }
  }
  for (const char band : {'r', 'g', 'b'})
  {
    EXPECT_GT(bands[band], 200) << band;
  }
  EXPECT_GT(bands['g'], bands['r']);
  EXPECT_GT(bands['r'], bands['b']);

  // A wider band takes both errors in: the verdict and the table follow the band, not the
  // statistics made with the inspection.
  window.setTolerance(-0.5, 0.5);
  EXPECT_EQ(verdict->text(), QStringLiteral("PASS"));
  const auto cell = [&](const char* name)
  {
    for (int r = 0; r < table->rowCount(); ++r)
    {
      if (table->item(r, 0)->text() == QLatin1String(name))
      {
        return table->item(r, 1)->text();
      }
    }
    return QString();
  };
  EXPECT_TRUE(cell("Below").startsWith(QLatin1String("0 "))) << cell("Below").toStdString();
  EXPECT_TRUE(cell("Above").startsWith(QLatin1String("0 "))) << cell("Above").toStdString();
  window.setTolerance(-0.1, 0.1);
  EXPECT_EQ(verdict->text(), QStringLiteral("FAIL"));
  EXPECT_TRUE(cell("Below").startsWith(QLatin1String("888 "))) << cell("Below").toStdString();
}

} // namespace
