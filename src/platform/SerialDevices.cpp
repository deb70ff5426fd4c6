// SerialDevices: joining the system's ports with their stable links, access, and the watch.
#include "SerialDevices.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMap>

#include <algorithm>

#include <unistd.h>

namespace {

// Resolves links to the real node; a path that does not exist yields an empty canonical path, so
// the text is kept as given.
QString Canonical(const QString& path) {
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

// Four lower-case hex figures, zero-padded: 0x403 gives "0403".
QString HexId(quint16 v) {
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0'));
}

// "ttyUSB2" before "ttyUSB10": runs of figures compare by value, the rest by character. (The
// collator's numeric mode needs ICU, which not every Qt build has.)
bool NumbersInOrder(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Each digit run is read whole and compared by value, then both cursors jump past it;
        // "ttyUSB2" against "ttyUSB10" agrees up to "ttyUSB", then 2 < 10.
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            const qulonglong x = a.mid(i, ei - i).toULongLong();
            const qulonglong y = b.mid(j, ej - j).toULongLong();
            if (x != y)
                return x < y;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one string runs out first, the shorter remainder sorts first; equal strings give false,
    // as a strict ordering must.
    return a.size() - i < b.size() - j;
}

// Settling time after a change in a watched folder: udev makes the node first and its links a
// moment later, and one listing for both is enough.
constexpr int kSettleMs = 250;

} // namespace

QString SerialByIdFolder() {
    // An empty variable counts as unset.
    const QString folder = qEnvironmentVariable("FLASHKIT_SERIAL_BY_ID");
    return folder.isEmpty() ? QString::fromLatin1(kSerialByIdFolder) : folder;
}

// Entries carry only a path, so StableName is the path and accessible keeps its default of true.
FixedSerialDevices FixedSerialDevices::FromPaths(const QStringList& paths) {
    QList<SerialDevice> devices;
    for (const QString& p : paths) {
        SerialDevice d;
        d.path = p;
        devices << d;
    }
    return FixedSerialDevices(devices);
}

QList<SerialDevice> JoinSerialDevices(const QList<SerialPortFacts>& ports,
                                      const QString& byIdFolder,
                                      const std::function<bool(const QString&)>& accessible) {
    // Target node -> its link; names sorted, so a node with two links keeps the first.
    QMap<QString, QString> links;
    const QDir byId(byIdFolder);
    for (const QFileInfo& link :
         byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty() && !links.contains(target))
            links.insert(target, link.absoluteFilePath());
    }

    QList<SerialDevice> devices;
    for (const SerialPortFacts& port : ports) {
        SerialDevice d;
        d.path = port.location;
        // take removes the link from the map, so the loop below adds only the links no listed port
        // claimed.
        d.byId = links.take(Canonical(port.location));
        d.description = port.description;
        d.manufacturer = port.manufacturer;
        d.serialNumber = port.serialNumber;
        // A USB ID needs both halves; with either missing, vidPid stays empty.
        if (port.vendorId && port.productId)
            d.vidPid = HexId(*port.vendorId) + QLatin1Char(':') + HexId(*port.productId);
        devices << d;
    }
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        SerialDevice d;
        // A leftover link becomes its own entry: path is the canonical target, such as a
        // pseudo-terminal node.
        d.path = it.key();
        d.byId = it.value();
        devices << d;
    }
    for (SerialDevice& d : devices)
        d.accessible = accessible ? accessible(d.path) : true;

    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
        return NumbersInOrder(a.path, b.path);
    });
    return devices;
}

bool MayOpen(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}

QString AccessHint(const SerialDevice& device) {
    if (device.accessible)
        return {};
    return QStringLiteral("Permission denied: %1. Add your user to the dialout group "
                          "(sudo usermod -aG dialout $USER), then log in again.")
        .arg(device.path);
}

// Accepts the configured stable-name folder or any folder named by-id: "/dev/serial/by-id/usb-X"
// gives "usb-X", "/dev/ttyUSB0" gives empty.
QString ExpectedAdapter(const QString& storedPath) {
    const QFileInfo info(storedPath);
    const QString folder = info.absolutePath();
    if (folder != SerialByIdFolder() && QFileInfo(folder).fileName() != QLatin1String("by-id"))
        return {};
    return info.fileName();
}

SerialDeviceWatch::SerialDeviceWatch(SerialDeviceSource& source, QObject* parent)
    : QObject(parent), m_source(source) {
    // A single-shot timer that each folder change restarts, so a burst of changes ends in one
    // listing kSettleMs after the last.
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &SerialDeviceWatch::Refresh);
}

SerialDeviceWatch::~SerialDeviceWatch() = default;

void SerialDeviceWatch::Start() {
    // Starting twice keeps the one watcher.
    if (m_watcher)
        return;
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        // A folder that appeared (the first adapter makes /dev/serial/by-id) is watched from now.
        WatchWhatExists();
        m_settle.start();
    });
    WatchWhatExists();
    // Lists at once, so the model fills without waiting for a change.
    Refresh();
}

void SerialDeviceWatch::Stop() {
    // Stopping the timer first keeps a pending settle from listing after Stop; the last list stays
    // readable.
    m_settle.stop();
    delete m_watcher;
    m_watcher = nullptr;
}

void SerialDeviceWatch::WatchWhatExists() {
    // Skips folders already watched and folders that do not exist yet; a later change re-runs this
    // and adds them.
    const QStringList watched = m_watcher->directories();
    for (const QString& folder : m_source.WatchedFolders())
        if (!watched.contains(folder) && QFileInfo(folder).isDir())
            m_watcher->addPath(folder);
}

void SerialDeviceWatch::Refresh() {
    // Counted on every call, whether or not the list changed.
    ++m_listings;
    QList<SerialDevice> now = m_source.Devices();
    // The comparison covers every field, access included, so Changed is emitted only for a real
    // difference.
    if (now == m_devices)
        return;
    m_devices = std::move(now);
    emit Changed();
}
