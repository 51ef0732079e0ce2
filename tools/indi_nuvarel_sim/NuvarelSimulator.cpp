#include "NuvarelSimulator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace nuvarel::indi_sim {
namespace {

const char* const SimTab = "Simulation";
constexpr int Width = 640; // the sensor's size unless SIM_CAMERA says another
constexpr int Height = 480;
constexpr int MaxSide = 8192;
constexpr double PixelMicrons = 5.2;
// The guide chip beside the main one, as on a camera with a guide head: smaller, its own
// patch of sky in the same focal plane.
constexpr int GuideWidth = 320;
constexpr int GuideHeight = 240;
constexpr std::uint32_t FocuserMax = 100000;
// A moving focuser reports where it stands this often, as real drivers poll their motor.
constexpr int MoveReportMs = 100;

enum FocusElement { BestPosition, Seeing, Backlash };
enum MaskElement { MaskOn, MaskOff };
enum SkyElement { Brightness, Noise, Seed, HotPixels, CompanionDistance };
enum OpticsElement { SkyPosition, SkyFocus };
enum FocuserElement { Speed, RefuseWhileMoving };
enum CameraElement { Float, Bayer, SensorWidth, SensorHeight };

// A colour sensor's filters over the grey sky, RGGB from the sensor's top-left site: each
// site passes this share of the light (a rough camera's response to a white star).
constexpr double RedGain = 0.6;
constexpr double GreenGain = 1.0;
constexpr double BlueGain = 0.8;
double bayerGain(int x, int y) {
    if (y % 2 == 0)
        return x % 2 == 0 ? RedGain : GreenGain;
    return x % 2 == 0 ? GreenGain : BlueGain;
}

// The window of the whole frame the camera is set to read out, binned: each binned pixel the
// mean of its bin, so the sky and a star's peak keep their levels at any binning. A bin
// the window's edge cuts is dropped, as a sensor drops it.
std::vector<std::uint16_t> readOut(const capture_sim::DeepImage& full, int x, int y, int w, int h,
                                   int binX, int binY) {
    const int outW = w / binX;
    const int outH = h / binY;
    std::vector<std::uint16_t> out(static_cast<std::size_t>(outW) * static_cast<std::size_t>(outH));
    const unsigned count = static_cast<unsigned>(binX * binY);
    for (int oy = 0; oy < outH; ++oy) {
        for (int ox = 0; ox < outW; ++ox) {
            unsigned sum = 0;
            for (int dy = 0; dy < binY; ++dy) {
                for (int dx = 0; dx < binX; ++dx) {
                    sum += full.at(x + ox * binX + dx, y + oy * binY + dy);
                }
            }
            out[static_cast<std::size_t>(oy) * static_cast<std::size_t>(outW) +
                static_cast<std::size_t>(ox)] =
                static_cast<std::uint16_t>(std::min(65535u, (sum + count / 2) / count));
        }
    }
    return out;
}

} // namespace

NuvarelSimulator::NuvarelSimulator() : INDI::FocuserInterface(this) {
    setVersion(1, 0);
    exposureTimer_.setSingleShot(true);
    exposureTimer_.callOnTimeout([this] { finishExposure(); });
    guideTimer_.setSingleShot(true);
    guideTimer_.callOnTimeout([this] { finishGuideExposure(); });
    moveTimer_.setInterval(MoveReportMs);
    moveTimer_.callOnTimeout([this] { reportMove(); });
}

const char* NuvarelSimulator::getDefaultName() {
    return "Nuvarel Simulator";
}

