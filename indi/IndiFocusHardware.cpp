// The automatic focus's hardware over INDI (see IndiFocusHardware.h for its shape).
//
// Facts of INDI's camera and focuser interfaces the code relies on:
//   - CCD_FRAME (X, Y, WIDTH, HEIGHT) counts unbinned sensor pixels, whatever CCD_BINNING
//     says; the frame that arrives is WIDTH / binning by HEIGHT / binning. CCD_INFO's
//     CCD_MAX_X / CCD_MAX_Y is the whole sensor, CCD_BITSPERPIXEL its depth.
//   - A driver may round a subframe it is sent (to its own steps); the values it answers
//     with are the ones in use, so they are read back rather than assumed.

#include "indi/IndiFocusHardware.h"

#include "analysis/star/ClippedStats.h"
#include "indi/FrameMeasure.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nuvarel::indi {

using focus::Device;
using focus::HardwareFault;

namespace {

// Half the side of the square measured around a point of a large frame: the star measure's
// sky box (81 px), its search around the point (30 px) and a defocused star's aperture fit.
constexpr int MeasureHalf = 160;

// Moves and settings that should take a moment; a device that has not answered by then
// will not.
constexpr std::chrono::milliseconds SettingDeadline{std::chrono::seconds(30)};

int ms(std::chrono::milliseconds d) {
    return int(std::clamp<std::chrono::milliseconds::rep>(d.count(), 1, 24 * 3600 * 1000));
}

FitsFrame crop(const FitsFrame& frame, const QRect& box) {
    FitsFrame out;
    out.width = box.width();
    out.height = box.height();
    out.bayer = frame.bayer;
    // A colour grid stays aligned when the box starts on even coordinates (see below).
    out.pixels.reserve(std::size_t(box.width()) * std::size_t(box.height()));
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            out.pixels.push_back(frame.at(x, y));
    return out;
}

// The star nearest (x, y), measured on the square around it only: the measure scales the
// frame it is given to its brightest pixel, and on a large frame that may be another star
// many times brighter. Coordinates come back in the frame's own pixels.
StarMeasurement measureNear(const FitsFrame& frame, int x, int y) {
    if (frame.width <= 2 * MeasureHalf + 1 && frame.height <= 2 * MeasureHalf + 1)
        return measureFrameStar(frame, x, y);
    // Even corners, so a Bayer frame's crop keeps its grid.
    const int left = std::max(0, (x - MeasureHalf) & ~1);
    const int top = std::max(0, (y - MeasureHalf) & ~1);
    const QRect box = QRect(left, top, 2 * MeasureHalf + 2, 2 * MeasureHalf + 2) &
                      QRect(0, 0, frame.width, frame.height);
    StarMeasurement m = measureFrameStar(crop(frame, box), x - box.left(), y - box.top());
    m.x += box.left();
    m.y += box.top();
    return m;
}

} // namespace

focus::BahtinovReading bahtinovNear(const FitsFrame& frame, int x, int y, double cameraTop) {
    // The square the measure reads, plus the colour grid's cell.
    const int half = bahtinovReach() + 2;
    const int left = std::max(0, (x - half) & ~1);
    const int top = std::max(0, (y - half) & ~1);
    const QRect box =
        QRect(left, top, 2 * half + 2, 2 * half + 2) & QRect(0, 0, frame.width, frame.height);
    if (box.isEmpty())
        return {};
    const bool whole = box == QRect(0, 0, frame.width, frame.height);
    const BahtinovMeasure b = measureFrameBahtinov(whole ? frame : crop(frame, box), x - box.left(),
                                                   y - box.top(), cameraTop);
    return {b.found(), b.errorPx, b.uncertaintyPx};
}

focus::Measured readFocusStar(const FitsFrame& frame, QPointF at, double cameraTop, bool bahtinov,
                              StarMeasurement& star) {
    star = measureNear(frame, int(std::lround(at.x())), int(std::lround(at.y())));
    focus::Measured out;
    out.starFound = focusable(star);
    if (bahtinov) {
        // Where the star stands now; the spikes may keep the star measure from finding it
        // far out of focus, and the pattern's own search then starts where it stood last.
        const QPointF where = out.starFound ? QPointF(star.x, star.y) : at;
        out.bahtinov = bahtinovNear(frame, int(std::lround(where.x())), int(std::lround(where.y())),
                                    cameraTop);
    }
    if (out.starFound) {
        out.hfd = star.hfd;
        out.clippedPixels = clippedPixels(frame, star, cameraTop);
        out.saturated = out.clippedPixels > 0;
    }
    return out;
}

