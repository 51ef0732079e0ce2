/*
 * Sets up INDI simulator devices for focusing tests and reads a focuser's state back. Each ready
 * function connects the given client to the server, waits for and connects its devices, sets
 * simulator numbers and moves the focuser to its start, each wait limited by FocusWaitMs.
 * readFocuserFresh opens a client of its own, so it reports what the server tells a new
 * connection. The ready functions use ASSERT, which returns only from the helper, so callers must
 * check for fatal failures themselves.
 */
#include "FocusSimulators.h"

#include <cmath>
#include <gtest/gtest.h>

namespace nuvarel::indi::test {

std::vector<CatalogueStar> focusField() {
    // The first star lies at the focus star's coordinates; the other two lie elsewhere in the
    // field.
    return {{FocusStarX, FocusStarY, 7.0}, {200.2, 300.6, -3.0}, {1270.5, 500.2, 4.0}};
}

void readyFocusSimulators(IndiClient& client, const IndiServer& server, int best, int start) {
    QString error;
    ASSERT_TRUE(client.connectToServer(server.address(), &error)) << error.toStdString();
    ASSERT_TRUE(client.waitForDevices({FocusCamera, FocusFocuser}, FocusWaitMs, &error))
        << error.toStdString();
    ASSERT_TRUE(client.connectDeviceAndWait(FocusCamera, FocusWaitMs, &error))
        << error.toStdString();
    ASSERT_TRUE(client.connectDeviceAndWait(FocusFocuser, FocusWaitMs, &error))
        << error.toStdString();
    // Adds the server log to any failure so a refused setting can be traced.
    const auto set = [&](const QString& device, const QString& property,
                         const std::map<QString, double>& values) {
        ASSERT_TRUE(client.setNumbersAndWait(device, property, values, FocusWaitMs, &error))
            << device.toStdString() << " " << property.toStdString() << ": " << error.toStdString()
            << server.log().toStdString();
    };
    set(FocusCamera, "SCOPE_INFO", {{"FOCAL_LENGTH", 1000}, {"APERTURE", 100}});
    set(FocusCamera, "POLLING_PERIOD", {{"PERIOD_MS", 100}});
    set(FocusCamera, "SIM_FOCUSING",
        {{"SIM_FOCUS_POSITION", best}, {"SIM_FOCUS_MAX", 60000}, {"SIM_SEEING", 3.5}});
    set(FocusFocuser, "DELAY", {{"DELAY_VALUE", 0}});
    ASSERT_TRUE(client.moveFocuserAndWait(FocusFocuser, start, FocusWaitMs, &error))
        << error.toStdString();
}

void readyOurSimulator(IndiClient& client, const IndiServer& server, int start,
                       const OurFocuser& focuser) {
    QString error;
    ASSERT_TRUE(client.connectToServer(server.address(), &error)) << error.toStdString();
    ASSERT_TRUE(client.waitForDevices({OurSimulator}, FocusWaitMs, &error)) << error.toStdString();
    ASSERT_TRUE(client.connectDeviceAndWait(OurSimulator, FocusWaitMs, &error))
        << error.toStdString();
    for (const auto& [property, values] :
         std::vector<std::pair<QString, std::map<QString, double>>>{
             {"SIM_FOCUS", {{"BACKLASH", focuser.backlash}}},
             {"SIM_FOCUSER",
              {{"SPEED", focuser.speed}, {"REFUSE_WHILE_MOVING", focuser.refuseWhileMoving}}}})
        ASSERT_TRUE(client.setNumbersAndWait(OurSimulator, property, values, FocusWaitMs, &error))
            << property.toStdString() << ": " << error.toStdString() << server.log().toStdString();
    // Moves past start by the backlash and then back, so the last move reaches start going
    // downward over the full backlash distance.
    for (const int at : {start + focuser.backlash, start})
        ASSERT_EQ(client.moveFocuserAndWait(OurSimulator, at, FocusWaitMs, &error), at)
            << error.toStdString();
    // Checks through a separate client that the simulated optics ended at start.
    ASSERT_EQ(readFocuserFresh(server, OurSimulator, true).opticsAt, start);
}

FreshFocuser readFocuserFresh(const IndiServer& server, const QString& focuser, bool optics) {
    IndiClient fresh;
    QString error;
    FreshFocuser out;
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(fresh.connectToServer(server.address(), &error)) << error.toStdString();
    EXPECT_TRUE(fresh.waitForDevices({focuser}, FocusWaitMs, &error)) << error.toStdString();
    // Waits until a position is known and the focuser is not busy and, when optics is asked for,
    // until SIM_OPTICS exists.
    const bool stands = fresh.waitUntil(
        [&] {
            return fresh.focuserPosition(focuser) && !fresh.focuserBusy(focuser) &&
                   (!optics || fresh.property(focuser, "SIM_OPTICS"));
        },
        FocusWaitMs);
    EXPECT_TRUE(stands) << focuser.toStdString() << " still moves or tells no position";
    // -1 when no position was ever reported.
    out.position = fresh.focuserPosition(focuser).value_or(-1);
    // opticsAt keeps its default when SIM_OPTICS or its SKY_POSITION number is missing; otherwise
    // it takes that value rounded to the nearest integer.
    if (const auto drawTube = fresh.property(focuser, "SIM_OPTICS");
        drawTube && drawTube->numbers.count("SKY_POSITION"))
        out.opticsAt = int(std::lround(drawTube->numbers.at("SKY_POSITION")));
    return out;
}

} // namespace nuvarel::indi::test