bool NuvarelSimulator::initProperties() {
    INDI::CCD::initProperties();
    INDI::FocuserInterface::initProperties(FOCUS_TAB);
    SetCCDCapability(CCD_CAN_SUBFRAME | CCD_CAN_BIN | CCD_CAN_ABORT | CCD_HAS_GUIDE_HEAD);
    FI::SetCapability(FOCUSER_CAN_ABS_MOVE | FOCUSER_CAN_REL_MOVE | FOCUSER_CAN_ABORT);
    setDriverInterface(getDriverInterface() | FOCUSER_INTERFACE);
    addCaptureFormat({"INDI_MONO", "Mono", 16, true});

    FocusAbsPosN[0].min = 0;
    FocusAbsPosN[0].max = FocuserMax;
    FocusAbsPosN[0].step = 1000;
    FocusAbsPosN[0].value = focuser_.position();
    FocusRelPosN[0].min = 0;
    FocusRelPosN[0].max = FocuserMax;
    FocusRelPosN[0].step = 1000;
    FocusRelPosN[0].value = 1000;
    FocusMaxPosN[0].value = FocuserMax;

    simFocusNP[BestPosition].fill("BEST_POSITION", "Best focus (steps)", "%.0f", 0, FocuserMax, 100,
                                  50000);
    simFocusNP[Seeing].fill("SEEING", "Seeing FWHM (px)", "%.2f", 0.5, 20, 0.1, 3.0);
    simFocusNP[Backlash].fill("BACKLASH", "Backlash (steps)", "%.0f", 0, 20000, 10, 0);
    simFocusNP.fill(getDeviceName(), "SIM_FOCUS", "Optics", SimTab, IP_RW, 60, IPS_IDLE);

    simMaskSP[MaskOn].fill("MASK_ON", "On", ISS_OFF);
    simMaskSP[MaskOff].fill("MASK_OFF", "Off", ISS_ON);
    simMaskSP.fill(getDeviceName(), "SIM_MASK", "Bahtinov mask", SimTab, IP_RW, ISR_1OFMANY, 60,
                   IPS_IDLE);

    // 180 of 255 keeps the brightest star's core below the top at best focus.
    simSkyNP[Brightness].fill("BRIGHTNESS", "Peak at best focus (of 255)", "%.1f", 1, 10000, 1,
                              180);
    // Low enough that a star 7000 steps out still stands clear of the noise.
    simSkyNP[Noise].fill("NOISE", "Read noise (of 255)", "%.2f", 0, 50, 0.1, 1.0);
    simSkyNP[Seed].fill("SEED", "Seed", "%.0f", 0, 4294967295.0, 1, 1);
    simSkyNP[HotPixels].fill("HOT_PIXELS", "Hot pixels", "%.0f", 0, 10000, 1, 0);
    simSkyNP[CompanionDistance].fill("COMPANION_DISTANCE", "Companion distance (px)", "%.1f", 0,
                                     400, 1, 0);
    simSkyNP.fill(getDeviceName(), "SIM_SKY", "Sky", SimTab, IP_RW, 60, IPS_IDLE);

    // A Schmidt-Cassegrain's secondary by default: its defocused stars are rings with a hole.
    simScopeNP[0].fill("OBSTRUCTION", "Central obstruction (of the diameter)", "%.2f", 0, 0.95,
                       0.01, 0.35);
    simScopeNP.fill(getDeviceName(), "SIM_SCOPE", "Telescope", SimTab, IP_RW, 60, IPS_IDLE);

    simCameraNP[Float].fill("FLOAT", "32-bit float frames, 0..1", "%.0f", 0, 1, 1, 0);
    simCameraNP[Bayer].fill("BAYER", "RGGB colour sensor", "%.0f", 0, 1, 1, 0);
    simCameraNP[SensorWidth].fill("WIDTH", "Sensor width (px)", "%.0f", 16, MaxSide, 1, Width);
    simCameraNP[SensorHeight].fill("HEIGHT", "Sensor height (px)", "%.0f", 16, MaxSide, 1, Height);
    simCameraNP.fill(getDeviceName(), "SIM_CAMERA", "Camera", SimTab, IP_RW, 60, IPS_IDLE);

    simFrameNP[0].fill("NEXT", "Next frame number", "%.0f", 0, 1e12, 1, 0);
    simFrameNP.fill(getDeviceName(), "SIM_FRAME", "Frames", SimTab, IP_RW, 60, IPS_IDLE);
    // A camera that falls silent partway through a run, for testing what a client does then.
    simFaultNP[0].fill("CAMERA_SILENT_AFTER", "Camera silent after (exposures, 0: never)", "%.0f",
                       0, 1e9, 1, 0);
    simFaultNP.fill(getDeviceName(), "SIM_FAULT", "Faults", SimTab, IP_RW, 60, IPS_IDLE);

    // 0: a move ends as it is asked for, which tests of everything but the motion want.
    simFocuserNP[Speed].fill("SPEED", "Speed (steps/s, 0: at once)", "%.0f", 0, 1e7, 100, 0);
    // Some drivers refuse a new target until the motor stands; most take it at once.
    simFocuserNP[RefuseWhileMoving].fill("REFUSE_WHILE_MOVING", "Refuse targets while moving",
                                         "%.0f", 0, 1, 1, 0);
    simFocuserNP.fill(getDeviceName(), "SIM_FOCUSER", "Focuser motor", SimTab, IP_RW, 60, IPS_IDLE);

    simOpticsNP[SkyPosition].fill("SKY_POSITION", "Optics at (steps)", "%.0f", -1e6, 1e6, 1,
                                  focuser_.skyPosition());
    simOpticsNP[SkyFocus].fill("FOCUS", "Defocus (rings)", "%.4f", -100, 100, 0.01, 0);
    simOpticsNP.fill(getDeviceName(), "SIM_OPTICS", "Optics now", SimTab, IP_RO, 60, IPS_IDLE);

    addDebugControl();
    return rebuildField();
}

