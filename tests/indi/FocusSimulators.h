#pragma once

#include "IndiServer.h"

#include "indi/IndiClient.h"

#include <QString>
#include <optional>
#include <vector>

namespace nuvarel::indi::test {

inline const QString FocusCamera = "CCD Simulator";
inline const QString FocusFocuser = "Focuser Simulator";
constexpr int FocusWaitMs = 30000;
constexpr double FocusExposure = 0.2; // seconds

// The star the runs focus on, with a brighter one that saturates and another on the frame's
// edge, which the star choice must pass over.
std::vector<CatalogueStar> focusField();
inline constexpr double FocusStarX = 640.3, FocusStarY = 512.7;

// Readies INDI's camera and focuser simulators of `server` for a quick focus run, through
// `client`: both connected; a focal length, so the camera has a plate scale (1.07"/px); the
// camera polling every 100 ms, so a short exposure ends soon after its time; a focuser that
// spends no time on its steps. The star's FWHM is seeing + 0.5625 (20 d / 60000)^2 arcseconds
// at d steps from `best`: 3.3 px at best focus, 16 px 15000 steps out, a V that a 7-point run
// samples on both arms. The focuser is left standing at `start`.
void readyFocusSimulators(IndiClient& client, const IndiServer& server, int best, int start);

// The focused star's true HFD, from the sky the simulators were set to: the camera simulator
// draws a Gaussian, whose HFD is its FWHM, the seeing (3.5") at the plate scale of 5.2 um
// pixels behind 1000 mm (206.265 * 5.2 / 1000 = 1.073"/px): 3.26 px.
inline constexpr double FocusedStarHfd = 3.5 / (206.265 * 5.2 / 1000.0);
// Our simulator, indi_nuvarel_sim, its camera and focuser one device, set up as a real focuser
// behaves: `speed` steps a second (Busy meanwhile), a new target refused while it moves, and
// `backlash` steps of play between the motor and the draw tube. The focuser is left standing
// at `start`, the play taken up from above, so the draw tube stands there too.
inline const QString OurSimulator = "Nuvarel Simulator";
struct OurFocuser {
    int speed = 2000;
    bool refuseWhileMoving = true;
    int backlash = 300;
};
void readyOurSimulator(IndiClient& client, const IndiServer& server, int start,
                       const OurFocuser& focuser = {});

// A focuser as the server has it now, read by a connection of its own once the focuser
// stands (a test's own client takes no news while it waits on something else): its position,
// and with `optics` where our simulator's draw tube stands (SIM_OPTICS.SKY_POSITION).
struct FreshFocuser {
    int position = -1;
    std::optional<int> opticsAt;
};
FreshFocuser readFocuserFresh(const IndiServer& server, const QString& focuser,
                              bool optics = false);

} // namespace nuvarel::indi::test
