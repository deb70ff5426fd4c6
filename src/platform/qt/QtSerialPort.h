// QtSerialPort: the serial port on QSerialPort, "Com k" mapped to a Linux device path.
#pragma once

#include "../LineSettings.h"
#include "../SerialPort.h"
#include "LineErrorCounters.h"

#include <QHash>
#include <QSerialPort>
#include <QSet>

#include <optional>

class SettingsStore;

/// "Com k" opens the device stored at section "Ports", key "Com<k>" of the settings store, or
/// /dev/ttyS<k-1> when none is stored; any path works, pseudo-terminals included. Line errors
/// (framing, parity, overrun, break) are told from the driver's error counters, read on every
/// receive; with parity on the line the driver checks it and drops damaged bytes.
class QtSerialPort : public SerialPort {
public:
    explicit QtSerialPort(SettingsStore& settings);

    void SetPortNumber(int n) override { m_number = n; }
    int PortNumber() const override { return m_number; }
    QString DeviceOf(int n) const override;
    void SetDeviceFor(int n, const QString& path) override;

    QString SetSettings(const QString& text) override;
    QString Settings() const override { return m_settings.ToText(); }

    QString Open() override;
    void Close() override;
    bool IsOpen() const override { return m_port.isOpen(); }

    void Write(const QByteArray& bytes) override;
    int OutCount() const override;
    int InCount() const override { return static_cast<int>(m_port.bytesAvailable()); }
    void DiscardInput() override;
    QByteArray ReadAll() override { return m_port.readAll(); }

    /// The device path "Com k" opens, read from `settings`.
    static QString DevicePathFor(const SettingsStore& settings, int number);
    /// Serial devices this machine lists: /dev/ttyS*, ttyUSB*, ttyACM* and /dev/serial/by-id/*.
    static QStringList AvailableDevices();

    /// Reads the driver's line-error counters of the open device; replaceable so a test can make
    /// errors happen on a pseudo-terminal, whose driver counts none.
    std::function<std::optional<LineErrorCounts>(int fd)> ReadCounters = ReadLineErrorCounts;
    /// A line for the session log: what the operator may want to know about the port itself.
    std::function<void(const QString& text)> OnNotice;

private:
    QString Apply(const LineSettings& s);
    QString CheckParity(const LineSettings& s);
    void StartCounting(const QString& name);
    void RaiseLineErrors();
    void DeliverReceive();
    void OnPortError(QSerialPort::SerialPortError e);
    bool HungUp() const;

    SettingsStore& m_store;
    QSerialPort m_port;
    int m_number = 1;
    QHash<int, QString> m_deviceFor;
    LineSettings m_settings;
    bool m_receivePosted = false;
    std::optional<LineErrorCounts> m_counts; ///< as last read; nothing: the driver keeps none
    QSet<QString> m_noCountersNoted;         ///< devices the session log was told about
};