bool NuvarelSimulator::updateProperties() {
    INDI::CCD::updateProperties();
    INDI::FocuserInterface::updateProperties();
    if (isConnected()) {
        applySensor();
        SetGuiderParams(GuideWidth, GuideHeight, 16, PixelMicrons, PixelMicrons);
        defineProperty(simFocusNP);
        defineProperty(simMaskSP);
        defineProperty(simScopeNP);
        defineProperty(simCameraNP);
        defineProperty(simSkyNP);
        defineProperty(simFrameNP);
        defineProperty(simFaultNP);
        defineProperty(simFocuserNP);
        defineProperty(simOpticsNP);
        publishFocuser();
    } else {
        deleteProperty(simFocusNP.getName());
        deleteProperty(simMaskSP.getName());
        deleteProperty(simScopeNP.getName());
        deleteProperty(simCameraNP.getName());
        deleteProperty(BayerTP.name);
        deleteProperty(simSkyNP.getName());
        deleteProperty(simFrameNP.getName());
        deleteProperty(simFaultNP.getName());
        deleteProperty(simFocuserNP.getName());
        deleteProperty(simOpticsNP.getName());
    }
    return true;
}

bool NuvarelSimulator::Connect() {
    return true;
}

bool NuvarelSimulator::Disconnect() {
    exposureTimer_.stop();
    guideTimer_.stop();
    InGuideExposure = false;
    moveTimer_.stop();
    move_.active = false;
    InExposure = false;
    return true;
}

capture_sim::SkyConfig NuvarelSimulator::skyConfig() const {
    capture_sim::SkyConfig sky;
    sky.width = static_cast<int>(simCameraNP[SensorWidth].getValue());
    sky.height = static_cast<int>(simCameraNP[SensorHeight].getValue());
    sky.seeingFwhm = simFocusNP[Seeing].getValue();
    sky.brightness = simSkyNP[Brightness].getValue();
    sky.readNoise = simSkyNP[Noise].getValue();
    sky.seed = static_cast<std::uint64_t>(simSkyNP[Seed].getValue());
    sky.hotPixels = static_cast<int>(simSkyNP[HotPixels].getValue());
    sky.companionDistance = simSkyNP[CompanionDistance].getValue();
    sky.mask.on = simMaskSP[MaskOn].getState() == ISS_ON;
    sky.obstruction = simScopeNP[0].getValue();
    return sky;
}

bool NuvarelSimulator::rebuildField() {
    try {
        auto field = std::make_unique<capture_sim::StarField>(skyConfig());
        // The guide chip's patch: the next seed's stars through the same optics.
        capture_sim::SkyConfig guide = skyConfig();
        guide.width = GuideWidth;
        guide.height = GuideHeight;
        guide.seed += 1;
        guide.ringRadius = field->ringRadius();
        guideField_ = std::make_unique<capture_sim::StarField>(guide);
        field_ = std::move(field);
        return true;
    } catch (const std::invalid_argument& e) {
        LOGF_ERROR("The sky refuses these settings: %s", e.what());
        return false;
    }
}

