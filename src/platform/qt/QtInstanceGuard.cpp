// QtInstanceGuard: QLockFile, which also clears the lock of a copy that crashed.
#include "QtInstanceGuard.h"

#include <QDir>
#include <unistd.h>

QtInstanceGuard::QtInstanceGuard(const QString& lockPath) {
    QString path = lockPath;
    if (path.isEmpty()) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        path = runtime.isEmpty() ? QStringLiteral("/tmp/flashkit-%1.lock").arg(getuid())
                                 : runtime + QStringLiteral("/flashkit.lock");
    }
    m_lock = std::make_unique<QLockFile>(path);
    m_lock->setStaleLockTime(0); // a lock is stale only when its owner is gone
}

bool QtInstanceGuard::TryAcquire() {
    return m_lock->tryLock(0);
}
