/*
 * Plots a plane section in a Qt chart, the model's outline as lines and the scan as dots on shared
 * axes. Each setProfile() starts with clearProfile(), so nothing of the previous section remains,
 * and falls back to it when there is nothing to draw. The point counts follow what the chart
 * shows.
 */
#include "SectionProfile.h"

#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <limits>

using namespace QtCharts;

SectionProfile::SectionProfile(QWidget* parent) : QChartView(parent)
{
  chart()->legend()->setAlignment(Qt::AlignBottom);
  setRenderHint(QPainter::Antialiasing);
  setMinimumSize(320, 240);
  clearProfile(QStringLiteral("Section: none"));
}

// removeAllSeries() deletes the series, but removeAxis() hands the axis back to the caller, hence
// the explicit delete.
void SectionProfile::clearProfile(const QString& reason)
{
  QChart* c = chart();
  c->removeAllSeries();
  for (QAbstractAxis* axis : c->axes())
  {
    c->removeAxis(axis);
    delete axis;
  }
  c->setTitle(reason);
  outlineCount = scanCount = 0;
}

void SectionProfile::setProfile(const std::vector<std::vector<QPointF>>& outline,
                                const std::vector<QPointF>& scanPoints, const QString& across,
                                const QString& up)
{
  clearProfile(QStringLiteral("Section profile"));
  QChart* c = chart();
  // Inverted infinite bounds let the first point set both ends; without points lo stays above hi.
  double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double hi[2] = {-lo[0], -lo[1]};
  const auto extend = [&](const QPointF& p)
  {
    lo[0] = std::min(lo[0], p.x());
    hi[0] = std::max(hi[0], p.x());
    lo[1] = std::min(lo[1], p.y());
    hi[1] = std::max(hi[1], p.y());
  };
  // The chart does not own these until addSeries(), so the empty case must delete them itself.
  std::vector<QAbstractSeries*> series;
  for (std::size_t i = 0; i < outline.size(); ++i)
  {
    auto* line = new QLineSeries;
    line->setName(i == 0 ? QStringLiteral("Model") : QString());
    line->setColor(QColor(200, 0, 200));
    for (const QPointF& p : outline[i])
    {
      line->append(p);
      extend(p);
      ++outlineCount;
    }
    series.push_back(line);
  }
  auto* scatter = new QScatterSeries;
  scatter->setName(QStringLiteral("Scan"));
  scatter->setMarkerSize(4);
  scatter->setBorderColor(Qt::transparent);
  scatter->setColor(QColor(0, 110, 200));
  for (const QPointF& p : scanPoints)
  {
    scatter->append(p);
    extend(p);
  }
  scanCount = scanPoints.size();
  series.push_back(scatter);
  if (!(lo[0] <= hi[0]))
  {
    qDeleteAll(series);
    clearProfile(QStringLiteral("Section: the plane misses the part"));
    return;
  }
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  x->setTitleText(across + QStringLiteral(" (mm)"));
  y->setTitleText(up + QStringLiteral(" (mm)"));
  // A 100 by 20 section gets 3.001 on every side; the constant keeps the range open for a single
  // point.
  const double pad = 0.03 * std::max(hi[0] - lo[0], hi[1] - lo[1]) + 1e-3;
  x->setRange(lo[0] - pad, hi[0] + pad);
  y->setRange(lo[1] - pad, hi[1] + pad);
  // Short labels: long ones are elided to "..." in a low dock.
  x->setLabelFormat(QStringLiteral("%.0f"));
  y->setLabelFormat(QStringLiteral("%.0f"));
  y->setTickCount(3);
  c->addAxis(x, Qt::AlignBottom);
  c->addAxis(y, Qt::AlignLeft);
  // attachAxis() needs both the series and the axis in the chart already.
  for (QAbstractSeries* s : series)
  {
    c->addSeries(s);
    s->attachAxis(x);
    s->attachAxis(y);
  }
  // Hide the legend's entries of the outline's further pieces.
  const QList<QLegendMarker*> markers = c->legend()->markers();
  for (QLegendMarker* marker : markers)
  {
    marker->setVisible(!marker->label().isEmpty());
  }
}
