// QtInstanceGuard: a lock file per user keeps a second copy from running.
#pragma once

#include "../InstanceGuard.h"

#include <QLockFile>
#include <memory>

class QtInstanceGuard : public InstanceGuard {
public:
    /// `lockPath` empty: $XDG_RUNTIME_DIR/flashkit.lock, else /tmp/flashkit-<uid>.lock.
    explicit QtInstanceGuard(const QString& lockPath = {});
    bool TryAcquire() override;

private:
    std::unique_ptr<QLockFile> m_lock;
};
