#pragma once

#include "IndiServer.h"
#include "indi/IndiClient.h"
#include "support/EventPump.h"
#include "support/FormFixture.h"
#include "ui/FocusWindow.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <memory>

// The real main window and its focus window on our own simulator, camera and focuser in one
// device, on a server of the test's own.
class SimulatorWindowTest : public FormFixture {
  protected:
    static inline const QString Device = "Nuvarel Simulator";
    static constexpr int WaitMs = 30000;

    void SetUp() override {
        FormFixture::SetUp();
        server = std::make_unique<nuvarel::indi::test::IndiServer>(QStringList{NUVAREL_SIM_DRIVER});
        window = form->ShowFocusWindow(server->address());
        ASSERT_TRUE(window->client().isConnected()) << window->status().toStdString();
        ASSERT_TRUE(
            runEventsUntil([&] { return window->cameraBox()->findText(Device) >= 0; }, WaitMs));
        window->cameraBox()->setCurrentText(Device);
        window->focuserBox()->setCurrentText(Device);
        QString error;
        ASSERT_TRUE(window->client().connectDeviceAndWait(Device, WaitMs, &error))
            << error.toStdString();
        ASSERT_TRUE(window->client().waitUntil(
            [&] {
                return window->client().property(Device, "CCD_FRAME").has_value() &&
                       window->client().focuserPosition(Device).has_value();
            },
            WaitMs));
        window->exposureBox()->setValue(0.05);
    }

    void TearDown() override {
        form.reset(); // the windows and their client before the server
        server.reset();
    }

    void moveFocuser(int position) {
        QString error;
        ASSERT_EQ(window->client().moveFocuserAndWait(Device, position, WaitMs, &error), position)
            << error.toStdString();
    }

    // Where the focuser stands, asked of the server by a client that connects only now, so
    // nothing the window's client cached can answer.
    int positionOnServer() const {
        nuvarel::indi::IndiClient fresh;
        QString error;
        if (!fresh.connectToServer(server->address(), &error))
            return -1;
        fresh.waitUntil([&] { return fresh.focuserPosition(Device).has_value(); }, WaitMs);
        return fresh.focuserPosition(Device).value_or(-1);
    }

    // Exposures from "Start" until `count` frames are shown; the exposures are stopped as the
    // last one is shown, before the next one begins, so no frame comes after. The last frame.
    nuvarel::indi::FrameHandle exposeFrames(int count) {
        QObject scope; // the connections below end with this function
        nuvarel::indi::FrameHandle last;
        int shown = 0;
        QObject::connect(
            &window->client(), &nuvarel::indi::IndiClient::frameReceived, &scope,
            [&](const QString&, nuvarel::indi::FrameHandle frame) { last = std::move(frame); });
        QObject::connect(window, &FocusWindow::frameShown, &scope, [&] {
            if (++shown == count)
                window->exposeButton()->click();
        });
        window->exposeButton()->click();
        const bool done = runEventsUntil([&] { return shown >= count; }, WaitMs);
        EXPECT_TRUE(done) << window->status().toStdString();
        return done ? last : nullptr;
    }

    std::unique_ptr<nuvarel::indi::test::IndiServer> server;
    FocusWindow* window = nullptr;
};