// The sensor's size (which resets the subframe to the whole of it) and, for a colour sensor,
// its filter grid in CCD_CFA, whence INDI::CCD writes BAYERPAT and the offsets.
void NuvarelSimulator::applySensor() {
    SetCCDParams(static_cast<int>(simCameraNP[SensorWidth].getValue()),
                 static_cast<int>(simCameraNP[SensorHeight].getValue()), 16, PixelMicrons,
                 PixelMicrons);
    const bool colour = simCameraNP[Bayer].getValue() >= 0.5;
    if (colour == HasBayer()) {
        return;
    }
    SetCCDCapability(colour ? GetCCDCapability() | CCD_HAS_BAYER
                            : GetCCDCapability() & ~CCD_HAS_BAYER);
    if (colour) {
        IUSaveText(&BayerT[0], "0");
        IUSaveText(&BayerT[1], "0");
        IUSaveText(&BayerT[2], "RGGB");
        defineProperty(&BayerTP);
    } else {
        deleteProperty(BayerTP.name);
    }
}

void NuvarelSimulator::publishFocuser() {
    const double best = simFocusNP[BestPosition].getValue();
    simOpticsNP[SkyPosition].setValue(focuser_.skyPosition());
    simOpticsNP[SkyFocus].setValue(focuser_.focus(best));
    simOpticsNP.setState(IPS_OK);
    simOpticsNP.apply();
}

bool NuvarelSimulator::ISNewNumber(const char* dev, const char* name, double values[],
                                   char* names[], int n) {
    if (dev != nullptr && std::strcmp(dev, getDeviceName()) == 0) {
        if (std::strstr(name, "FOCUS_") != nullptr) {
            return FI::processNumber(dev, name, values, names, n);
        }
        // std::addressof: the property classes overload & to give their C view.
        for (INDI::PropertyNumber* property :
             {std::addressof(simFocusNP), std::addressof(simSkyNP), std::addressof(simScopeNP),
              std::addressof(simCameraNP)}) {
            if (!property->isNameMatch(name)) {
                continue;
            }
            std::vector<double> before;
            for (const auto& element : *property) {
                before.push_back(element.getValue());
            }
            if (!property->update(values, names, n)) { // out of range: nothing changes
                property->setState(IPS_ALERT);
                property->apply();
                return true;
            }
            if (rebuildField()) {
                focuser_.setBacklash(simFocusNP[Backlash].getValue());
                if (property == std::addressof(simCameraNP)) {
                    applySensor();
                }
                property->setState(IPS_OK);
            } else {
                for (std::size_t i = 0; i < before.size(); ++i) {
                    (*property)[i].setValue(before[i]);
                }
                property->setState(IPS_ALERT);
            }
            property->apply();
            publishFocuser();
            return true;
        }
        if (simFrameNP.isNameMatch(name)) {
            const bool taken = simFrameNP.update(values, names, n);
            nextFrame_ = static_cast<std::int64_t>(simFrameNP[0].getValue());
            simFrameNP.setState(taken ? IPS_OK : IPS_ALERT);
            simFrameNP.apply();
            return true;
        }
        if (simFocuserNP.isNameMatch(name)) {
            // Taken for the next move; one under way keeps the speed it started with.
            simFocuserNP.setState(simFocuserNP.update(values, names, n) ? IPS_OK : IPS_ALERT);
            simFocuserNP.apply();
            return true;
        }
        if (simFaultNP.isNameMatch(name)) {
            const bool taken = simFaultNP.update(values, names, n);
            silentAfter_ = static_cast<std::int64_t>(simFaultNP[0].getValue());
            answered_ = 0;
            simFaultNP.setState(taken ? IPS_OK : IPS_ALERT);
            simFaultNP.apply();
            return true;
        }
    }
    return INDI::CCD::ISNewNumber(dev, name, values, names, n);
}

