#pragma once

#include "focus/BahtinovRun.h"
#include "focus/CurveFit.h"
#include "focus/FocusProtocol.h"

#include <QWidget>
#include <optional>
#include <vector>

// The automatic focus as it grows: each exposure's HFD against the focuser's position (hollow
// where the camera saturated the star), the curve fitted through them and the position chosen; or,
// through a Bahtinov mask, each reading's focus error against the position, with its uncertainty,
// the line through them and its zero.
class VCurvePlot : public QWidget {
    Q_OBJECT
  public:
    explicit VCurvePlot(QWidget* parent = nullptr);

    void setCurve(std::vector<nuvarel::focus::FocusSample> samples,
                  std::optional<nuvarel::focus::CurveFit> fit, std::optional<int> chosen);
    void setLine(std::vector<nuvarel::focus::BahtinovSample> samples,
                 std::optional<nuvarel::focus::BahtinovLine> line, std::optional<int> chosen);
    const std::vector<nuvarel::focus::FocusSample>& samples() const { return samples_; }
    const std::vector<nuvarel::focus::BahtinovSample>& errors() const { return errors_; }

    QSize sizeHint() const override { return {420, 240}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Axes;
    void paintCurve(QPainter& p, const Axes& axes);
    void paintLine(QPainter& p, const Axes& axes);

    std::vector<nuvarel::focus::FocusSample> samples_;
    std::vector<nuvarel::focus::BahtinovSample> errors_;
    std::optional<nuvarel::focus::BahtinovLine> line_;
    std::optional<nuvarel::focus::CurveFit> fit_;
    std::optional<int> chosen_;
};
