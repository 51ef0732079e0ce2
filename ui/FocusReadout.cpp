#include "ui/FocusReadout.h"

#include "analysis/BitmapRows.h"
#include "analysis/bahtinov/BahtinovReadout.h"
#include "imaging/core/Surface.h"
#include "ui/FocusErrorStrip.h"
#include "ui/TrendStrip.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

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
    hfd_->installEventFilter(this);
    hfd_->setCursor(Qt::PointingHandCursor);
    connect(strip_, &TrendStrip::clicked, this, &FocusReadout::resetTrend);
    connect(errorStrip_, &FocusErrorStrip::clicked, this, &FocusReadout::resetTrend);
    measuringThread_.setMaxThreadCount(1);
}

bool FocusReadout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == hfd_ && event->type() == QEvent::MouseButtonPress)
        emit largeNumberClicked();
    return QObject::eventFilter(watched, event);
}

FocusReadout::~FocusReadout() {
    // A measurement under way uses the reader; what it would show goes with us.
    measuringThread_.waitForDone();
}

void FocusReadout::setDeepRows(DeepRows deepRows) {
    finishMeasuring(); // the measuring thread may be reading the old one
    deepRows_ = std::move(deepRows);
}

FocusReadout::Measured FocusReadout::measure(nuvarel::FocusReader& reader, const DeepRows& deepRows,
                                             const nuvarel::Bitmap& picture, int x, int y) {
    if (deepRows) {
        const int reach = std::max(nuvarel::bahtinovReach(), nuvarel::StarMeter::Reach);
        if (const auto deep = deepRows(nuvarel::intensityRows(picture, x, reach), x, y, reach))
            return measure(reader, *deep, *deep, x, y);
    }
    return measure(reader, nuvarel::intensityRows(picture, x, nuvarel::StarMeter::Reach),
                   nuvarel::intensityRows(picture, x, nuvarel::bahtinovReach()), x, y);
}

FocusReadout::Measured FocusReadout::measure(nuvarel::FocusReader& reader,
                                             const nuvarel::IntensityRows& starRows,
                                             const nuvarel::IntensityRows& bahtinovRows, int x,
                                             int y) {
    Measured m;
    m.bahtinov = nuvarel::measureBahtinov(bahtinovRows, x, y);
    // The HFD only without a pattern: spikes make a slow case of the star measurement and
    // swell its HFD.
    if (!m.bahtinov.found())
        m.reading = reader.read(starRows, x, y);
    return m;
}

void FocusReadout::profileDrawn(nuvarel::Surface& picture, nuvarel::Surface& diagram, int x,
                                int y) {
    const nuvarel::Bitmap& bitmap = picture.bitmapOrNewWhite();
    const nuvarel::ColorValue penColor = diagram.bitmapOrNewWhite().tools().penColor;
    finishMeasuring();
    // The measuring thread reads the picture's memory, shared: drawing on the picture
    // meanwhile gives the picture a copy and leaves this one as it was. Memory that cannot
    // be shared is measured here and now.
    std::optional<nuvarel::Bitmap> shared = bitmap.share();
    if (!shared) {
        showMeasured(measure(reader_, deepRows_, bitmap, x, y), penColor);
        return;
    }
    measuring_ = true;
    measuringThread_.start([this,
                            frame = std::make_shared<const nuvarel::Bitmap>(std::move(*shared)), x,
                            y, penColor]() mutable {
        Result result{std::nullopt, penColor};
        try {
            result.measured = measure(reader_, deepRows_, *frame, x, y);
        } catch (const std::exception&) {
            // Out of memory: the read-out stays as it was.
        }
        // The share goes before the result is posted: once the window has the result it
        // may draw on the picture, and finding the memory unshared then must mean that all
        // reads here are over (the release in dropping the share pairs with the acquire in
        // PixelBuffer::makeOwn).
        frame.reset();
        {
            const std::lock_guard lock(resultMutex_);
            result_ = std::move(result);
        }
        QMetaObject::invokeMethod(this, &FocusReadout::showResult, Qt::QueuedConnection);
    });
}

// Waits for the measurement under way, if any, and shows it.
void FocusReadout::finishMeasuring() {
    if (!measuring_)
        return;
    measuringThread_.waitForDone();
    showResult();
}

void FocusReadout::showResult() {
    std::optional<Result> result;
    {
        const std::lock_guard lock(resultMutex_);
        result = std::exchange(result_, std::nullopt);
    }
    if (!result)
        return; // already shown by the next profile
    measuring_ = false;
    try {
        if (result->measured)
            showMeasured(*result->measured, result->penColor);
    } catch (const std::exception&) {
        // Out of memory while showing: the read-out stays as it was.
    }
}

// Each trend holds the profiles that showed it. Another star (FocusTrend::anotherStar)
// starts its trend anew. The timer's frames, seeing's jumps and small scroll-bar steps stay
// on the same star and go on with its trend.
void FocusReadout::showMeasured(const Measured& measured, nuvarel::ColorValue penColor) {
    nuvarel::FocusTrend trend = trend_;
    nuvarel::FocusErrorTrend errors = errors_;
    std::optional<nuvarel::FocusReading> reading = measured.reading;
    std::optional<nuvarel::StarMeasurement> lastStar = lastStar_;
    if (measured.bahtinov.found()) {
        errors.add(measured.bahtinov.errorPx);
    } else if (const nuvarel::StarMeasurement& star = reading->star; star.found()) {
        if (lastStar && nuvarel::FocusTrend::anotherStar(lastStar->x, lastStar->y, lastStar->hfd,
                                                         star.x, star.y))
            trend.reset();
        trend.add(star.hfd, penColor);
        lastStar = star;
    }
    // Nothing below can fail.
    trend_ = std::move(trend);
    errors_ = std::move(errors);
    lastStar_ = lastStar;
    if (reading)
        last_ = std::move(reading);
    bahtinov_ = measured.bahtinov;
    showTexts();
    if (bahtinov_.found())
        errorStrip_->setTrend(errors_);
    else
        strip_->setTrend(trend_);
    strip_->setVisible(!bahtinov_.found());
    errorStrip_->setVisible(bahtinov_.found());
}

// A click on either strip starts both trends anew: a new focus run, with or without the mask.
// A measurement under way belongs to the old trend and is shown first.
void FocusReadout::resetTrend() {
    finishMeasuring();
    trend_.reset();
    lastStar_.reset();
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
