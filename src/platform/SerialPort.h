// SerialPort: the operations and line events the serial link relies on.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

/// Event codes of a line event, as the receive handler tells them apart.
namespace LineEvent {
constexpr int SendThreshold = 1;
constexpr int Receive = 2;
constexpr int CtsChange = 3;
constexpr int DsrChange = 4;
constexpr int CdChange = 5;
constexpr int Ring = 6;
constexpr int EofReceived = 7;
constexpr int Break = 1001;
constexpr int CtsTimeout = 1002;
constexpr int DsrTimeout = 1003;
constexpr int Framing = 1004;
constexpr int Overrun = 1006;
constexpr int CdTimeout = 1007;
constexpr int RxOverflow = 1008;
constexpr int Parity = 1009;
constexpr int TxFull = 1010;
constexpr int SettingsError = 1011;
} // namespace LineEvent

/// The one serial port of the program; abstract so tests can record what is written and inject
/// bytes and line events. Failures come back as a description for the operator (empty: success).
class SerialPort {
public:
    virtual ~SerialPort() = default;

    /// Selects "Com n" (n from 1) for the next open.
    virtual void SetPortNumber(int n) = 0;
    virtual int PortNumber() const = 0;
    /// The device "Com n" opens on this machine.
    virtual QString DeviceOf(int n) const = 0;
    /// The device the current port number opens.
    QString DevicePath() const { return DeviceOf(PortNumber()); }
    /// Makes "Com n" open `path` from now on instead of the device the settings store names for
    /// it; an empty path goes back to the store's. Lets a new device be tried before it is saved.
    virtual void SetDeviceFor(int n, const QString& path) = 0;

    /// Takes line settings such as "38400,n,8,1"; a text the port cannot take is refused.
    virtual QString SetSettings(const QString& text) = 0;
    /// The settings in force, parity letter in lower case: "38400,n,8,1".
    virtual QString Settings() const = 0;

    virtual QString Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    /// Queues bytes for sending and returns at once.
    virtual void Write(const QByteArray& bytes) = 0;
    /// Bytes queued but not yet sent, including what the driver still holds.
    virtual int OutCount() const = 0;
    /// Bytes received and waiting to be read.
    virtual int InCount() const = 0;
    virtual void DiscardInput() = 0;
    /// All waiting bytes, removed from the input queue.
    virtual QByteArray ReadAll() = 0;

    /// Called on the user-interface thread with one event code per line event; a receive event
    /// comes whenever at least one byte is waiting.
    std::function<void(int code)> OnLineEvent;
    /// Called on the user-interface thread, once, when the device went away under an open port
    /// (a USB adapter pulled, a line that hung up). The port has closed itself by then; `error`
    /// is the port's own text for the operator.
    std::function<void(const QString& error)> OnVanished;
};
