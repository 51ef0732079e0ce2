#pragma once

#include "IndiServer.h"

#include "indi/IndiClient.h"

#include <QString>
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

} // namespace nuvarel::indi::test