// --- Choosing the star ---------------------------------------------------------------------

int clippedPixels(const FitsFrame& frame, const StarMeasurement& star, double cameraTop) {
    if (frame.pixels.empty())
        return 0;
    const double radius = std::max(3.0, star.hfd);
    const int x0 = std::max(0, int(std::floor(star.x - radius)));
    const int x1 = std::min(frame.width - 1, int(std::ceil(star.x + radius)));
    const int y0 = std::max(0, int(std::floor(star.y - radius)));
    const int y1 = std::min(frame.height - 1, int(std::ceil(star.y + radius)));
    const auto inside = [&](int x, int y) { return std::hypot(x - star.x, y - star.y) <= radius; };
    float peak = -INFINITY;
    int atPeak = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (!inside(x, y))
                continue;
            const float v = frame.at(x, y);
            if (v > peak) {
                peak = v;
                atPeak = 1;
            } else if (v == peak) {
                ++atPeak;
            }
        }
    }
    if (atPeak == 0)
        return 0;
    if (cameraTop > 0 && peak >= 0.95 * cameraTop) {
        // A sensor's full wells differ a little from pixel to pixel: the top is a band.
        int clipped = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                clipped += inside(x, y) && frame.at(x, y) >= 0.95 * cameraTop ? 1 : 0;
        return clipped;
    }
    if (cameraTop > 0 && cameraTop <= 255)
        return 0;
    const float brightest = *std::max_element(frame.pixels.begin(), frame.pixels.end());
    return peak >= brightest && atPeak >= 4 ? atPeak : 0;
}

bool starSaturated(const FitsFrame& frame, const StarMeasurement& star, double cameraTop) {
    return clippedPixels(frame, star, cameraTop) > 0;
}

bool focusable(const StarMeasurement& m) {
    return m.found() || m.status == StarMeasurement::Status::Blended;
}

std::optional<QPointF> pickFocusStar(const FitsFrame& frame, double cameraTop, int margin,
                                     bool forBahtinov) {
    if (frame.width <= 2 * margin || frame.height <= 2 * margin)
        return std::nullopt;
    // The sky's level and noise, which stars and hot pixels barely move.
    const FrameSky sky = frameSky(frame.pixels, frame.width, frame.height);
    const float noise = std::max(float(sky.noise), 1e-6f);
    const float threshold = float(sky.level) + 10.0f * noise;

    // Candidates: the brightest pixel of each 7 x 7 neighbourhood that stands out of the sky,
    // away from the edges, brightest first. A hot pixel is one too; the measure rejects it.
    struct Candidate {
        int x, y;
        float value;
    };
    std::vector<Candidate> candidates;
    for (int y = margin; y < frame.height - margin; ++y) {
        for (int x = margin; x < frame.width - margin; ++x) {
            const float v = frame.at(x, y);
            if (v < threshold)
                continue;
            bool highest = true;
            for (int dy = -3; dy <= 3 && highest; ++dy)
                for (int dx = -3; dx <= 3 && highest; ++dx) {
                    const float w = frame.at(x + dx, y + dy);
                    // Ties go to the first in reading order, so a flat top gives one candidate.
                    highest = w < v || (w == v && (dy > 0 || (dy == 0 && dx >= 0)));
                }
            if (highest)
                candidates.push_back({x, y, v});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.value > b.value; });

    // A defocused star has several maxima; each star is measured once.
    std::vector<StarMeasurement> measured;
    constexpr std::size_t MaxMeasured = 40;
    for (const Candidate& c : candidates) {
        const bool known = std::any_of(measured.begin(), measured.end(), [&](const auto& m) {
            return std::hypot(m.x - c.x, m.y - c.y) <= std::max(10.0, m.hfd);
        });
        if (known)
            continue;
        if (measured.size() >= MaxMeasured)
            break;
        const StarMeasurement m = measureNear(frame, c.x, c.y);
        if (!(m.found() || (forBahtinov && focusable(m)))) {
            StarMeasurement at;
            at.status = m.status;
            at.x = c.x;
            at.y = c.y;
            measured.push_back(at);
            continue;
        }
        measured.push_back(m);
        const bool inside = m.x >= margin && m.y >= margin && m.x < frame.width - margin &&
                            m.y < frame.height - margin;
        if (inside && (forBahtinov || !starSaturated(frame, m, cameraTop)))
            return QPointF(m.x, m.y);
    }
    return std::nullopt;
}

