#include "ReportViews.h"

#include "InspectScene.h"

#include <Scenovis/Scenovis.h>

#include <QTemporaryDir>
#include <QVector3D>
#include <QWidget>

#include <memory>

bool renderReportViews(const ModelInput& model, const ScanInput& scan, const Inspection& inspection,
                       double lower, double upper, const QSize& size,
                       std::vector<ReportPicture>& views, QString& error)
{
  QTemporaryDir folder;
  if (!folder.isValid())
  {
    error = QStringLiteral("cannot make a folder for the report's pictures: %1")
                .arg(folder.errorString());
    return false;
  }
  // The host widget owns the viewer's widget; deleting it after the viewer frees both.
  auto host = std::make_unique<QWidget>();
  host->resize(size);
  auto viewer = std::make_unique<Scenovis>(host.get());
  // Text and points are sized for the widget: a picture larger than it would scale them up.
  viewer->getVtkView()->resize(size);
  SceneItems items;
  if (!drawModel(*viewer, model, items))
  {
    error = viewer->lastError();
    return false;
  }
  drawScan(*viewer, scan, &inspection, lower, upper, items);

  struct Direction
  {
    const char* title;
    QVector3D direction, up;
  };
  // The presets of a z-up machine cell, as the viewer's header gives them.
  const Direction directions[] = {{"Iso", {-1, -1, -1}, {0, 0, 1}},
                                  {"Top", {0, 0, -1}, {0, 1, 0}},
                                  {"Front", {0, 1, 0}, {0, 0, 1}}};
  std::vector<ReportPicture> pictures;
  for (const Direction& d : directions)
  {
    viewer->setViewDirection(d.direction, d.up);
    const QString file = folder.filePath(QString::fromLatin1(d.title) + QStringLiteral(".png"));
    QImage image;
    if (!viewer->saveScreenshot(file, size) || !image.load(file))
    {
      error = QStringLiteral("cannot render the %1 view: %2")
                  .arg(QString::fromLatin1(d.title), viewer->lastError());
      return false;
    }
    pictures.push_back({QString::fromLatin1(d.title), image});
  }
  viewer.reset();
  views = std::move(pictures);
  return true;
}
