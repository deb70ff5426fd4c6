// SerialRig: the serial link on the test rig: an open fake port whose line events reach the
// receive handler, a main window without widgets, and a scripted scale on the line.
#pragma once

#include "FakeHost.h"
#include "ScriptedScale.h"
#include "TestRig.h"
#include "serial/SerialSession.h"

struct SerialRig {
    TestRig rig;
    AppState app;
    RxState rx;
    FakeHost host{rig.loop};
    SerialSession session{rig.platform.Basic(), rig.serial, app, rx, host};
    ReceiveHandler& handler = session.Receiver();
    SerialLink& link = session.Link();
    ScriptedScale scale{rig.loop, rig.serial};

    /// `guardMs`: how long a transfer may wait in simulated time before the test fails.
    explicit SerialRig(qint64 guardMs = 10 * 60'000) {
        rig.serial.open = true;
        rig.loop.SetGuard(guardMs);
        rig.loop.SetSteadyBase(250); // second boundaries fall between the scale's answers
    }
};