bool NuvarelSimulator::ISNewSwitch(const char* dev, const char* name, ISState* states,
                                   char* names[], int n) {
    if (dev != nullptr && std::strcmp(dev, getDeviceName()) == 0) {
        if (std::strcmp(name, FocusAbortSP.name) == 0) {
            // Handled here rather than by FocuserInterface, which would turn the position Idle:
            // the position ends Ok, or Alert where a move was cut short.
            IUResetSwitch(&FocusAbortSP);
            FocusAbortSP.s = AbortFocuser() ? IPS_OK : IPS_ALERT;
            IDSetSwitch(&FocusAbortSP, nullptr);
            return true;
        }
        if (std::strstr(name, "FOCUS") != nullptr &&
            FI::processSwitch(dev, name, states, names, n)) {
            return true;
        }
        if (simMaskSP.isNameMatch(name)) {
            simMaskSP.update(states, names, n);
            simMaskSP.setState(rebuildField() ? IPS_OK : IPS_ALERT);
            simMaskSP.apply();
            return true;
        }
    }
    return INDI::CCD::ISNewSwitch(dev, name, states, names, n);
}

bool NuvarelSimulator::StartExposure(float duration) {
    PrimaryCCD.setExposureDuration(duration);
    InExposure = true;
    if (silentAfter_ > 0 && answered_ >= silentAfter_) {
        return true; // silent: the exposure never ends
    }
    exposureTimer_.start(std::max(1, static_cast<int>(std::lround(duration * 1000.0))));
    return true;
}

bool NuvarelSimulator::AbortExposure() {
    exposureTimer_.stop();
    InExposure = false;
    return true;
}

void NuvarelSimulator::finishExposure() {
    if (!InExposure) {
        return;
    }
    InExposure = false;
    PrimaryCCD.setExposureLeft(0);
    ++answered_;

    const std::int64_t frame = nextFrame_++;
    simFrameNP[0].setValue(static_cast<double>(nextFrame_));
    simFrameNP.apply();

    capture_sim::DeepImage full =
        field_->render16(frame, focuser_.focus(simFocusNP[BestPosition].getValue()));
    if (HasBayer()) { // each site its filter's share of the grey sky, before any binning
        for (int y = 0; y < full.height; ++y) {
            for (int x = 0; x < full.width; ++x) {
                std::uint16_t& level =
                    full.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(full.width) +
                                static_cast<std::size_t>(x)];
                level = static_cast<std::uint16_t>(std::lround(level * bayerGain(x, y)));
            }
        }
    }
    const std::vector<std::uint16_t> pixels =
        readOut(full, PrimaryCCD.getSubX(), PrimaryCCD.getSubY(), PrimaryCCD.getSubW(),
                PrimaryCCD.getSubH(), PrimaryCCD.getBinX(), PrimaryCCD.getBinY());
    // INDI::CCD writes and sends the last frame on a thread of its own, holding this lock.
    std::unique_lock guard(ccdBufferLock);
    lastFrame_ = frame;
    if (simCameraNP[Float].getValue() >= 0.5) {
        if (!sendFloatFrame(pixels)) {
            PrimaryCCD.setExposureFailed();
        }
        return;
    }
    PrimaryCCD.setFrameBufferSize(static_cast<uint32_t>(pixels.size() * 2));
    std::memcpy(PrimaryCCD.getFrameBuffer(), pixels.data(), pixels.size() * 2);
    guard.unlock();
    ExposureComplete(&PrimaryCCD);
}

bool NuvarelSimulator::StartGuideExposure(float duration) {
    GuideCCD.setExposureDuration(duration);
    InGuideExposure = true;
    guideTimer_.start(std::max(1, static_cast<int>(std::lround(duration * 1000.0))));
    return true;
}

bool NuvarelSimulator::AbortGuideExposure() {
    guideTimer_.stop();
    InGuideExposure = false;
    return true;
}

