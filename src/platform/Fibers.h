// Fibers: several long operations at once on the one event loop, each waiting in a loop of its own.
#pragma once

#include "EventLoop.h"

#include <functional>

/// One routine that runs beside others on the one event loop: its waits hand the loop back
/// instead of nesting in it, so no routine's wait holds another's up. Abstract so that what
/// runs on it does not depend on how its stack is made.
class Fiber {
public:
    virtual ~Fiber() = default;
    /// The loop the routine yields to and waits in.
    virtual EventLoop& Loop() = 0;
    /// Runs `work` from the next turn of the event loop on; once only.
    virtual void Start(std::function<void()> work) = 0;
    /// True once `work` has returned.
    virtual bool Finished() const = 0;
    /// While held, the routine is not resumed: something else (a Cancel on the same line) runs
    /// in its place, as it would in a wait nested inside the routine's own.
    virtual void Hold(bool held) = 0;
};

/// Makes fibers, which live as long as it does; abstract for the same reason as Fiber.
class Fibers {
public:
    virtual ~Fibers() = default;
    virtual Fiber& Create() = 0;
};
