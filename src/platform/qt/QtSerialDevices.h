// QtSerialDevices: the machine's serial devices as the Qt serial module and udev's links tell.
#pragma once

#include "platform/SerialDevices.h"

/// QSerialPortInfo's ports joined with the stable links; both folders can be pointed elsewhere so
/// a test can plug pseudo-terminals in and out under a folder of its own.
class QtSerialDevices : public SerialDeviceSource {
public:
    explicit QtSerialDevices(QString byIdFolder = SerialByIdFolder(),
                             QString devFolder = QStringLiteral("/dev"));
    QList<SerialDevice> Devices() const override;
    QStringList WatchedFolders() const override;

    /// What QSerialPortInfo lists, as plain facts.
    static QList<SerialPortFacts> SystemPorts();

private:
    QString m_byIdFolder;
    QString m_devFolder;
};
