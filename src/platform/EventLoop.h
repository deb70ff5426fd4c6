// EventLoop: the one place where the program hands control to the event loop.
#pragma once

#include "Timer.h"

#include <functional>
#include <memory>

/// The event loop every long operation yields to and every wait blocks in; abstract so tests can
/// drive it in simulated time. Operations never call processEvents or sleep themselves.
class EventLoop {
public:
    virtual ~EventLoop() = default;

    /// Handles what is pending and returns at once (loops that compute).
    virtual void Yield() = 0;

    /// Blocks until at least one event has been handled or `timeoutMs` has passed (loops that
    /// wait).
    virtual void WaitForEvents(int timeoutMs) = 0;

    virtual std::unique_ptr<Timer> CreateTimer(int intervalMs) = 0;

    /// Polls `done`, blocking between polls until an event arrives or `pollMs` has passed; events
    /// wake it at once, `pollMs` only bounds how late a change no event announces is noticed.
    void WaitUntil(const std::function<bool()>& done, int pollMs = 250) {
        while (!done())
            WaitForEvents(pollMs);
    }
};
