// StoreKeys: where the program keeps its settings in the settings store.
#pragma once

#include <QString>

/// Application, sections and keys of the program's settings; every reader and writer of the store
/// names them from here.
namespace StoreKeys {
inline const QString App = QStringLiteral("Flashkit");
/// Transport, line settings and port number.
inline const QString Property = QStringLiteral("Property");
inline const QString Transtype = QStringLiteral("Transtype");
inline const QString Settings = QStringLiteral("Settings");
inline const QString CommPort = QStringLiteral("CommPort");
/// The device each port number opens on this machine: key "Com<k>".
inline const QString Ports = QStringLiteral("Ports");
inline QString PortDevice(int number) {
    return QStringLiteral("Com%1").arg(number);
}
} // namespace StoreKeys
