#pragma once

#include "SkyFocuser.h"
#include "capture_simulator/StarField.h"

#include <indiccd.h>
#include <indifocuserinterface.h>
#include <indipropertynumber.h>
#include <indipropertyswitch.h>
#include <inditimer.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace nuvarel::indi_sim {

// "Nuvarel Simulator": the capture simulator's sky as one INDI device that is both a 16-bit
// camera with a guide chip and an absolute focuser. Every exposure renders the star field at the
// focus the focuser's optics stand at (see SkyFocuser), numbered so a test can recompute it. The
// focuser arrives at once or, with SIM_FOCUSER.SPEED, takes its time as a motor does.
class NuvarelSimulator : public INDI::CCD, public INDI::FocuserInterface {
  public:
    NuvarelSimulator();

    const char* getDefaultName() override;
    bool initProperties() override;
    bool updateProperties() override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[],
                     int n) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[],
                     int n) override;

  protected:
    bool Connect() override;
    bool Disconnect() override;

    bool StartExposure(float duration) override;
    bool AbortExposure() override;
    bool StartGuideExposure(float duration) override;
    bool AbortGuideExposure() override;
    void addFITSKeywords(INDI::CCDChip* targetChip) override;

    IPState MoveAbsFocuser(uint32_t targetTicks) override;
    IPState MoveRelFocuser(FocusDirection dir, uint32_t ticks) override;
    bool AbortFocuser() override;

    bool saveConfigItems(FILE* fp) override;

  private:
    capture_sim::SkyConfig skyConfig() const;
    // Rebuilds the star field from the properties; false (field unchanged) if it refuses them.
    bool rebuildField();
    void finishExposure();
    void finishGuideExposure();
    // The camera's sensor as SIM_CAMERA sets it: its size and its colour filters.
    void applySensor();
    // Sends the main chip's frame as a 32-bit float FITS, which INDI::CCD does not write.
    bool sendFloatFrame(const std::vector<std::uint16_t>& levels);
    void publishFocuser();
    // A move at SIM_FOCUSER.SPEED: where the drive stands now, and the 100 ms report of it.
    void advanceMove();
    void reportMove();

    // A move under way: the drive runs from `from` to `target` at `speed` steps a second from
    // `start`, whenever it is looked at, as a motor runs whether or not anyone polls it.
    struct Move {
        bool active = false;
        std::uint32_t from = 0;
        std::uint32_t target = 0;
        double speed = 0;
        std::chrono::steady_clock::time_point start;
    };

    INDI::PropertyNumber simFocusNP{3};
    INDI::PropertySwitch simMaskSP{2};
    INDI::PropertyNumber simSkyNP{5};
    INDI::PropertyNumber simFrameNP{1};
    INDI::PropertyNumber simOpticsNP{2};
    INDI::PropertyNumber simFaultNP{1};
    INDI::PropertyNumber simFocuserNP{2};
    INDI::PropertyNumber simScopeNP{1};
    INDI::PropertyNumber simCameraNP{4};

    std::unique_ptr<capture_sim::StarField> field_;
    std::unique_ptr<capture_sim::StarField> guideField_; // the guide chip's patch of sky
    SkyFocuser focuser_;
    std::int64_t nextFrame_ = 0;
    std::int64_t lastFrame_ = -1;
    std::int64_t silentAfter_ = 0; // exposures the camera still completes; 0: all
    std::int64_t answered_ = 0;    // exposures completed since it was set
    INDI::Timer exposureTimer_;
    std::int64_t nextGuideFrame_ = 0;
    std::int64_t lastGuideFrame_ = -1;
    INDI::Timer guideTimer_;
    Move move_;
    INDI::Timer moveTimer_;
};

} // namespace nuvarel::indi_sim
