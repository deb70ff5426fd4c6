// The real platform: serial port on a pseudo-terminal, TCP on loopback, settings on disk, the
// instance guard and the event loop's blocking wait.
#include "Fakes.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtInstanceGuard.h"
#include "platform/qt/QtSerialPort.h"
#include "platform/qt/QtSettingsStore.h"
#include "platform/qt/QtTcpSocket.h"
#include "platform/widgets/QtDialogs.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// A pseudo-terminal pair in raw mode; the test plays the scale on the master side.
struct Pty {
    int master = -1;
    QString slavePath;
    Pty() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
        slavePath = QString::fromLocal8Bit(name);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (master >= 0)
            ::close(master);
    }
    QByteArray Read() {
        QByteArray out;
        char buf[512];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            out.append(buf, n);
        return out;
    }
    void Write(const QByteArray& b) {
        QVERIFY(::write(master, b.constData(), b.size()) == b.size());
    }
};

} // namespace

class QtPlatformTest : public QObject {
    Q_OBJECT
private slots:
    void serialPortTalksOverAPseudoTerminal() {
        Pty pty;
        QVERIFY(!pty.slavePath.isEmpty());
        MemorySettingsStore store;
        store.Set("Flashkit", "Ports", "Com3", pty.slavePath);
        QtSerialPort port(store);
        port.SetPortNumber(3);
        QCOMPARE(port.DevicePath(), pty.slavePath);
        // A pseudo-terminal carries 8 data bits only; parity and stop bits it takes.
        QCOMPARE(port.SetSettings("9600,O,8,2"), QString());
        QCOMPARE(port.Settings(), QStringLiteral("9600,o,8,2"));
        QCOMPARE(port.Open(), QString());
        QVERIFY(port.IsOpen());

        QList<int> events;
        port.OnLineEvent = [&](int code) { events << code; };
        for (char c : QByteArray("\x02\x11\x03", 3))
            port.Write(QByteArray(1, c));
        QTRY_COMPARE_WITH_TIMEOUT(port.OutCount(), 0, 5000);
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += pty.Read()).size() >= 3, 5000);
        QCOMPARE(got, QByteArray("\x02\x11\x03", 3));

        pty.Write(QByteArray("\x06\x15", 2));
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(LineEvent::Receive), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(port.InCount(), 2, 5000);
        QCOMPARE(port.ReadAll(), QByteArray("\x06\x15", 2));
        QCOMPARE(port.InCount(), 0);

        pty.Write("junk");
        QTRY_COMPARE_WITH_TIMEOUT(port.InCount(), 4, 5000);
        port.DiscardInput();
        QCOMPARE(port.InCount(), 0);

        port.Close();
        QVERIFY(!port.IsOpen());
    }

    // The far end of the line goes away (the scale's side of the pseudo-terminal closes, as a
    // pulled adapter takes the device away): the port closes itself once and says so, instead
    // of reading nothing over and over.
    void serialPortClosesOnceWhenTheLineHangsUp() {
        auto pty = std::make_unique<Pty>();
        const QString device = pty->slavePath;
        QVERIFY(!device.isEmpty());
        MemorySettingsStore store;
        store.Set("Flashkit", "Ports", "Com2", device);
        QtSerialPort port(store);
        port.SetPortNumber(2);
        QCOMPARE(port.Open(), QString());
        QStringList vanished;
        port.OnVanished = [&](const QString& error) { vanished << error; };
        port.Write(QByteArray(1, '\x15'));
        pty.reset(); // the peer is gone

        QTRY_COMPARE_WITH_TIMEOUT(vanished.size(), 1, 5000);
        QVERIFY(!port.IsOpen());
        QVERIFY2(vanished[0].contains(device) && vanished[0].contains("has gone"),
                 qPrintable(vanished[0]));
        QTest::qWait(300); // more passes of the event loop bring no second report
        QCOMPARE(vanished.size(), 1);
        QCOMPARE(port.OutCount(), 0);
    }

    void serialPortDefaultsToTtyS() {
        MemorySettingsStore store;
        QtSerialPort port(store);
        port.SetPortNumber(4);
        QCOMPARE(port.DevicePath(), QStringLiteral("/dev/ttyS3"));
    }

    void serialOpenFailuresSayWhy() {
        MemorySettingsStore store;
        store.Set("Flashkit", "Ports", "Com1", "/dev/does-not-exist-flashkit");
        QtSerialPort missing(store);
        const QString error = missing.Open();
        QVERIFY2(error.contains("No such device") && error.contains("/dev/does-not-exist-flashkit"),
                 qPrintable(error));

        Pty pty;
        store.Set("Flashkit", "Ports", "Com2", pty.slavePath);
        QtSerialPort first(store), second(store);
        first.SetPortNumber(2);
        second.SetPortNumber(2);
        QCOMPARE(first.Open(), QString());
        const QString busy = second.Open();
        QVERIFY2(busy.contains("in use by another program"), qPrintable(busy));
    }

    void serialPermissionDeniedNamesTheGroup() {
        if (geteuid() == 0)
            QSKIP("running as root: every device is accessible, so no permission can be denied");
        Pty pty;
        QVERIFY(::chmod(pty.slavePath.toLocal8Bit().constData(), 0) == 0);
        MemorySettingsStore store;
        store.Set("Flashkit", "Ports", "Com1", pty.slavePath);
        QtSerialPort port(store);
        const QString error = port.Open();
        QVERIFY2(error.contains("Permission denied") && error.contains("dialout"),
                 qPrintable(error));
    }

    void serialSettingsRefusedByTheDriver_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        QTest::addRow("one and a half stop bits") << "38400,n,8,1.5"
                                                  << "1.5";
        QTest::addRow("not settings") << "fast"
                                      << "such as 38400,n,8,1";
    }
    void serialSettingsRefusedByTheDriver() {
        QFETCH(QString, text);
        QFETCH(QString, named);
        MemorySettingsStore store;
        QtSerialPort port(store);
        const QString error = port.SetSettings(text);
        QVERIFY2(error.contains(named), qPrintable(error));
        QCOMPARE(port.Settings(), QStringLiteral("38400,n,8,1")); // unchanged
    }

    void tcpSocketsConnectAcceptSendAndClose() {
        QtTcpSocket listener, server, client;
        listener.Bind(0);
        QVERIFY(listener.Listen());
        const int port = listener.LocalPort();
        QVERIFY(port > 0);
        listener.OnConnectionRequest = [&](qintptr id) { server.Accept(id); };

        bool connected = false, complete = false, closed = false;
        qint64 lastRemaining = -1;
        QString received;
        client.OnConnected = [&] { connected = true; };
        client.OnSendProgress = [&](qint64, qint64 remaining) { lastRemaining = remaining; };
        client.OnSendComplete = [&] { complete = true; };
        server.OnDataArrival = [&](qint64) { received += server.Receive(); };
        server.OnClosed = [&] { closed = true; };

        client.Connect("127.0.0.1", port);
        QTRY_VERIFY_WITH_TIMEOUT(connected, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!server.IsClosed(), 5000);
        client.SendText("USER nqj\r\n");
        client.Send(QByteArray("\xff\x00\x80", 3));
        QTRY_VERIFY_WITH_TIMEOUT(complete, 5000);
        QCOMPARE(lastRemaining, 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 13, 5000);
        QCOMPARE(received, QString::fromLatin1("USER nqj\r\n\xff\x00\x80", 13));

        client.Close();
        QVERIFY(client.IsClosed());
        QTRY_VERIFY_WITH_TIMEOUT(closed, 5000);
    }

    void localAddressIsAnIpv4Text() {
        const QString address = QtTcpSocket::FirstLocalAddress();
        QVERIFY2(QHostAddress(address).protocol() == QAbstractSocket::IPv4Protocol,
                 qPrintable(address));
    }

    void settingsStoreKeepsTextsOnDisk() {
        QtSettingsStore store;
        QCOMPARE(store.Get("Flashkit", "Property", "Transtype", "2"), QStringLiteral("2"));
        store.Set("Flashkit", "Property", "Settings", "9600,o,7,2");
        store.Set("Flashkit", "Property", "CommPort", "");
        QtSettingsStore again;
        QCOMPARE(again.Get("Flashkit", "Property", "Settings", "x"), QStringLiteral("9600,o,7,2"));
        QCOMPARE(again.Get("Flashkit", "Property", "CommPort", "x"), QString());
        const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + "/flashkit/Flashkit.ini";
        QVERIFY2(QFile::exists(file), qPrintable(file));
    }

    void instanceGuardLetsOneCopyRun() {
        QTemporaryDir dir;
        const QString path = dir.filePath("flashkit.lock");
        auto first = std::make_unique<QtInstanceGuard>(path);
        QVERIFY(first->TryAcquire());
        QtInstanceGuard second(path);
        QVERIFY(!second.TryAcquire());
        first.reset();
        QtInstanceGuard third(path);
        QVERIFY(third.TryAcquire());
    }

    void waitForEventsWakesOnAnEvent() {
        QtEventLoop loop;
        bool fired = false;
        QTimer::singleShot(10, [&] { fired = true; });
        QElapsedTimer t;
        t.start();
        loop.WaitUntil([&] { return fired; }, 60'000);
        QVERIFY(fired); // woken by the timer, not by the 60-second poll
        QVERIFY(t.elapsed() < 30'000);
    }

    // The start rule itself (enabling a running timer keeps its wait) is pinned on the simulated
    // timer; here only that the Qt timer ticks, keeps running when enabled twice, and stops.
    void qtTimerTicksAndStops() {
        QtEventLoop loop;
        auto timer = loop.CreateTimer(50);
        int ticks = 0;
        timer->OnTick = [&] { ++ticks; };
        QVERIFY(!timer->Enabled());
        timer->SetEnabled(true);
        timer->SetEnabled(true);
        QVERIFY(timer->Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, 5000);
        timer->SetEnabled(false);
        QVERIFY(!timer->Enabled());
    }

    void fileDialogFilters() {
        const QStringList filters = QtDialogs::NameFilters(
            "hex format (*.hex)|*.hex|bitmap format (*.bin)|*.bin|setting file (*.txb)|*.txb");
        QCOMPARE(filters, (QStringList{"hex format (*.hex)", "bitmap format (*.bin)",
                                       "setting file (*.txb)"}));
    }
};

QTEST_MAIN(QtPlatformTest)
#include "tst_qt_platform.moc"