int subframeFor(double hfd, bool bahtinov) {
    const double least = bahtinov ? 2.0 * bahtinovReach() + 16.0 : 192.0;
    const double side = std::max(least, 16.0 * (std::isfinite(hfd) ? hfd : 0.0));
    return int(std::ceil(std::min(side, 8192.0) / 8.0)) * 8;
}

// --- The hardware --------------------------------------------------------------------------

IndiFocusHardware::IndiFocusHardware(IndiClient& client, QString camera, QString focuser,
                                     Settings settings)
    : client_(client), camera_(std::move(camera)), focuser_(std::move(focuser)),
      settings_(settings) {}

void IndiFocusHardware::cameraFault(const QString& what) const {
    throw HardwareFault(Device::Camera,
                        (what.contains(camera_) ? what : camera_ + ": " + what).toStdString());
}

void IndiFocusHardware::focuserFault(const QString& what) const {
    throw HardwareFault(Device::Focuser,
                        (what.contains(focuser_) ? what : focuser_ + ": " + what).toStdString());
}

double IndiFocusHardware::cameraTop() const {
    return client_.cameraTop(camera_);
}

std::optional<IndiFocusHardware::Readout> IndiFocusHardware::currentReadout() const {
    const auto frame = client_.property(camera_, "CCD_FRAME");
    if (!frame)
        return std::nullopt;
    const auto number = [&](const char* name) {
        const auto it = frame->numbers.find(name);
        return it == frame->numbers.end() ? 0 : int(std::lround(it->second));
    };
    Readout r;
    r.sensor = QRect(number("X"), number("Y"), number("WIDTH"), number("HEIGHT"));
    if (const auto binning = client_.property(camera_, "CCD_BINNING");
        binning && binning->numbers.count("HOR_BIN"))
        r.binning = std::max(1, int(std::lround(binning->numbers.at("HOR_BIN"))));
    return r;
}

void IndiFocusHardware::setReadout(const QRect& sensor, int binning,
                                   std::chrono::milliseconds deadline) {
    QString error;
    const auto now = currentReadout();
    if (!now)
        cameraFault("the camera has no frame to set (CCD_FRAME)");
    if (binning != now->binning &&
        !client_.setNumbersAndWait(camera_, "CCD_BINNING",
                                   {{"HOR_BIN", binning}, {"VER_BIN", binning}}, ms(deadline),
                                   &error))
        cameraFault(error);
    if (sensor != now->sensor && !client_.setNumbersAndWait(camera_, "CCD_FRAME",
                                                            {{"X", sensor.x()},
                                                             {"Y", sensor.y()},
                                                             {"WIDTH", sensor.width()},
                                                             {"HEIGHT", sensor.height()}},
                                                            ms(deadline), &error))
        cameraFault(error);
    readout_ = *currentReadout();
}

FrameHandle IndiFocusHardware::wholeFrame(std::chrono::milliseconds deadline) {
    if (!original_)
        original_ = currentReadout();
    if (!original_)
        cameraFault("the camera has no frame to set (CCD_FRAME): is it a connected camera?");
    const auto info = client_.property(camera_, "CCD_INFO");
    QRect sensor = original_->sensor;
    if (info && info->numbers.count("CCD_MAX_X") && info->numbers.count("CCD_MAX_Y"))
        sensor = QRect(0, 0, int(std::lround(info->numbers.at("CCD_MAX_X"))),
                       int(std::lround(info->numbers.at("CCD_MAX_Y"))));
    const int binning = settings_.binning > 0 ? settings_.binning : original_->binning;
    setReadout(sensor, binning, SettingDeadline);
    aimed_ = false;
    QString error;
    FrameHandle frame =
        client_.exposeAndWait(camera_, settings_.exposureSeconds, ms(deadline), &error);
    if (!frame)
        cameraFault(error);
    return frame;
}

