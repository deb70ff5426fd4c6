// SerialLink: what the serial transfers share, and the few waits every transfer step is made of.
#pragma once

#include "Packages.h"
#include "ReceiveHandler.h"
#include "platform/Platform.h"
#include "shell/AppState.h"
#include "shell/MainHost.h"
#include "shell/Shell.h"

/// The serial link as the transfers and port commands use it: platform, shared state, receive
/// handler and main window, plus the waits that keep a transfer from spinning.
struct SerialLink {

    Platform& platform;
    AppState& app;
    RxState& rx;
    ReceiveHandler& receiver;
    MainHost& host;

    /// Whole seconds since the last granted retry (`LastRetryTime`).
    qint64 Elapsed() const { return platform.clock.Seconds() - app.LastRetryTime; }
    void MarkTime() { app.LastRetryTime = platform.clock.Seconds(); }

    /// One pass of a waiting loop: blocks until an event arrives or the second counter moves on
    /// (the only moment a time-out can fall due), then stays put while the receive handler is
    /// still collecting a frame, as the handler's own wait would keep the transfer suspended.
    void Pass() {
        platform.loop.WaitForEvents(platform.clock.MsToNextSecond());
        Settle();
    }
    void Settle() {
        platform.loop.WaitUntil([this] { return !receiver.Collecting(); }, 1000);
    }
    /// Waits until the port's output queue is empty (but not for ever, see kDrainLimitMs).
    void Drain() {
        WaitOutputDrained(platform.serial, platform.loop, platform.clock);
        Settle();
    }
    /// Sends a command package once the output queue is empty; false when an address text is
    /// not hexadecimal (nothing is sent).
    bool SendCommandPackage(int code, const QString& first, const QString& second) {
        const auto package = CommandPackage(code, first, second);
        if (!package)
            return false;
        Drain();
        for (quint8 b : *package)
            Send(b);
        return true;
    }
    void Discard() { receiver.DiscardInput(); }
    void Send(quint8 byte) { SendByte(platform.serial, byte); }
    void Status(const QString& message) { host.SetStatus(kStatusPrefix + message); }
    void Box(const QString& text, MsgIcon icon) {
        platform.dialogs.Message(text, kAppTitle, icon, MsgButtons::Ok);
    }
    /// Waits, in the event loop, until at least one whole second has passed from now.
    void WaitOneSecond() {
        const qint64 from = platform.clock.Seconds();
        while (platform.clock.Seconds() - from < 1)
            platform.loop.WaitForEvents(platform.clock.MsToNextSecond());
    }
};

/// How a transfer ended, for the caller and for tests; the operator has been told already.
enum class TransferEnd {
    Completed, ///< the scale confirmed the end
    Failed,    ///< an error, a give-up or a Cancel ended it
    Refused,   ///< nothing was started: an input could not be used
};
