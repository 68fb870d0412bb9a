/*
 * Draws the finite deviations as a stepped outline with a dashed line at each edge of the
 * tolerance band. Both setters store their input in the members and end in rebuild(), which
 * discards the chart's series and axes and makes new ones from that state alone.
 */
#include "DeviationHistogram.h"

#include <QtCharts/QAreaSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

using namespace QtCharts;

namespace
{
constexpr int binCount = 60;
}

DeviationHistogram::DeviationHistogram(QWidget* parent) : QChartView(parent)
{
  chart()->setTitle(QStringLiteral("Deviation histogram"));
  chart()->legend()->setAlignment(Qt::AlignBottom);
  setRenderHint(QPainter::Antialiasing);
  setMinimumSize(320, 220);
}

void DeviationHistogram::setDeviation(const std::vector<float>& deviation, double low, double high)
{
  values.clear();
  // NaN and infinities must not get through: rebuild() takes its range from these values and casts
  // them to bin indices.
  std::copy_if(deviation.begin(), deviation.end(), std::back_inserter(values),
               [](float v) { return std::isfinite(v); });
  lower = low;
  upper = high;
  rebuild();
}

// The values stay, but they are binned again, since the band's edges count towards the range.
void DeviationHistogram::setBand(double low, double high)
{
  lower = low;
  upper = high;
  rebuild();
}

void DeviationHistogram::rebuild()
{
  QChart* c = chart();
  c->removeAllSeries();
  for (QAbstractAxis* axis : c->axes())
  {
    // removeAxis() hands ownership back to the caller, so without the delete each rebuild would
    // leak the old axes.
    c->removeAxis(axis);
    delete axis;
  }

  // The band is always in sight, so that its edges can be read against the bars.
  double from = lower, to = upper;
  if (!values.empty())
  {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    from = std::min(from, static_cast<double>(*lo));
    to = std::max(to, static_cast<double>(*hi));
  }
  // With a band of -0.1 to 0.1 and all values inside it, the range becomes -0.11 to 0.11 and a bin
  // 0.00367 wide; 0.05 then falls into bin 43.
  const double margin = 0.05 * (to - from);
  from -= margin;
  to += margin;
  const double width = (to - from) / binCount;
  std::vector<int> bins(binCount, 0);
  for (float v : values)
  {
    bins[std::clamp(static_cast<int>((v - from) / width), 0, binCount - 1)]++;
  }
  // At least 1, so that the count axis keeps a height when there are no values.
  const int tallest = std::max(1, *std::max_element(bins.begin(), bins.end()));

  auto* outline = new QLineSeries;
  auto* base = new QLineSeries;
  for (int i = 0; i < binCount; ++i)
  {
    // Two points at the same height make a bin's flat top; the next bin starts at the same x,
    // which draws the vertical step.
    outline->append(from + i * width, bins[i]);
    outline->append(from + (i + 1) * width, bins[i]);
  }
  base->append(from, 0);
  base->append(to, 0);
  auto* bars = new QAreaSeries(outline, base);
  // The area does not own its edges; removeAllSeries() frees them through it.
  outline->setParent(bars);
  base->setParent(bars);
  bars->setName(QStringLiteral("Points"));
  bars->setColor(QColor(110, 140, 180));
  bars->setBorderColor(QColor(60, 80, 120));

  auto* xAxis = new QValueAxis;
  xAxis->setRange(from, to);
  xAxis->setTitleText(QStringLiteral("Signed deviation (mm)"));
  // Short labels: long ones are elided to "..." in a narrow panel.
  xAxis->setLabelFormat(QStringLiteral("%.2f"));
  xAxis->setTickCount(5);
  auto* yAxis = new QValueAxis;
  yAxis->setRange(0, tallest * 1.1);
  yAxis->setLabelFormat(QStringLiteral("%d"));
  yAxis->setTitleText(QStringLiteral("Points"));
  c->addAxis(xAxis, Qt::AlignBottom);
  c->addAxis(yAxis, Qt::AlignLeft);
  // A series can only be attached to axes once both belong to the chart.
  c->addSeries(bars);
  bars->attachAxis(xAxis);
  bars->attachAxis(yAxis);

  const auto mark = [&](double x, const QString& name, const QColor& colour)
  {
    auto* line = new QLineSeries;
    line->setName(name);
    line->append(x, 0);
    line->append(x, tallest * 1.1);
    QPen pen(colour);
    pen.setWidth(2);
    pen.setStyle(Qt::DashLine);
    line->setPen(pen);
    c->addSeries(line);
    line->attachAxis(xAxis);
    line->attachAxis(yAxis);
  };
  mark(lower, QStringLiteral("Lower %1").arg(lower), QColor(30, 60, 220));
  mark(upper, QStringLiteral("Upper %1").arg(upper), QColor(220, 40, 30));
}