// Numbered apart from the main chip's frames: frame k of the guide chip is its patch's
// render16(k, focus), cropped and binned as GUIDER_FRAME and GUIDER_BINNING say.
void NuvarelSimulator::finishGuideExposure() {
    if (!InGuideExposure) {
        return;
    }
    InGuideExposure = false;
    GuideCCD.setExposureLeft(0);
    const std::int64_t frame = nextGuideFrame_++;
    const capture_sim::DeepImage full =
        guideField_->render16(frame, focuser_.focus(simFocusNP[BestPosition].getValue()));
    const std::vector<std::uint16_t> pixels =
        readOut(full, GuideCCD.getSubX(), GuideCCD.getSubY(), GuideCCD.getSubW(),
                GuideCCD.getSubH(), GuideCCD.getBinX(), GuideCCD.getBinY());
    std::unique_lock guard(ccdBufferLock);
    lastGuideFrame_ = frame;
    GuideCCD.setFrameBufferSize(static_cast<uint32_t>(pixels.size() * 2));
    std::memcpy(GuideCCD.getFrameBuffer(), pixels.data(), pixels.size() * 2);
    guard.unlock();
    ExposureComplete(&GuideCCD);
}

// The frame the 16-bit one would be, each level / 65535, in a FITS of BITPIX -32 with the
// keywords INDI::CCD writes, sent in CCD1 as INDI::CCD sends its own. Called holding
// ccdBufferLock: it borrows the chip's FITS pointer and its BLOB.
bool NuvarelSimulator::sendFloatFrame(const std::vector<std::uint16_t>& levels) {
    std::vector<float> values(levels.size());
    std::transform(levels.begin(), levels.end(), values.begin(),
                   [](std::uint16_t level) { return static_cast<float>(level / 65535.0); });
    long axes[2] = {PrimaryCCD.getSubW() / PrimaryCCD.getBinX(),
                    PrimaryCCD.getSubH() / PrimaryCCD.getBinY()};

    void* memory = nullptr;
    std::size_t size = 0;
    fitsfile* fptr = nullptr;
    int status = 0;
    fits_create_memfile(&fptr, &memory, &size, 2880, std::realloc, &status);
    fits_create_img(fptr, FLOAT_IMG, 2, axes, &status);
    if (status == 0) {
        fitsfile** chipFile = PrimaryCCD.fitsFilePointer();
        fitsfile* const chips = *chipFile;
        *chipFile = fptr; // addFITSKeywords writes through the chip's file
        addFITSKeywords(&PrimaryCCD);
        *chipFile = chips;
    }
    fits_write_img(fptr, TFLOAT, 1, static_cast<LONGLONG>(values.size()), values.data(), &status);
    int closing = 0;
    fits_close_file(fptr, &closing);
    const bool written = status == 0 && closing == 0;
    if (written) {
        INDI::PropertyBlob image = getBLOB("CCD1");
        image[0].setBlob(memory);
        image[0].setBlobLen(static_cast<int>(size));
        image[0].setSize(static_cast<int>(size));
        image[0].setFormat(".fits");
        image.setState(IPS_OK);
        image.apply();
        image[0].setBlob(nullptr); // the bytes go below; the property must not point at them
        image[0].setBlobLen(0);
        PrimaryCCD.setExposureComplete();
    } else {
        char text[FLEN_STATUS] = {};
        fits_get_errstatus(status != 0 ? status : closing, text);
        LOGF_ERROR("The float frame could not be written: %s", text);
    }
    std::free(memory);
    return written;
}

void NuvarelSimulator::addFITSKeywords(INDI::CCDChip* targetChip) {
    INDI::CCD::addFITSKeywords(targetChip);
    fitsfile* fptr = *targetChip->fitsFilePointer();
    int status = 0;
    if (targetChip == &PrimaryCCD && HasBayer()) {
        if (targetChip->getBinX() > 1 || targetChip->getBinY() > 1) {
            // Binned, each pixel mixes the colours of its bin: no longer a mosaic.
            fits_delete_key(fptr, "BAYERPAT", &status);
            fits_delete_key(fptr, "XBAYROFF", &status);
            fits_delete_key(fptr, "YBAYROFF", &status);
            status = 0;
        } else {
            // A subframe at an odd offset starts on another colour of the grid.
            long x = targetChip->getSubX() % 2;
            long y = targetChip->getSubY() % 2;
            fits_update_key_s(fptr, TLONG, "XBAYROFF", &x, "X offset of Bayer array", &status);
            fits_update_key_s(fptr, TLONG, "YBAYROFF", &y, "Y offset of Bayer array", &status);
        }
    }
    long frame = static_cast<long>(targetChip == &GuideCCD ? lastGuideFrame_ : lastFrame_);
    fits_update_key_s(fptr, TLONG, "FRAMENO", &frame, "Simulator frame number", &status);
}

