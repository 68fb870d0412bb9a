// Section planes: the outline of the cut for the host, ordered and on the plane; the clipping of
// the view's meshes and clouds by their mappers, also of items drawn after the plane; picks that
// see only what the plane leaves; and outlines that go with their items and with the plane.
#include "RenderHelpers.h"
#include "SceneItems.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <vtkMapper.h>
#include <vtkPlaneCollection.h>
#include <vtkRenderer.h>

#include <cmath>
#include <string>
#include <vector>

using namespace scenovis;
using namespace testsupport;

namespace
{

struct MeshArrays
{
  std::vector<float> vertices;
  std::vector<int> faces;
};

/// A closed box from -1 to 1 on each axis, each face split into n x n squares of two triangles.
MeshArrays box(int n)
{
  MeshArrays mesh;
  // Each face: a corner and two edge directions, oriented outwards.
  const float faces[6][9] = {
      {-1, -1, -1, 0, 2, 0, 2, 0, 0}, {-1, -1, 1, 2, 0, 0, 0, 2, 0},
      {-1, -1, -1, 2, 0, 0, 0, 0, 2}, {-1, 1, -1, 0, 0, 2, 2, 0, 0},
      {-1, -1, -1, 0, 0, 2, 0, 2, 0}, {1, -1, -1, 0, 2, 0, 0, 0, 2},
  };
  for (const auto& f : faces)
  {
    const int first = static_cast<int>(mesh.vertices.size() / 3);
    for (int j = 0; j <= n; ++j)
    {
      for (int i = 0; i <= n; ++i)
      {
        for (int k = 0; k < 3; ++k)
        {
          mesh.vertices.push_back(f[k] + f[3 + k] * i / n + f[6 + k] * j / n);
        }
      }
    }
    for (int j = 0; j < n; ++j)
    {
      for (int i = 0; i < n; ++i)
      {
        const int a = first + j * (n + 1) + i;
        mesh.faces.insert(mesh.faces.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
      }
    }
  }
  return mesh;
}

/// A flat square in z = 0 from -10 to 10 of n x n cells.
MeshArrays square(int n)
{
  MeshArrays mesh;
  for (int j = 0; j <= n; ++j)
  {
    for (int i = 0; i <= n; ++i)
    {
      mesh.vertices.insert(mesh.vertices.end(),
                           {-10.0f + 20.0f * i / n, -10.0f + 20.0f * j / n, 0.0f});
    }
  }
  for (int j = 0; j < n; ++j)
  {
    for (int i = 0; i < n; ++i)
    {
      const int a = j * (n + 1) + i;
      mesh.faces.insert(mesh.faces.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
    }
  }
  return mesh;
}

double lengthOf(const std::vector<QVector3D>& line)
{
  double length = 0.0;
  for (std::size_t i = 1; i < line.size(); ++i)
  {
    length += (line[i] - line[i - 1]).length();
  }
  return length;
}

/// The widget position (logical pixels) where `world` is drawn.
QPoint pixelOf(VTKWidget* view, const QVector3D& world)
{
  vtkRenderer* renderer = view->getRenderer();
  renderer->SetWorldPoint(world.x(), world.y(), world.z(), 1.0);
  renderer->WorldToDisplay();
  const double* d = renderer->GetDisplayPoint();
  const int height = renderer->GetSize()[1];
  return QPoint(static_cast<int>(std::lround(d[0])),
                static_cast<int>(std::lround(height - 1 - d[1])));
}

int magentaPixels(const QImage& image)
{
  return countPixels(image, [](const QColor& c)
                     { return c.red() > 200 && c.green() < 60 && c.blue() > 200; });
}

} // namespace

// The outline of known cuts: its loops and lines, their lengths, their points on the plane and
// on the part's surface, in order along it.
TEST(SectionPlane, TheOutlineIsOrderedPolylinesOnThePlane)
{
  struct Case
  {
    const char* name;
    MeshArrays mesh;
    QVector3D origin;
    QVector3D normal;
    bool closed;
    double length; // of the one polyline
  };
  const std::vector<Case> cases = {
      {"box across z", box(4), {0, 0, 0.1f}, {0, 0, 1}, true, 8.0},
      {"box off centre, normal of any length", box(5), {0.3f, 0, 0}, {-7, 0, 0}, true, 8.0},
      {"box at a slant", box(6), {0, 0, 0}, {1, 1, 0}, true, 4.0 + 4.0 * std::sqrt(2.0)},
      {"open square", square(8), {0.7f, 0, 0}, {1, 0, 0}, false, 20.0},
  };
  for (const Case& c : cases)
  {
    Host host;
    ASSERT_TRUE(host.viewer->setVtkMesh({c.mesh.vertices}, {c.mesh.faces}, 1.0f, false));
    const int id = host.viewer->lastItem();
    ASSERT_TRUE(host.viewer->setSectionPlane(c.origin, c.normal)) << c.name;
    const auto outline = host.viewer->sectionOutline(id);
    ASSERT_EQ(outline.size(), 1u) << c.name;
    const std::vector<QVector3D>& line = outline[0];
    EXPECT_EQ(line.front() == line.back(), c.closed) << c.name;
    EXPECT_NEAR(lengthOf(line), c.length, 1e-3) << c.name;
    const QVector3D n = c.normal.normalized();
    for (const QVector3D& p : line)
    {
      ASSERT_NEAR(QVector3D::dotProduct(p - c.origin, n), 0.0, 1e-5) << c.name;
    }
    if (!c.closed)
    {
      // Along the square's cut in y, one way.
      for (std::size_t i = 1; i < line.size(); ++i)
      {
        ASSERT_NE(line[i].y() > line[i - 1].y(), line[1].y() < line[0].y()) << c.name;
      }
    }
  }
}

TEST(SectionPlane, NoOutlineWhereThereIsNoCut)
{
  Host host;
  const MeshArrays mesh = box(3);
  host.viewer->setVtkMesh({mesh.vertices}, {mesh.faces}, 1.0f, false);
  const int id = host.viewer->lastItem();
  EXPECT_TRUE(host.viewer->sectionOutline(id).empty()) << "no plane";
  EXPECT_TRUE(host.viewer->setSectionPlane({0, 0, 5}, {0, 0, 1}));
  EXPECT_TRUE(host.viewer->sectionOutline(id).empty()) << "the plane misses the part";
  host.viewer->renderPointCloud({{0, 0, 5}});
  EXPECT_TRUE(host.viewer->sectionOutline(host.viewer->lastItem()).empty()) << "a cloud";
  EXPECT_TRUE(host.viewer->sectionOutline(id + 1000).empty()) << "an unknown id";
  // A bad plane changes nothing: the last one stays.
  EXPECT_TRUE(host.viewer->setSectionPlane({0, 0, 0}, {0, 0, 1}));
  for (const QVector3D& bad : {QVector3D(0, 0, 0), QVector3D(NAN, 0, 1), QVector3D(INFINITY, 0, 0)})
  {
    EXPECT_FALSE(host.viewer->setSectionPlane({0, 0, 0.5f}, bad));
  }
  EXPECT_FALSE(host.viewer->setSectionPlane({NAN, 0, 0}, {0, 0, 1}));
  ASSERT_EQ(host.viewer->sectionOutline(id).size(), 1u);
  EXPECT_NEAR(host.viewer->sectionOutline(id)[0][0].z(), 0.0, 1e-6);
  host.viewer->clearSectionPlane();
  EXPECT_TRUE(host.viewer->sectionOutline(id).empty()) << "after clearSectionPlane";
}

// Seen from above, a plane x = 0 that keeps x > 0 leaves the right half of the square on the
// screen; the mapper clips the item's own data, no copy of it.
TEST(SectionPlane, ClipsMeshesAndCloudsByTheirMappersAlsoThoseDrawnLater)
{
  Host host(300, 300);
  const MeshArrays mesh = square(4);
  host.viewer->setVtkMesh({mesh.vertices}, {mesh.faces}, 1.0f, false);
  const int id = host.viewer->lastItem();
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  grab(host.view());
  const ItemRecord* record = host.view()->scene().find(id);
  vtkDataSet* drawnFrom = record->actor->GetMapper()->GetInputAsDataSet();

  ASSERT_TRUE(host.viewer->setSectionPlane({0, 0, 0}, {1, 0, 0}));
  // A cloud drawn after the plane, over the whole square just above it.
  std::vector<QVector3D> dots;
  for (int i = -9; i <= 9; i += 2)
  {
    for (int j = -9; j <= 9; j += 2)
    {
      dots.emplace_back(float(i), float(j), 0.5f);
    }
  }
  host.viewer->renderPointCloud(dots);
  const int cloud = host.viewer->lastItem();
  QImage image = grab(host.view());
  const QColor orange(255, 140, 0);
  const QRect left(10, 10, 120, 280);
  const QRect right(170, 10, 120, 280);
  EXPECT_TRUE(containsColour(image, orange, 30, right));
  EXPECT_FALSE(containsColour(image, orange, 30, left)) << "the later cloud is not cut";
  // The square's left half shows the background's grey gradient, not the lit surface: compare
  // with the picture after clearing.
  const QRgb leftBefore = image.pixel(60, 150);
  for (int item : {id, cloud})
  {
    const ItemRecord* r = host.view()->scene().find(item);
    vtkPlaneCollection* planes = r->actor->GetMapper()->GetClippingPlanes();
    EXPECT_TRUE(planes && planes->GetNumberOfItems() == 1) << item;
  }
  EXPECT_EQ(record->actor->GetMapper()->GetInputAsDataSet(), drawnFrom) << "the data was copied";
  EXPECT_GT(magentaPixels(image), 100) << "the outline along x = 0";

  host.viewer->clearSectionPlane();
  image = grab(host.view());
  EXPECT_TRUE(containsColour(image, orange, 30, left));
  EXPECT_NE(image.pixel(60, 150), leftBefore);
  EXPECT_EQ(magentaPixels(image), 0);
  EXPECT_EQ(
      host.view()->scene().find(cloud)->actor->GetMapper()->GetClippingPlanes()->GetNumberOfItems(),
      0);
}

TEST(SectionPlane, PicksSeeOnlyWhatThePlaneLeaves)
{
  Host host(300, 300);
  const MeshArrays mesh = square(4);
  host.viewer->setVtkMesh({mesh.vertices}, {mesh.faces}, 1.0f, false);
  const int part = host.viewer->lastItem();
  host.viewer->renderPointCloud({{2, 3, 1}});
  const int cloud = host.viewer->lastItem();
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  grab(host.view());
  const QPoint dot = pixelOf(host.view(), {2, 3, 1});
  const QPoint centre = pixelOf(host.view(), {-5, -5, 0});
  EXPECT_EQ(host.viewer->pickAt(dot).item, cloud);

  // Keep z < 0.5: the cloud above goes, the square under it is hit, also by a real click.
  ASSERT_TRUE(host.viewer->setSectionPlane({0, 0, 0.5f}, {0, 0, -1}));
  grab(host.view());
  QSignalSpy spy(host.viewer, &Scenovis::picked);
  QTest::mouseClick(host.view(), Qt::LeftButton, {}, dot);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).value<Pick>().item, part);
  EXPECT_NEAR(spy.at(0).at(0).value<Pick>().point.z(), 0.0, 1e-5);

