// InstanceGuard: keeps a second copy of the program from running.
#pragma once

/// Tells whether this is the only running copy; abstract so a test can play the second copy.
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
    /// True when no other copy holds the guard; the guard is then held until destruction.
    virtual bool TryAcquire() = 0;
};
