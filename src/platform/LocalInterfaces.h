// LocalInterfaces: this machine's network interfaces as the start-up address check sees them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

/// One network interface: whether it is up and running, whether it is the loopback, and its IPv4
/// addresses as dotted text, in the system's order.
struct LocalInterface {
    QString Name;
    bool Up = false;
    bool Loopback = false;
    QStringList Addresses;
};

using LocalInterfaceList = QList<LocalInterface>;
