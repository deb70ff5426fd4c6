// The serial device list: joining the system's ports with their stable links over fake entries,
// the model's ticks, and the watch on this machine with pseudo-terminals plugged in and out.
#include "Pty.h"
#include "platform/SerialDeviceModel.h"
#include "platform/SerialDevices.h"
#include "platform/qt/QtSerialDevices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

namespace {

using Links = QMap<QString, QString>; // link name -> node name, both inside the rig's folder

SerialPortFacts Port(const QString& location, const QString& description = {},
                     std::optional<quint16> vid = {}, std::optional<quint16> pid = {}) {
    SerialPortFacts f;
    f.location = location;
    f.description = description;
    f.manufacturer = description.isEmpty() ? QString() : QStringLiteral("FTDI");
    f.serialNumber = description.isEmpty() ? QString() : QStringLiteral("A50285BI");
    f.vendorId = vid;
    f.productId = pid;
    return f;
}

/// One listed device as a test spells it: "node|link|vid:pid|access".
QString Spell(const SerialDevice& d, const QString& root) {
    auto local = [&](QString p) { return p.remove(root + QLatin1Char('/')); };
    return QStringList{local(d.path), QFileInfo(d.byId).fileName(), d.vidPid,
                       d.accessible ? QStringLiteral("rw") : QStringLiteral("denied")}
        .join(QLatin1Char('|'));
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

class SerialDevicesTest : public QObject {
    Q_OBJECT
private slots:
    void joinsPortsWithTheirStableNames_data() {
        QTest::addColumn<QStringList>("nodes"); // files standing for device nodes
        QTest::addColumn<QList<SerialPortFacts>>("ports");
        QTest::addColumn<Links>("links");
        QTest::addColumn<QStringList>("denied");
        QTest::addColumn<QStringList>("expected");

        QTest::addRow("none") << QStringList{} << QList<SerialPortFacts>{} << Links{}
                              << QStringList{} << QStringList{};
        QTest::addRow("no by-id") << QStringList{"ttyS0"} << QList<SerialPortFacts>{Port("ttyS0")}
                                  << Links{} << QStringList{} << QStringList{"ttyS0|||rw"};
        QTest::addRow("by-id")
            << QStringList{"ttyUSB0"}
            << QList<SerialPortFacts>{Port("ttyUSB0", "FT232R USB UART", 0x0403, 0x6001)}
            << Links{{"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0"}} << QStringList{}
            << QStringList{"ttyUSB0|usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0|0403:6001|rw"};
        // Numbers in order (ttyUSB2 before ttyUSB10), each link on its own node, a node without
        // a link, a broken link left out, and a link to a node the system does not list.
        QTest::addRow("several")
            << QStringList{"ttyUSB10", "ttyUSB2", "ttyS0", "pts7"}
            << QList<SerialPortFacts>{Port("ttyUSB10", "CP2102", 0x10c4, 0xea60), Port("ttyS0"),
                                      Port("ttyUSB2", "FT232R", 0x0403, 0x6001)}
            << Links{{"usb-Silicon_Labs_CP2102_0001-if00-port0", "ttyUSB10"},
                     {"usb-FTDI_FT232R_A1-if00-port0", "ttyUSB2"},
                     {"usb-gone-if00-port0", "ttyUSB9"},
                     {"pty-scale", "pts7"}}
            << QStringList{"ttyS0"}
            << QStringList{"pts7|pty-scale||rw", "ttyS0|||denied",
                           "ttyUSB2|usb-FTDI_FT232R_A1-if00-port0|0403:6001|rw",
                           "ttyUSB10|usb-Silicon_Labs_CP2102_0001-if00-port0|10c4:ea60|rw"};
    }
    void joinsPortsWithTheirStableNames() {
        QFETCH(QStringList, nodes);
        QFETCH(QList<SerialPortFacts>, ports);
        QFETCH(Links, links);
        QFETCH(QStringList, denied);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir(root).mkpath("by-id"));
        for (const QString& n : nodes) {
            QFile f(root + "/" + n);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        for (auto it = links.cbegin(); it != links.cend(); ++it)
            QVERIFY(QFile::link(root + "/" + it.value(), root + "/by-id/" + it.key()));
        for (SerialPortFacts& p : ports)
            p.location = root + "/" + p.location;

        const QList<SerialDevice> got =
            JoinSerialDevices(ports, root + "/by-id", [&](const QString& path) {
                return !denied.contains(QFileInfo(path).fileName());
            });
        QStringList spelled;
        for (const SerialDevice& d : got) {
            spelled << Spell(d, root);
            QCOMPARE(d.StableName(), d.byId.isEmpty() ? d.path : d.byId);
            // Only a device this user may not open carries the dialout advice.
            QCOMPARE(AccessHint(d).contains("dialout"), !d.accessible);
        }
        QCOMPARE(spelled, expected);
    }

    void expectedAdapterIsTheStableName_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("adapter");
        QTest::addRow("by-id") << "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"
                               << "usb-FTDI_FT232R_A1-if00-port0";
        QTest::addRow("plain node") << "/dev/ttyUSB0"
                                    << "";
        QTest::addRow("by-path") << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"
                                 << "";
    }
    void expectedAdapterIsTheStableName() {
        QFETCH(QString, stored);
        QFETCH(QString, adapter);
        QCOMPARE(ExpectedAdapter(stored), adapter);
    }

    void ticksFollowTheStableNameAcrossAReplug() {
        SerialDevice a;
        a.path = "/dev/ttyUSB0";
        a.byId = "/dev/serial/by-id/usb-A";
        SerialDevice b;
        b.path = "/dev/ttyUSB1";
        b.byId = "/dev/serial/by-id/usb-B";
        FixedSerialDevices source({a, b});
        SerialDeviceModel model(source);
        model.SetCheckable(true);
        model.Start();
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(model.setData(model.index(1, SerialDeviceModel::Path), Qt::Checked,
                              Qt::CheckStateRole));
        QCOMPARE(model.CheckedNames(), QStringList{"/dev/serial/by-id/usb-B"});

        // Replugged in the other order: B is now ttyUSB0 and keeps its tick.
        std::swap(a.path, b.path);
        source.Set({b, a});
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.Watch().Refresh();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.data(model.index(0, SerialDeviceModel::Path)).toString(), "/dev/ttyUSB0");
        QCOMPARE(model.data(model.index(0, SerialDeviceModel::Path), Qt::CheckStateRole)
                     .value<Qt::CheckState>(),
                 Qt::Checked);
        QCOMPARE(model.CheckedNames(), QStringList{"/dev/serial/by-id/usb-B"});
        QCOMPARE(
            model.data(model.index(0, SerialDeviceModel::ById), SerialDeviceModel::StableNameRole)
                .toString(),
            "/dev/serial/by-id/usb-B");

        // A listing that finds nothing new leaves the views alone.
        model.Watch().Refresh();
        QCOMPARE(reset.count(), 1);
    }

