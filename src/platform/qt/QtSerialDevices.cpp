// QtSerialDevices: QSerialPortInfo's facts and the folders a plug changes.
#include "QtSerialDevices.h"

#include <QFileInfo>
#include <QSerialPortInfo>

QtSerialDevices::QtSerialDevices(QString byIdFolder, QString devFolder)
    : m_byIdFolder(std::move(byIdFolder)), m_devFolder(std::move(devFolder)) {}

QList<SerialPortFacts> QtSerialDevices::SystemPorts() {
    QList<SerialPortFacts> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortFacts f;
        f.location = info.systemLocation();
        f.description = info.description();
        f.manufacturer = info.manufacturer();
        f.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier())
            f.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            f.productId = info.productIdentifier();
        ports << f;
    }
    return ports;
}

QList<SerialDevice> QtSerialDevices::Devices() const {
    return JoinSerialDevices(SystemPorts(), m_byIdFolder, MayOpen);
}

QStringList QtSerialDevices::WatchedFolders() const {
    // The node comes in the device folder; the stable link in its folder, whose parent is made
    // with the first adapter.
    return {m_devFolder, QFileInfo(m_byIdFolder).absolutePath(), m_byIdFolder};
}
