// Props let go in one batch leave the render window's buffer cache as VTK's own one-by-one
// release leaves it: the entries of the buffers that died go, those of buffers still drawn stay,
// and the view draws the same picture as a view that never held the props that went.
#include "RenderHelpers.h"
#include "VTKWidget.h"
#include "VboCacheRelease.h"
#include <Scenovis/Scenovis.h>

#include <gtest/gtest.h>
#include <vtkRenderWindow.h>

#include <vector>

using namespace scenovis;
using namespace testsupport;

namespace
{

/// `count` parts of 2 triangles each in a row, lifted by `z`.
void rowOfParts(int count, float z, std::vector<std::vector<float>>& vertices,
                std::vector<std::vector<int>>& faces)
{
  vertices.assign(std::size_t(count), {});
  faces.assign(std::size_t(count), {0, 1, 2, 0, 2, 3});
  for (int k = 0; k < count; ++k)
  {
    const float x = float(k);
    vertices[std::size_t(k)] = {x, 0, z, x + 0.8f, 0, z, x + 0.8f, 0.8f, z, x, 0.8f, z};
  }
}

std::size_t cached(Host& host)
{
  return cachedVboCount(host.view()->renderWindow());
}

} // namespace

TEST(VboRelease, ReplacedPartsLeaveTheCacheAndThePictureAsAViewThatDrewOnlyTheNewOnes)
{
  std::vector<std::vector<float>> before, after;
  std::vector<std::vector<int>> beforeFaces, afterFaces;
  rowOfParts(60, 0.0f, before, beforeFaces);
  rowOfParts(25, 2.0f, after, afterFaces);
  const std::vector<QVector3D> line = {{0, -2, 0}, {30, -2, 1}};

  Host replaced;
  replaced.viewer->renderPolyline(line, false);
  ASSERT_TRUE(replaced.viewer->setVtkMesh(before, beforeFaces, 1.0f, false));
  grab(replaced.view());
  const std::size_t withOldParts = cached(replaced);
  ASSERT_TRUE(replaced.viewer->setVtkMesh(after, afterFaces, 1.0f, false));
  EXPECT_LT(cached(replaced), withOldParts) << "the old parts' buffers left the cache";
  const Camera camera = replaced.viewer->camera();
  const QImage replacedPicture = grab(replaced.view());

  Host fresh;
  fresh.viewer->renderPolyline(line, false);
  ASSERT_TRUE(fresh.viewer->setVtkMesh(after, afterFaces, 1.0f, false));
  ASSERT_TRUE(fresh.viewer->setCamera(camera));
  const QImage freshPicture = grab(fresh.view());

  EXPECT_EQ(cached(replaced), cached(fresh))
      << "as many arrays cached as in a view that drew only the new parts";
  EXPECT_GT(cached(fresh), after.size()) << "every part and the line have their buffers";
  ASSERT_EQ(replacedPicture.size(), freshPicture.size());
  EXPECT_EQ(replacedPicture, freshPicture);
}

TEST(VboRelease, ABufferSharedWithAPropThatStaysKeepsItsEntry)
{
  // Two actors over one poly data share its buffers through the cache.
  Host host;
  const auto ball = sphere(0, 0, 0, 1);
  const auto kept = flatActor(ball, Qt::red);
  const auto gone = flatActor(ball, Qt::red);
  const auto alone = flatActor(sphere(3, 0, 0, 1), Qt::green);
  host.view()->addActor(kept);
  host.view()->addActor(gone);
  host.view()->addActor(alone);
  host.view()->resetCamera();
  grab(host.view());
  const std::size_t all = cached(host);

  host.view()->removeActors({gone});
  host.view()->requestRepaint();
  EXPECT_EQ(cached(host), all) << "the shared buffer lives on with the actor that stays";
  // Drawn again from the entry that stayed: a dangling one would be used after it died.
  EXPECT_TRUE(containsColour(grab(host.view()), Qt::red));
  EXPECT_EQ(cached(host), all) << "the actor that stays found its buffer, made no new one";

  host.view()->removeActors({kept, alone});
  host.view()->requestRepaint();
  EXPECT_LT(cached(host), all);
  const std::size_t none = cached(host);
  EXPECT_FALSE(containsColour(grab(host.view()), Qt::red));
  EXPECT_EQ(cached(host), none);
}
