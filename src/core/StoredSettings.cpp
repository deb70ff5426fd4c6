// StoredSettings: reading back what was stored, with what a missing or damaged value means.
#include "StoredSettings.h"

#include "platform/SerialPort.h"
#include "platform/SettingsStore.h"
#include "platform/StoreKeys.h"

namespace {

QString Get(const SettingsStore& store, const QString& key, const QString& def) {
    return store.Get(StoreKeys::App, StoreKeys::Property, key, def);
}

void Set(SettingsStore& store, const QString& key, const QString& value) {
    store.Set(StoreKeys::App, StoreKeys::Property, key, value);
}

} // namespace

Transport StoredTransport(const SettingsStore& store) {
    bool ok = false;
    // An empty or non-numeric value leaves ok false; with a number parsed, only RS232's number
    // gives RS232.
    const int stored = Get(store, StoreKeys::Transtype, QString()).trimmed().toInt(&ok);
    return ok && stored == int(Transport::RS232) ? Transport::RS232 : Transport::ETHERNET;
}

void SaveTransport(SettingsStore& store, Transport transport) {
    Set(store, StoreKeys::Transtype, QString::number(int(transport)));
}

QString RestorePortSettings(const SettingsStore& store, SerialPort& port) {
    const QString settings = Get(store, StoreKeys::Settings, QStringLiteral("38400,n,8,1"));
    // An empty result skips SetSettings, leaving the port's current line settings in place.
    if (!settings.isEmpty()) {
        const QString error = port.SetSettings(settings);
        if (!error.isEmpty())
            return error;
    }
    bool ok = false;
    // A missing, non-numeric, zero or negative number leaves the port's number as it was; refused
    // line settings have already returned before this.
    const int number = Get(store, StoreKeys::CommPort, QString()).trimmed().toInt(&ok);
    if (ok && number >= 1)
        port.SetPortNumber(number);
    return {};
}

// Both values are read back from the port, so what is stored is what the port accepted.
void SavePortSettings(SettingsStore& store, const SerialPort& port) {
    Set(store, StoreKeys::Settings, port.Settings());
    Set(store, StoreKeys::CommPort, QString::number(port.PortNumber()));
}

void SavePortDevice(SettingsStore& store, int number, const QString& device) {
    // Devices go under a separate Ports section, one key per port number, not under Property.
    store.Set(StoreKeys::App, StoreKeys::Ports, StoreKeys::PortDevice(number), device);
}
