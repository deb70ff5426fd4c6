// QtSerialPort: opening with clear failure texts, settings, counts and line events.
#include "QtSerialPort.h"

#include "platform/SerialDevices.h"

#include "platform/StoreKeys.h"

#include "../SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPortInfo>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

QtSerialPort::QtSerialPort(SettingsStore& settings) : m_store(settings) {
    QObject::connect(&m_port, &QSerialPort::readyRead, &m_port, [this] {
        // Deliver the event from the event loop, not from inside QSerialPort's notifier, so a
        // handler that yields while it waits for the rest of a frame sees later events too.
        if (m_receivePosted)
            return;
        m_receivePosted = true;
        QMetaObject::invokeMethod(
            &m_port, [this] { DeliverReceive(); }, Qt::QueuedConnection);
    });
    QObject::connect(&m_port, &QSerialPort::errorOccurred, &m_port,
                     [this](QSerialPort::SerialPortError e) { OnPortError(e); });
}

void QtSerialPort::OnPortError(QSerialPort::SerialPortError e) {
    if (e == QSerialPort::NoError || !m_port.isOpen())
        return;
    // A device that vanished (USB adapter pulled) reports a resource error. A line whose far end
    // hung up (a pseudo-terminal whose peer closed) reads nothing but keeps the descriptor
    // readable, which QSerialPort reports as a read error on every pass of the event loop: left
    // open, the port would spin. Either way there is nothing left to talk to: close it, once,
    // and say so.
    const bool hungUp = HungUp();
    if (e != QSerialPort::ResourceError && !hungUp)
        return;
    // After a hang-up the error's own text is whatever errno last held; say what happened.
    const QString detail = hungUp ? QStringLiteral("the device hung up") : m_port.errorString();
    const QString text = QStringLiteral("The serial port Com%1 (%2) has gone: %3. Check the cable "
                                        "or adapter, then open the port again.")
                             .arg(m_number)
                             .arg(DevicePath(), detail);
    m_port.close();
    m_port.clearError();
    // Told from the event loop, not from inside QSerialPort's notifier: the operator's box and a
    // transfer's ending may run their own waits.
    QMetaObject::invokeMethod(
        &m_port,
        [this, text] {
            if (OnVanished)
                OnVanished(text);
        },
        Qt::QueuedConnection);
}

bool QtSerialPort::HungUp() const {
    pollfd fd{static_cast<int>(m_port.handle()), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void QtSerialPort::DeliverReceive() {
    m_receivePosted = false;
    // What went wrong on the line comes first: a framing error closes the port, and the bytes
    // that came with it are then no reception.
    RaiseLineErrors();
    if (m_port.isOpen() && m_port.bytesAvailable() > 0 && OnLineEvent)
        OnLineEvent(LineEvent::Receive);
}

void QtSerialPort::RaiseLineErrors() {
    if (!m_port.isOpen() || !m_counts || !ReadCounters)
        return;
    const std::optional<LineErrorCounts> now = ReadCounters(m_port.handle());
    if (!now)
        return;
    // Taken as seen before any handler runs: a handler that yields may bring us back here.
    const QList<int> events = LineEventsBetween(*m_counts, *now);
    m_counts = now;
    for (int code : events) {
        if (!m_port.isOpen() || !OnLineEvent)
            return;
        OnLineEvent(code);
    }
}

void QtSerialPort::StartCounting(const QString& name) {
    m_counts = ReadCounters ? ReadCounters(m_port.handle()) : std::nullopt;
    if (m_counts || m_noCountersNoted.contains(m_port.portName()))
        return;
    m_noCountersNoted.insert(m_port.portName());
    if (OnNotice)
        OnNotice(QStringLiteral("%1 keeps no line-error counters: framing, parity, overrun and "
                                "break errors on it go unnoticed.")
                     .arg(name));
}

QString QtSerialPort::DevicePathFor(const SettingsStore& settings, int number) {
    return settings.Get(StoreKeys::App, StoreKeys::Ports, StoreKeys::PortDevice(number),
                        QStringLiteral("/dev/ttyS%1").arg(number - 1));
}

QString QtSerialPort::DeviceOf(int n) const {
    const QString chosen = m_deviceFor.value(n);
    return chosen.isEmpty() ? DevicePathFor(m_store, n) : chosen;
}

void QtSerialPort::SetDeviceFor(int n, const QString& path) {
    if (path.isEmpty())
        m_deviceFor.remove(n);
    else
        m_deviceFor.insert(n, path);
}

QStringList QtSerialPort::AvailableDevices() {
    QStringList devices;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files, QDir::Name))
        devices << link.absoluteFilePath();
    QStringList plain;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        plain << info.systemLocation();
    plain.sort();
    for (const QString& p : plain)
        if (!devices.contains(p))
            devices << p;
    return devices;
}