    // Pseudo-terminals linked under a by-id folder of the test's own, which does not exist when
    // the watch starts (as /dev/serial/by-id before the first adapter).
    void watchFollowsPlugAndPullWithoutPolling() {
        QTemporaryDir dev;
        const QString byId = dev.path() + "/serial/by-id";
        Pty first;
        Pty second;
        QVERIFY(!first.slavePath.isEmpty() && !second.slavePath.isEmpty());
        QtSerialDevices source(byId, dev.path());
        SerialDeviceModel model(source);
        model.Start();
        auto linked = [&](const QString& name) {
            const int row = model.RowOf(byId + "/" + name);
            return row >= 0 && model.Devices()[row].path ==
                                   QFileInfo(name == "usb-one" ? first.slavePath : second.slavePath)
                                       .canonicalFilePath();
        };
        QVERIFY(!linked("usb-one"));

        QVERIFY(QDir().mkpath(byId));
        QVERIFY(QFile::link(first.slavePath, byId + "/usb-one"));
        QTRY_VERIFY_WITH_TIMEOUT(linked("usb-one"), 1000);
        QVERIFY(QFile::link(second.slavePath, byId + "/usb-two"));
        QTRY_VERIFY_WITH_TIMEOUT(linked("usb-two"), 1000);
        QVERIFY(linked("usb-one"));

        QVERIFY(QFile::remove(byId + "/usb-one"));
        QTRY_VERIFY_WITH_TIMEOUT(!linked("usb-one"), 1000);
        QVERIFY(linked("usb-two"));

        // Idle: nothing is listed again, and the process stays under 1 % of a core.
        const int listings = model.Watch().Listings();
        // A plain event loop: QTest::qWait wakes every 10 ms on its own.
        const double cpu = CpuSeconds();
        QEventLoop idle;
        QTimer::singleShot(2000, &idle, &QEventLoop::quit);
        idle.exec();
        const double used = CpuSeconds() - cpu;
        QCOMPARE(model.Watch().Listings(), listings);
        QVERIFY2(used < 0.02, qPrintable(QString::number(used)));

        model.Stop();
        QVERIFY(QFile::remove(byId + "/usb-two"));
        QTest::qWait(400);
        QVERIFY(linked("usb-two")); // stopped: no longer follows
    }
};

QTEST_GUILESS_MAIN(SerialDevicesTest)
#include "tst_serial_devices.moc"
