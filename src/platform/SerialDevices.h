// SerialDevices: the serial devices plugged into the machine, their stable names, and their watch.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class QFileSystemWatcher;

/// Where the stable names of USB serial adapters live: they keep the adapter's maker, model and
/// serial number, so they survive a replug in another order and a reboot.
inline constexpr const char* kSerialByIdFolder = "/dev/serial/by-id";

/// The stable-name folder in use: FLASHKIT_SERIAL_BY_ID when set (tests, the demo's
/// pseudo-terminals), else the system's.
QString SerialByIdFolder();

/// What the system tells about one serial port.
struct SerialPortFacts {
    QString location; ///< the device node, e.g. /dev/ttyUSB0
    QString description;
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
};

/// One entry of the device list.
struct SerialDevice {
    QString path; ///< the device node, e.g. /dev/ttyUSB0
    QString byId; ///< its stable link, e.g. /dev/serial/by-id/usb-FTDI_..., empty when none
    QString description;
    QString manufacturer;
    QString serialNumber;
    QString vidPid;         ///< USB vendor:product as four hex figures each, empty when not USB
    bool accessible = true; ///< this user may open it for reading and writing

    /// The name to store for a port: the stable link when there is one, else the node.
    QString StableName() const { return byId.isEmpty() ? path : byId; }
    bool operator==(const SerialDevice&) const = default;
};

/// The serial devices of the machine and the folders whose changes mean one came or went;
/// abstract so a test can list fake entries.
class SerialDeviceSource {
public:
    virtual ~SerialDeviceSource() = default;
    virtual QList<SerialDevice> Devices() const = 0;
    /// Folders to watch; any of them may not exist yet (/dev/serial appears with the first
    /// adapter).
    virtual QStringList WatchedFolders() const = 0;
};

/// A fixed list (a machine without the Qt serial module, tests); watches nothing.
class FixedSerialDevices : public SerialDeviceSource {
public:
    explicit FixedSerialDevices(QList<SerialDevice> devices = {}) : m_devices(std::move(devices)) {}
    /// Entries with just a path each.
    static FixedSerialDevices FromPaths(const QStringList& paths);
    QList<SerialDevice> Devices() const override { return m_devices; }
    QStringList WatchedFolders() const override { return {}; }
    void Set(QList<SerialDevice> devices) { m_devices = std::move(devices); }

private:
    QList<SerialDevice> m_devices;
};

/// Joins the ports the system lists with the stable links in `byIdFolder`: a link names the port
/// it points to; a link to a device the system does not list (a pseudo-terminal, a driver the
/// serial module skips) is an entry of its own. Sorted by path, numbers in order.
QList<SerialDevice> JoinSerialDevices(const QList<SerialPortFacts>& ports,
                                      const QString& byIdFolder,
                                      const std::function<bool(const QString&)>& accessible);

/// Whether this user may open `path` for reading and writing.
bool MayOpen(const QString& path);

/// The advice for a device this user may not open; empty when it may.
QString AccessHint(const SerialDevice& device);

/// For a stored device path under a stable-name folder: the adapter it stands for, named as the
/// folder names it ("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"); empty for a plain node.
QString ExpectedAdapter(const QString& storedPath);

/// Keeps the device list current: lists once on Start and again shortly after anything changes
/// in the watched folders (inotify, so nothing runs while nothing is plugged or pulled).
class SerialDeviceWatch : public QObject {
    Q_OBJECT
public:
    explicit SerialDeviceWatch(SerialDeviceSource& source, QObject* parent = nullptr);
    ~SerialDeviceWatch() override;

    void Start();
    void Stop();
    bool IsRunning() const { return m_watcher != nullptr; }
    /// Lists again now; Changed when the list differs.
    void Refresh();
    const QList<SerialDevice>& Devices() const { return m_devices; }
    /// How many times the source was asked (a test's check that idling lists nothing).
    int Listings() const { return m_listings; }

signals:
    void Changed();

private:
    void WatchWhatExists();

    SerialDeviceSource& m_source;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer m_settle; ///< lets udev finish a plug (node, then links) before listing
    QList<SerialDevice> m_devices;
    int m_listings = 0;
};