QString QtSerialPort::SetSettings(const QString& text) {
    const LineSettingsResult parsed = ParseLineSettings(text);
    if (!parsed.settings)
        return parsed.error;
    if (parsed.settings->stopBits == QLatin1String("1.5"))
        return QStringLiteral("Stop bits 1.5 in line settings \"%1\" are not supported by serial "
                              "ports on Linux: use 1 or 2.")
            .arg(text);
    if (m_port.isOpen()) {
        const QString error = Apply(*parsed.settings);
        if (!error.isEmpty())
            return error;
    }
    m_settings = *parsed.settings;
    return {};
}

QString QtSerialPort::Apply(const LineSettings& s) {
    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (s.parity) {
    case 'e':
        parity = QSerialPort::EvenParity;
        break;
    case 'o':
        parity = QSerialPort::OddParity;
        break;
    case 's':
        parity = QSerialPort::SpaceParity;
        break;
    case 'm':
        parity = QSerialPort::MarkParity;
        break;
    default:
        break;
    }
    const bool ok = m_port.setBaudRate(s.baud) &&
                    m_port.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)) &&
                    m_port.setParity(parity) &&
                    m_port.setStopBits(s.stopBits == QLatin1String("2") ? QSerialPort::TwoStop
                                                                        : QSerialPort::OneStop) &&
                    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (ok)
        return CheckParity(s);
    return QStringLiteral("The port %1 cannot take the line settings %2: %3")
        .arg(m_port.portName(), s.ToText(), m_port.errorString());
}

QString QtSerialPort::CheckParity(const LineSettings& s) {
    // QSerialPort leaves parity unchecked, so a damaged byte would reach us as data. With parity
    // on the line the driver checks it and drops such bytes (IGNPAR); the error counters tell
    // the receive handler what happened.
    termios t{};
    const int fd = m_port.handle();
    if (::tcgetattr(fd, &t) != 0)
        return QStringLiteral("The port %1 cannot take the line settings %2: %3")
            .arg(m_port.portName(), s.ToText(), QString::fromLocal8Bit(std::strerror(errno)));
    if (s.parity == 'n') {
        t.c_iflag &= ~tcflag_t(INPCK);
    } else {
        t.c_iflag |= INPCK | IGNPAR;
        t.c_iflag &= ~tcflag_t(PARMRK | ISTRIP);
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return QStringLiteral("The port %1 cannot check parity: %2")
            .arg(m_port.portName(), QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

QString QtSerialPort::Open() {
    const QString path = DevicePath();
    const QString name = QStringLiteral("Com%1 (%2)").arg(m_number).arg(path);
    if (m_port.isOpen())
        return QStringLiteral("%1 is already open.").arg(name);
    if (!QFileInfo::exists(path)) {
        // A stable name says which adapter the port was set up with; naming it tells the
        // technician what to plug in rather than leaving a path to decode.
        if (const QString adapter = ExpectedAdapter(path); !adapter.isEmpty())
            return QStringLiteral("No such device: %1. The adapter %2 is not plugged in: plug it "
                                  "in, or choose another port in Settings.")
                .arg(name, adapter);
        return QStringLiteral("No such device: %1. Check the cable or adapter, or choose another "
                              "port in Settings.")
            .arg(name);
    }
    if (::access(path.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return QStringLiteral("Permission denied: %1. Add your user to the dialout group "
                              "(sudo usermod -aG dialout $USER), then log in again.")
            .arg(name);

    m_port.setPortName(path);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError e = m_port.error();
        const QString detail = m_port.errorString();
        m_port.clearError();
        if (e == QSerialPort::PermissionError)
            return QStringLiteral("%1 is in use by another program (%2). Close that program and "
                                  "try again.")
                .arg(name, detail);
        if (e == QSerialPort::DeviceNotFoundError)
            return QStringLiteral("No such device: %1.").arg(name);
        return QStringLiteral("Cannot open %1: %2").arg(name, detail);
    }
    const QString error = Apply(m_settings);
    if (!error.isEmpty()) {
        m_port.close();
        return error;
    }
    StartCounting(name);
    return {};
}

void QtSerialPort::Close() {
    m_counts.reset();
    if (m_port.isOpen())
        m_port.close();
}

void QtSerialPort::Write(const QByteArray& bytes) {
    if (m_port.isOpen())
        m_port.write(bytes);
}

int QtSerialPort::OutCount() const {
    if (!m_port.isOpen())
        return 0;
    int queued = static_cast<int>(m_port.bytesToWrite());
    // What the driver still holds counts too: "drained" must mean sent on the wire.
    int driver = 0;
    if (::ioctl(m_port.handle(), TIOCOUTQ, &driver) == 0 && driver > 0)
        queued += driver;
    return queued;
}

void QtSerialPort::DiscardInput() {
    if (!m_port.isOpen())
        return;
    m_port.readAll();
    m_port.clear(QSerialPort::Input);
}
