#include "ui/FocusReadout.h"

#include "analysis/IntensityProfile.h"
#include "analysis/bahtinov/BahtinovReadout.h"
#include "analysis/bahtinov/BitmapIntensity.h"
#include "analysis/star/BitmapRows.h"
#include "analysis/star/ProfileFwhm.h"
#include "imaging/core/Surface.h"
#include "ui/FocusErrorStrip.h"
#include "ui/TrendStrip.h"

#include <QFontMetrics>
#include <QLabel>

// The FWHM is measured on the row the diagram draws.
static_assert(nuvarel::ProfileHalfWidth == nuvarel::DiagramWidth / 2);

namespace {

// Places in the band: the HFD on the left, wide enough for "HFD 99.9"; the strip (either
// one, in the same place) to its right; the details line across the whole band below them.
const QRect HfdPlace(760, 0, 224, 58);
const QRect StripPlace(988, 3, 85, 54);
const QRect DetailsPlace(760, 62, 313, 18);
constexpr int HfdPixelSize = 51; // Arial bold: digits 38 px high
constexpr int DetailsPixelSize = 13;
constexpr qsizetype FullSizeLength = 8; // "HFD 99.9"

QLabel* bandLabel(QWidget* client, const QRect& place, int pixelSize) {
    auto* label = new QLabel(client);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(true);
    label->setFont(font);
    label->setGeometry(place);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setAutoFillBackground(true); // opaque, as the window's own labels are
    return label;
}

// The HFD's font: the full size while the text fits its place (up to "HFD 99.9"); a
// defocused star of 100 px and more gets smaller digits rather than a cut-off number.
QFont fittingFont(const QLabel* label, const QString& text) {
    QFont font = label->font();
    font.setPixelSize(HfdPixelSize);
    // Digits share one width, so the common texts need no measuring.
    if (text.size() <= FullSizeLength)
        return font;
    while (font.pixelSize() > 12 && QFontMetrics(font).horizontalAdvance(text) > label->width())
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

} // namespace

FocusReadout::FocusReadout(QWidget* client)
    : QObject(client), hfd_(bandLabel(client, HfdPlace, HfdPixelSize)),
      details_(bandLabel(client, DetailsPlace, DetailsPixelSize)), strip_(new TrendStrip(client)),
      errorStrip_(new FocusErrorStrip(client)) {
    hfd_->setAccessibleDescription(QStringLiteral("Half-flux diameter of the star, pixels"));
    strip_->setGeometry(StripPlace);
    strip_->setTrend(trend_);
    errorStrip_->setGeometry(StripPlace);
    errorStrip_->setTrend(errors_);
    errorStrip_->hide();
    connect(strip_, &TrendStrip::clicked, this, &FocusReadout::resetTrend);
    connect(errorStrip_, &FocusErrorStrip::clicked, this, &FocusReadout::resetTrend);
}

void FocusReadout::profileDrawn(nuvarel::Surface& picture, nuvarel::Surface& diagram, int x,
                                int y) {
    const nuvarel::Bitmap& bitmap = picture.bitmapOrNewWhite();
    const nuvarel::BahtinovMeasure bahtinov = nuvarel::measureBahtinov(bitmap, x, y);
    // The HFD only without a pattern: spikes make a slow case of the star measurement and
    // swell its HFD. Each trend holds the profiles that showed it.
    std::optional<nuvarel::FocusReading> reading;
    nuvarel::FocusTrend trend = trend_;
    nuvarel::FocusErrorTrend errors = errors_;
    if (bahtinov.found()) {
        errors.add(bahtinov.errorPx);
    } else {
        reading = reader_.read(nuvarel::intensityRows(bitmap, x, nuvarel::StarMeter::Reach), x, y);
        if (reading->star.found)
            trend.add(reading->star.hfd, diagram.bitmapOrNewWhite().tools().penColor);
    }
    // Nothing below can fail.
    trend_ = std::move(trend);
    errors_ = std::move(errors);
    if (reading)
        last_ = std::move(reading);
    bahtinov_ = bahtinov;
    showTexts();
    if (bahtinov_.found())
        errorStrip_->setTrend(errors_);
    else
        strip_->setTrend(trend_);
    strip_->setVisible(!bahtinov_.found());
    errorStrip_->setVisible(bahtinov_.found());
}

// A click on either strip starts both trends anew: a new focus run, with or without the mask.
void FocusReadout::resetTrend() {
    trend_.reset();
    errors_.clear();
    if (last_ || bahtinov_.found())
        showTexts();
    strip_->setTrend(trend_);
    errorStrip_->setTrend(errors_);
}

// After a profile: the Bahtinov measure when it found a pattern, else the last reading.
void FocusReadout::showTexts() {
    QString large, details;
    if (bahtinov_.found()) {
        large = QString::fromStdString(nuvarel::bahtinovHeadline(bahtinov_));
        details = QString::fromStdString(nuvarel::bahtinovDetail(bahtinov_));
    } else {
        const nuvarel::ReadoutText text = nuvarel::readoutText(*last_, trend_.pastBest());
        large = QString::fromStdString(text.hfd);
        details = QString::fromStdString(text.details);
    }
    if (const QFont font = fittingFont(hfd_, large); font != hfd_->font())
        hfd_->setFont(font);
    hfd_->setText(large);
    hfd_->setAccessibleDescription(bahtinov_.found()
                                       ? QStringLiteral("Bahtinov focus error, pixels")
                                       : QStringLiteral("Half-flux diameter of the star, pixels"));
    details_->setText(details);
}