StarMeasurement IndiFocusHardware::aimAt(const FitsFrame& whole, QPointF star,
                                         std::chrono::milliseconds deadline) {
    StarMeasurement m = measureNear(whole, int(std::lround(star.x())), int(std::lround(star.y())));
    if (!focusable(m))
        return m;
    // Frame pixels of the whole sensor, from the readout the whole frame came with.
    const int bin = readout_.binning;
    const QPointF wholeOrigin(readout_.sensor.x() / bin, readout_.sensor.y() / bin);
    star_ = QPointF(m.x, m.y) + wholeOrigin;
    aimed_ = true;
    // The frame the star was chosen on is a reading too: the run's first, when it starts by
    // exposing where the focuser stands. One exposure fewer.
    firstReading_ = measureFrame(whole, wholeOrigin);
    if (settings_.subframe < 0)
        return m;
    const auto info = client_.property(camera_, "CCD_INFO");
    const int sensorWidth = info && info->numbers.count("CCD_MAX_X")
                                ? int(std::lround(info->numbers.at("CCD_MAX_X")))
                                : readout_.sensor.right() + 1;
    const int sensorHeight = info && info->numbers.count("CCD_MAX_Y")
                                 ? int(std::lround(info->numbers.at("CCD_MAX_Y")))
                                 : readout_.sensor.bottom() + 1;
    const int side =
        (settings_.subframe > 0 ? settings_.subframe : subframeFor(m.hfd, settings_.bahtinov)) *
        bin;
    const int width = std::min(side, sensorWidth);
    const int height = std::min(side, sensorHeight);
    // Whole binned pixels from an even sensor pixel: the grid of a colour sensor stays put.
    const auto start = [&](double centre, int size, int sensor) {
        int s = int(std::lround(centre * bin)) - size / 2;
        s = std::clamp(s, 0, sensor - size);
        return s - s % (2 * bin);
    };
    const QRect sub(start(star_.x(), width, sensorWidth), start(star_.y(), height, sensorHeight),
                    width, height);
    setReadout(sub, bin, deadline);
    return m;
}

bool IndiFocusHardware::restoreCamera(std::chrono::milliseconds deadline) {
    if (!original_ || !client_.isConnected())
        return false;
    try {
        setReadout(original_->sensor, original_->binning, deadline);
    } catch (const HardwareFault&) {
        return false;
    }
    return true;
}

focus::Measured IndiFocusHardware::expose(std::chrono::milliseconds deadline) {
    QString error;
    const FrameHandle frame =
        client_.exposeAndWait(camera_, settings_.exposureSeconds, ms(deadline), &error);
    if (!frame)
        cameraFault(error);
    return read(*frame);
}

focus::Measured IndiFocusHardware::read(const FitsFrame& frame) {
    const int bin = readout_.binning;
    return measureFrame(frame, QPointF(readout_.sensor.x() / bin, readout_.sensor.y() / bin));
}

focus::Measured IndiFocusHardware::measureFrame(const FitsFrame& frame, QPointF origin) {
    const QPointF at = aimed_ ? star_ - origin : QPointF(frame.width / 2.0, frame.height / 2.0);
    StarMeasurement m;
    const focus::Measured out = readFocusStar(frame, at, cameraTop(), settings_.bahtinov, m);
    if (out.starFound) {
        star_ = QPointF(m.x, m.y) + origin;
        aimed_ = true;
    }
    return out;
}

int IndiFocusHardware::focuserPosition() {
    const auto position = client_.focuserPosition(focuser_);
    if (!position)
        focuserFault(client_.isConnected()
                         ? "the focuser reports no absolute position"
                         : "the INDI server at " + client_.server() + " went away");
    return *position;
}

} // namespace nuvarel::indi
