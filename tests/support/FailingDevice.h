// FailingDevice: a write-only device that fills up after a set number of bytes.
#pragma once

#include <QIODevice>
#include <QList>

/// Stands in for a file on a disk that fills up: it takes the first `capacity` bytes written (a
/// write that crosses the limit is taken in part, as write(2) does on a full disk) and fails
/// every write after that with `reason`. Keeps what it took and the size of every write asked of
/// it. Opens itself write-only.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 capacity,
                           const QString& reason = QStringLiteral("No space left on device"))
        : m_capacity(capacity), m_reason(reason) {
        QIODevice::open(QIODevice::WriteOnly);
    }

    QByteArray accepted;  ///< every byte taken, in order
    QList<qint64> writes; ///< the size of every write asked for, in order

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override {
        writes << len;
        const qint64 taken = qBound<qint64>(0, m_capacity - accepted.size(), len);
        accepted.append(data, taken);
        if (taken == len)
            return taken;
        setErrorString(m_reason);
        return taken > 0 ? taken : -1;
    }

private:
    qint64 m_capacity;
    QString m_reason;
};
