// SerialRig: the serial link on the test rig: an open fake port whose line events reach the
// receive handler, a main window without widgets, and the simulated scale on the line.
#pragma once

#include "FakeHost.h"
#include "SimulatedScale.h"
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
    SimulatedScale scale;

    /// `guardMs`: how long a transfer may wait in simulated time before the test fails; `faults`:
    /// the scale's own, as flashkit-scale-sim's options give them.
    explicit SerialRig(qint64 guardMs = 10 * 60'000, ScaleFaults faults = {})
        : scale(rig.loop, rig.serial, std::move(faults)) {
        rig.serial.open = true;
        rig.loop.SetGuard(guardMs);
        rig.loop.SetSteadyBase(250); // second boundaries fall between the scale's answers
    }
};
