#include "FocusSimulators.h"

#include <gtest/gtest.h>

namespace nuvarel::indi::test {

std::vector<CatalogueStar> focusField() {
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

} // namespace nuvarel::indi::test
