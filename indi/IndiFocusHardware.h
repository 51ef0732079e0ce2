#pragma once

#include "analysis/star/StarMeasure.h"
#include "focus/FocusDriver.h"
#include "indi/IndiClient.h"

#include <QPointF>
#include <QRect>
#include <QString>
#include <optional>

namespace nuvarel::indi {

// The camera of an INDI server as the automatic focus uses it, for the command line: the
// first frame, the star chosen and followed, the square read out around it. The run's
// commands reach the camera and the focuser through RunDriver, which reads each exposure's
// frame here (read()).
//
// The camera: every exposure is read as FITS and the star measured where it stood last
// (measureFrameStar searches a little around the point), so a star that drifts a few pixels
// between frames is followed. Once aimed at a star, the camera reads out only a square around
// it: a fraction of the bytes and of the drawing time, and no brighter neighbour to mislead.
// Its frame and binning are put back by restoreCamera(). A camera that does not answer
// within a call's deadline, or a server that goes away, throws HardwareFault naming it.
//
// Coordinates: pixels of the frame as the camera sends it, of its whole sensor (binned when
// the camera bins). INDI's CCD_FRAME counts unbinned sensor pixels; the conversion is here.
class IndiFocusHardware {
  public:
    struct Settings {
        double exposureSeconds = 1.0;
        int binning = 0; // the same on both axes; 0: as the camera is set
        // Side of the square read out around the star, in frame pixels; 0: from the star's
        // size (subframeFor), negative: the whole sensor.
        int subframe = 0;
        // Each exposure also reads a Bahtinov mask's pattern about the star (Measured's
        // bahtinov), and the square read out leaves room for its faint spikes.
        bool bahtinov = false;
    };

    // The devices must be connected. Nothing is sent until the first call.
    IndiFocusHardware(IndiClient& client, QString camera, QString focuser, Settings settings);

    // Sets the binning, reads out the whole sensor and takes one exposure; throws
    // HardwareFault when the camera cannot.
    FrameHandle wholeFrame(std::chrono::milliseconds deadline);
    // Measures the star nearest `star` (whole-frame pixels, as from wholeFrame()), follows
    // it from now on and reads out a square around it. Returns the measurement; the camera
    // is only aimed when a star was found there (focusable).
    StarMeasurement aimAt(const FitsFrame& whole, QPointF star, std::chrono::milliseconds deadline);
    // Whether exposures read the Bahtinov pattern from now on (Settings::bahtinov); before
    // aimAt(), which sizes the square read out by it.
    void readBahtinov(bool on) {
        if (on != settings_.bahtinov)
            firstReading_.reset(); // read the other way
        settings_.bahtinov = on;
    }
    // Puts the camera's frame and binning back as they were before wholeFrame(); false when
    // the camera does not answer within `deadline`.
    bool restoreCamera(std::chrono::milliseconds deadline);

    // The highest value the camera's pixels can take (from its bit depth); 0 when it does not
    // say.
    double cameraTop() const;
    // Where the followed star stood in the last frame that showed it (whole-frame pixels).
    QPointF star() const { return star_; }
    // The focuser's position; throws HardwareFault when it tells none.
    int focuserPosition();

    // An exposure's frame, read out as aimAt() set the camera: the star measured where it
    // stood last, and followed.
    focus::Measured read(const FitsFrame& frame);
    // The reading of the frame the star was chosen on, once: the run's first when it starts
    // by exposing where the focuser stands (one exposure fewer). None after readBahtinov()
    // changed how to read.
    std::optional<focus::Measured> takeFirstReading() {
        auto first = firstReading_;
        firstReading_.reset();
        return first;
    }
    // One exposure, waited for and read: for a check outside a run.
    focus::Measured expose(std::chrono::milliseconds deadline);

  private:
    struct Readout {
        QRect sensor; // CCD_FRAME, unbinned sensor pixels
        int binning = 1;
    };
    std::optional<Readout> currentReadout() const;
    void setReadout(const QRect& sensor, int binning, std::chrono::milliseconds deadline);
    // Measures the followed star in a frame read out from `origin` (whole-frame pixels).
    focus::Measured measureFrame(const FitsFrame& frame, QPointF origin);
    [[noreturn]] void cameraFault(const QString& what) const;
    [[noreturn]] void focuserFault(const QString& what) const;

    IndiClient& client_;
    QString camera_;
    QString focuser_;
    Settings settings_;
    std::optional<Readout> original_; // as found before wholeFrame()
    Readout readout_;                 // what the exposures use
    QPointF star_;
    std::optional<focus::Measured> firstReading_; // of the frame aimAt() chose the star on
    bool aimed_ = false;
};

// Whether a star once chosen can still be focused on: found, or blended, which a close
// neighbour merging with it out of focus makes it, and a Bahtinov mask's spikes drawing it
// out too. Its HFD is of its own light (StarMeasure.h); as focus nears, the two part.
bool focusable(const StarMeasurement& m);

// The star to focus on in a camera frame: the brightest that the star measure finds whole,
// alone and unsaturated (starSaturated), at least `margin` pixels from the frame's edges. Its
// centroid, or nothing when no star qualifies. `forBahtinov`: a star saturated, or drawn out
// by a Bahtinov mask's spikes (focusable), qualifies as well; the pattern is read off the
// spikes, which the brightest star shows best.
std::optional<QPointF> pickFocusStar(const FitsFrame& frame, double cameraTop, int margin = 32,
                                     bool forBahtinov = false);

// A star's light reaches the camera's ceiling: its brightest pixel within the aperture is at
// 95 % of `cameraTop` or more, or, for a camera deeper than 8 bits (top above 255, or not
// known), it is the frame's brightest value and shared by 4 pixels or more - a flat top that
// a sensor clipping below its nominal range leaves, which noise on a real peak all but never
// repeats at 16 bits. Its HFD then no longer says how sharp it is.
bool starSaturated(const FitsFrame& frame, const StarMeasurement& star, double cameraTop);
// How many of the star's pixels are at that ceiling: those at 95 % of `cameraTop` or more, or
// the flat top's; 0 when the star is not saturated.
int clippedPixels(const FitsFrame& frame, const StarMeasurement& star, double cameraTop);

// The side of the square to read out around a star of half-flux diameter `hfd` (frame
// pixels): room for the star measure's sky around a star that grows to twice this size as the
// run moves out of focus, and for a few pixels of drift; with `bahtinov`, room also for the
// pattern's faint spikes (bahtinovReach) and the drift.
int subframeFor(double hfd, bool bahtinov = false);

// One exposure's reading for a focus run of the star nearest `at` (frame pixels): found when
// focusable, its HFD and whether the camera saturated it (and how many pixels), and with `bahtinov`
// the mask's pattern about it (about `at` when the star measure lost it). `star` gets the
// measurement.
focus::Measured readFocusStar(const FitsFrame& frame, QPointF at, double cameraTop, bool bahtinov,
                              StarMeasurement& star);

// The Bahtinov pattern about the star nearest (x, y) of a camera frame (frame pixels),
// measured on the square the spikes reach only (measureFrameBahtinov).
focus::BahtinovReading bahtinovNear(const FitsFrame& frame, int x, int y, double cameraTop);

} // namespace nuvarel::indi
