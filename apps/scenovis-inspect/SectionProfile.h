#pragma once

// The profile of the part along a section plane: the model's outline where the plane cuts it
// and the scan points near the plane, both in the plane's own two coordinates, so that the
// machined shape can be read against the drawing.

#include <QPointF>
#include <QString>
#include <QtCharts/QChartView>

#include <vector>

class SectionProfile : public QtCharts::QChartView
{
public:
  explicit SectionProfile(QWidget* parent = nullptr);

  /// Replaces the profile: the model's outline as polylines and the scan's points, each in
  /// millimetres along the axes named `across` (horizontal) and `up` (vertical).
  void setProfile(const std::vector<std::vector<QPointF>>& outline,
                  const std::vector<QPointF>& scanPoints, const QString& across, const QString& up);
  /// Shows nothing, with `reason` as the title.
  void clearProfile(const QString& reason);

  /// What is drawn, for the tests: the outline's points and the scan's points.
  std::size_t outlinePoints() const { return outlineCount; }
  std::size_t scanPoints() const { return scanCount; }

private:
  std::size_t outlineCount = 0, scanCount = 0;
};
