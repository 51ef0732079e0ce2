#pragma once

#include "focus/CurveFit.h"
#include "focus/FocusProtocol.h"

#include <QWidget>
#include <optional>
#include <vector>

// The automatic focus's V-curve as it grows: each exposure's HFD against the focuser's
// position, the curve fitted through them, and the position chosen.
class VCurvePlot : public QWidget {
    Q_OBJECT
  public:
    explicit VCurvePlot(QWidget* parent = nullptr);

    void setCurve(std::vector<nuvarel::focus::FocusSample> samples,
                  std::optional<nuvarel::focus::CurveFit> fit, std::optional<int> chosen);
    const std::vector<nuvarel::focus::FocusSample>& samples() const { return samples_; }

    QSize sizeHint() const override { return {420, 240}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<nuvarel::focus::FocusSample> samples_;
    std::optional<nuvarel::focus::CurveFit> fit_;
    std::optional<int> chosen_;
};