IPState NuvarelSimulator::MoveAbsFocuser(uint32_t targetTicks) {
    const std::uint32_t target = std::min(targetTicks, static_cast<uint32_t>(FocusAbsPosN[0].max));
    if (move_.active) {
        advanceMove();
        publishFocuser();
        if (simFocuserNP[RefuseWhileMoving].getValue() >= 0.5) {
            // The motor goes on to its first target; FocuserInterface reports the refusal.
            LOGF_ERROR("The focuser is moving to %u: refused %u", move_.target, target);
            return IPS_ALERT;
        }
    }
    const double speed = simFocuserNP[Speed].getValue();
    if (speed <= 0 || target == focuser_.position()) {
        moveTimer_.stop();
        move_.active = false;
        focuser_.moveTo(target);
        FocusAbsPosN[0].value = focuser_.position();
        publishFocuser();
        return IPS_OK;
    }
    move_ = Move{true, focuser_.position(), target, speed, std::chrono::steady_clock::now()};
    moveTimer_.start();
    return IPS_BUSY;
}

// The drive at the time it is looked at. A monotonic run through the intermediate positions
// leaves the draw tube where a jump to the last one would (SkyFocuser's band only slides).
void NuvarelSimulator::advanceMove() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - move_.start).count();
    const double distance = std::abs(double(move_.target) - double(move_.from));
    const double travelled = std::min(distance, std::floor(move_.speed * seconds));
    const double at = double(move_.from) + (move_.target > move_.from ? travelled : -travelled);
    focuser_.moveTo(static_cast<std::uint32_t>(at));
    FocusAbsPosN[0].value = focuser_.position();
}

void NuvarelSimulator::reportMove() {
    if (!move_.active) {
        moveTimer_.stop();
        return;
    }
    advanceMove();
    const bool arrived = focuser_.position() == move_.target;
    // The optics first: a client that sees the position sees where the draw tube stands.
    publishFocuser();
    if (arrived) {
        moveTimer_.stop();
        move_.active = false;
        if (FocusRelPosNP.s == IPS_BUSY) {
            FocusRelPosNP.s = IPS_OK;
            IDSetNumber(&FocusRelPosNP, nullptr);
        }
    }
    FocusAbsPosNP.s = arrived ? IPS_OK : IPS_BUSY;
    IDSetNumber(&FocusAbsPosNP, nullptr);
}

IPState NuvarelSimulator::MoveRelFocuser(FocusDirection dir, uint32_t ticks) {
    const double target =
        FocusAbsPosN[0].value + (dir == FOCUS_INWARD ? -1.0 : 1.0) * static_cast<double>(ticks);
    return MoveAbsFocuser(
        static_cast<uint32_t>(std::clamp(target, FocusAbsPosN[0].min, FocusAbsPosN[0].max)));
}

// Stops the drive where it stands. A move cut short leaves its properties Alert, as a move
// that did not reach its target; with nothing under way they turn Ok.
bool NuvarelSimulator::AbortFocuser() {
    const IPState state = move_.active ? IPS_ALERT : IPS_OK;
    if (move_.active) {
        advanceMove();
        moveTimer_.stop();
        move_.active = false;
        LOGF_INFO("Focuser stopped at %u, short of %u", focuser_.position(), move_.target);
    }
    publishFocuser();
    FocusRelPosNP.s = state;
    IDSetNumber(&FocusRelPosNP, nullptr);
    FocusAbsPosNP.s = state;
    IDSetNumber(&FocusAbsPosNP, nullptr);
    return true;
}

// The focuser's and camera's own settings only: the simulation starts from its defaults
// every time, so a test sees exactly what it set.
bool NuvarelSimulator::saveConfigItems(FILE* fp) {
    INDI::CCD::saveConfigItems(fp);
    FI::saveConfigItems(fp);
    return true;
}

} // namespace nuvarel::indi_sim

// libindidriver's main drives this one device.
static nuvarel::indi_sim::NuvarelSimulator simulator;