  // Keep z > 0.5: the cloud stays, the square is cut away.
  ASSERT_TRUE(host.viewer->setSectionPlane({0, 0, 0.5f}, {0, 0, 1}));
  grab(host.view());
  EXPECT_EQ(host.viewer->pickAt(dot).item, cloud);
  EXPECT_EQ(host.viewer->pickAt(centre).item, 0);
  host.viewer->clearSectionPlane();
  EXPECT_EQ(host.viewer->pickAt(centre).item, part);
}

// An outline goes with its item, with clearVtkView and with the plane; a moved plane moves it.
TEST(SectionPlane, OutlinesFollowTheirItemsAndThePlane)
{
  Host host(300, 300);
  const MeshArrays mesh = square(6);
  host.viewer->setVtkMesh({mesh.vertices}, {mesh.faces}, 1.0f, false);
  const int part = host.viewer->lastItem();
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  ASSERT_TRUE(host.viewer->setSectionPlane({-3, 0, 0}, {1, 0, 0}));
  const int atMinus3 = magentaPixels(grab(host.view()));
  EXPECT_GT(atMinus3, 100);
  EXPECT_NEAR(host.viewer->sectionOutline(part)[0][0].x(), -3.0, 1e-5);
  ASSERT_TRUE(host.viewer->setSectionPlane({4, 0, 0}, {1, 0, 0}));
  EXPECT_NEAR(host.viewer->sectionOutline(part)[0][0].x(), 4.0, 1e-5);
  const QImage moved = grab(host.view());
  EXPECT_GT(magentaPixels(moved), 100);
  EXPECT_FALSE(containsColour(moved, QColor(255, 0, 255), 40, QRect(0, 0, 110, 300)))
      << "the old outline stayed";

  host.viewer->setVisible(part, false);
  EXPECT_EQ(magentaPixels(grab(host.view())), 0) << "hidden";
  host.viewer->setVisible(part, true);
  EXPECT_GT(magentaPixels(grab(host.view())), 100) << "shown again";
  host.viewer->clearVtkView();
  EXPECT_EQ(magentaPixels(grab(host.view())), 0) << "cleared";
  EXPECT_TRUE(host.viewer->sectionOutline(part).empty());

  host.viewer->setVtkMesh({mesh.vertices}, {mesh.faces}, 1.0f, false);
  const int second = host.viewer->lastItem();
  EXPECT_GT(magentaPixels(grab(host.view())), 100) << "a mesh loaded under the plane";
  ASSERT_TRUE(host.viewer->remove(second));
  EXPECT_EQ(magentaPixels(grab(host.view())), 0) << "removed";
}
