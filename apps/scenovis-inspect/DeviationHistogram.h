#pragma once

// The histogram of the signed deviation, with the tolerance band's edges marked, as a Qt Charts
// view. It draws from the measurement's distances; the bins span the measured range and the band.

#include <QtCharts/QChartView>

#include <vector>

class DeviationHistogram : public QtCharts::QChartView
{
public:
  explicit DeviationHistogram(QWidget* parent = nullptr);

  /// Replaces the bars by those of `deviation` (NaN values take no part) and marks the band.
  void setDeviation(const std::vector<float>& deviation, double lower, double upper);
  /// Moves the band's marks, keeping the bars.
  void setBand(double lower, double upper);

private:
  void rebuild();

  std::vector<float> values;
  double lower = 0, upper = 0;
};
