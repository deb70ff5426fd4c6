// The real platform: serial port on a pseudo-terminal, TCP on loopback, settings on disk, the
// instance guard and the event loop's blocking wait.
#include "Fakes.h"
#include "Pty.h"
#include "RefusingPort.h"
#include "platform/qt/LineErrorCounters.h"
#include "platform/qt/PosixTcpSocket.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtFibers.h"
#include "platform/qt/QtInstanceGuard.h"
#include "platform/qt/QtSerialPort.h"
#include "platform/qt/QtSettingsStore.h"
#include "platform/widgets/QtDialogs.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

LineErrorCounts Counts(quint32 frame, quint32 parity, quint32 overrun, quint32 brk,
                       quint32 bufOverrun) {
    LineErrorCounts c;
    c.frame = frame;
    c.parity = parity;
    c.overrun = overrun;
    c.brk = brk;
    c.bufOverrun = bufOverrun;
    return c;
}

/// The far end of a data connection on a plain descriptor, which tells a normal end from a reset
/// (Qt reports both as the remote host closing). A small receive buffer stands for a scale's small
/// network stack, so what the sender holds stays on its side.
class RawPeer {
public:
    RawPeer(int port, int receiveBuffer) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<quint16>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
    }
    ~RawPeer() { ::close(m_fd); }
    bool Connected() const { return m_connected; }
    /// Reads what has arrived; true once the connection ended (`how` then says how). A normal end
    /// is answered with this side's own, as a server does once it has the file.
    bool Ended() {
        if (!how.isEmpty())
            return true;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received += n;
                continue;
            }
            if (n == 0) {
                how = QStringLiteral("end");
                ::shutdown(m_fd, SHUT_WR);
            } else if (errno == ECONNRESET)
                how = QStringLiteral("reset");
            return !how.isEmpty();
        }
    }
    qint64 received = 0;
    QString how;

private:
    int m_fd = -1;
    bool m_connected = false;
};

/// This process's descriptor of the TCP connection between the two ports, -1 if there is none.
int DescriptorBetween(int localPort, int peerPort) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == localPort &&
            ntohs(peer.sin_port) == peerPort)
            return fd;
    }
    return -1;
}

bool NagleOff(int fd) {
    int on = 0;
    socklen_t size = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on != 0;
}

} // namespace

Q_DECLARE_METATYPE(LineErrorCounts)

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

    void lineEventsFromTheDriversCounters_data() {
        QTest::addColumn<LineErrorCounts>("before");
        QTest::addColumn<LineErrorCounts>("now");
        QTest::addColumn<QList<int>>("events");
        const LineErrorCounts some = Counts(2, 3, 4, 5, 6);
        QTest::addRow("nothing counted") << some << some << QList<int>{};
        QTest::addRow("a parity error") << some << Counts(2, 4, 4, 5, 6) << QList<int>{1009};
        QTest::addRow("three framing errors, one event")
            << some << Counts(5, 3, 4, 5, 6) << QList<int>{1004};
        QTest::addRow("overrun and buffer overflow")
            << some << Counts(2, 3, 5, 5, 7) << QList<int>{1006, 1008};
        QTest::addRow("everything, framing last")
            << some << Counts(3, 4, 5, 6, 7) << QList<int>{1001, 1006, 1008, 1009, 1004};
        QTest::addRow("counters that went back") << some << Counts(0, 0, 0, 0, 0) << QList<int>{};
    }
    void lineEventsFromTheDriversCounters() {
        QFETCH(LineErrorCounts, before);
        QFETCH(LineErrorCounts, now);
        QTEST(LineEventsBetween(before, now), "events");
    }

    // A pseudo-terminal keeps no counters; the port's counter reader stands in for a driver
    // that does, so the real port's event delivery runs as on a real line.
    void lineErrorsCountedByTheDriverBecomeLineEvents() {
        Pty pty;
        MemorySettingsStore store;
        store.Set("Flashkit", "Ports", "Com1", pty.slavePath);
        QtSerialPort port(store);
        LineErrorCounts counted;
        port.ReadCounters = [&](int) { return std::optional<LineErrorCounts>(counted); };
        QList<int> codes;
        port.OnLineEvent = [&](int code) {
            codes << code;
            if (code == LineEvent::Framing)
                port.Close(); // as the receive handler does
            else if (code == LineEvent::Receive)
                port.ReadAll();
        };
        QCOMPARE(port.Open(), QString());

        ++counted.parity;
        pty.Write("\x06");
        QTRY_VERIFY_WITH_TIMEOUT(codes.contains(LineEvent::Receive), 5000);
        QCOMPARE(codes, (QList<int>{LineEvent::Parity, LineEvent::Receive}));

        codes.clear();
        pty.Write("\x15");
        QTRY_VERIFY_WITH_TIMEOUT(codes.contains(LineEvent::Receive), 5000);
        QCOMPARE(codes, QList<int>{LineEvent::Receive}); // nothing new counted

        codes.clear();
        ++counted.brk;
        ++counted.frame;
        pty.Write(QByteArray(1, 0));
        QTRY_VERIFY_WITH_TIMEOUT(codes.contains(LineEvent::Framing), 5000);
        // The framing error closed the port: the byte that came with it is no reception.
        QCOMPARE(codes, (QList<int>{LineEvent::Break, LineEvent::Framing}));
        QVERIFY(!port.IsOpen());
    }

    void aDriverWithoutCountersIsNotedOnce() {
        Pty pty;
        MemorySettingsStore store;
        store.Set("Flashkit", "Ports", "Com1", pty.slavePath);
        QtSerialPort port(store);
        QStringList notes;
        port.OnNotice = [&](const QString& text) { notes << text; };
        QCOMPARE(port.Open(), QString());
        port.Close();
        QCOMPARE(port.Open(), QString());
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes[0].contains(pty.slavePath) && notes[0].contains("counters"),
                 qPrintable(notes[0]));
    }

    // With parity on the line the driver checks it and drops a damaged byte instead of handing
    // it on as data; without parity there is nothing to check.
    void parityIsCheckedWhenTheLineHasParity_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("checked");
        // Eight data bits and no even parity: a pseudo-terminal refuses those.
        QTest::addRow("odd") << "9600,o,8,1" << true;
        QTest::addRow("space") << "9600,s,8,2" << true;
        QTest::addRow("none") << "38400,n,8,1" << false;
    }
    void parityIsCheckedWhenTheLineHasParity() {
        QFETCH(QString, settings);
        QFETCH(bool, checked);
        Pty pty;
        MemorySettingsStore store;
        store.Set("Flashkit", "Ports", "Com1", pty.slavePath);
        QtSerialPort port(store);
        QCOMPARE(port.SetSettings(settings), QString());
        QCOMPARE(port.Open(), QString());
        const auto iflag = [&] {
            const int fd = ::open(pty.slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
            termios t{};
            tcgetattr(fd, &t);
            ::close(fd);
            return t.c_iflag;
        };
        QCOMPARE(bool(iflag() & INPCK), checked);
        if (checked)
            QVERIFY(iflag() & IGNPAR);
        // Settings given to the open port are checked the same way.
        QCOMPARE(port.SetSettings(checked ? "38400,n,8,1" : "9600,o,8,1"), QString());
        QCOMPARE(bool(iflag() & INPCK), !checked);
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

    // A port set up with an adapter's stable name that is not plugged in names the adapter to
    // plug in; it comes back under the same name whatever node it gets.
    void aMissingAdapterIsNamed() {
        QTemporaryDir dev;
        const QString byId = dev.path() + "/serial/by-id";
        const QString link = byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        MemorySettingsStore store;
        store.Set("Flashkit", "Ports", "Com1", link);
        QtSerialPort port(store);
        const QString error = port.Open();
        QVERIFY2(error.startsWith("No such device: Com1 (" + link + ")") &&
                     error.contains("The adapter usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 is "
                                    "not plugged in"),
                 qPrintable(error));

        Pty pty;
        QVERIFY(QDir().mkpath(byId));
        QVERIFY(QFile::link(pty.slavePath, link));
        QCOMPARE(port.Open(), QString());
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

    // The network transfer adds up the progress reports into the bytes sent, and announces its
    // data port on the command connection's own address.
    void tcpSendProgressAddsUpAndLocalAddressIsTheConnections() {
        PosixTcpSocket listener, server, client;
        QVERIFY(listener.Listen());
        listener.OnConnectionRequest = [&](qintptr id) { server.Accept(id); };
        bool connected = false, complete = false;
        qint64 reported = 0, received = 0;
        int reports = 0;
        client.OnConnected = [&] { connected = true; };
        client.OnSendProgress = [&](qint64 sent, qint64) {
            reported += sent;
            ++reports;
        };
        client.OnSendComplete = [&] { complete = true; };
        server.OnDataArrival = [&](qint64) { received += server.Receive().size(); };
        client.Connect("127.0.0.1", listener.LocalPort());
        QTRY_VERIFY_WITH_TIMEOUT(connected, 5000);
        QCOMPARE(client.LocalAddress(), QStringLiteral("127.0.0.1"));

        const QByteArray bytes(1441792, '\x5A');
        client.Send(bytes);
        QTRY_VERIFY_WITH_TIMEOUT(complete, 20000);
        QCOMPARE(reported, bytes.size());
        QVERIFY(reports >= 1);
        QTRY_COMPARE_WITH_TIMEOUT(received, bytes.size(), 20000);
        client.Close();
        QVERIFY(client.IsClosed());
    }

    void tcpSocketsConnectAcceptSendAndClose() {
        PosixTcpSocket listener, server, client;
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

    // A connection that cannot be made says why, from the event loop (never inside Connect, whose
    // caller is still setting up its wait), and leaves the socket closed. A name is not looked
    // up: a lookup would block the loop.
    void connectFailuresAreReportedFromTheLoop_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("refusedPort");
        QTest::addColumn<QString>("why");
        QTest::addRow("nobody listens") << "127.0.0.1" << true << "Connection refused";
        QTest::addRow("a name, not an address") << "scale.invalid" << false << "Host not found";
        QTest::addRow("not an address at all") << "10.10.10" << false << "Host not found";
    }
    void connectFailuresAreReportedFromTheLoop() {
        QFETCH(QString, host);
        QFETCH(bool, refusedPort);
        QFETCH(QString, why);
        const RefusingPort nobody;
        const int port = refusedPort ? nobody.Port() : 21;
        QVERIFY(port != 0);
        PosixTcpSocket socket;
        QStringList errors;
        bool connected = false;
        socket.OnError = [&](const QString& e) { errors << e; };
        socket.OnConnected = [&] { connected = true; };
        socket.Connect(host, port);
        QVERIFY(errors.isEmpty());
        QVERIFY(!socket.IsClosed());
        QTRY_COMPARE_WITH_TIMEOUT(errors, QStringList{why}, 5000);
        QVERIFY(socket.IsClosed());
        QVERIFY(!connected);
    }

    // A last reply and the peer's end in one go, as a server answers QUIT: the reply comes first,
    // and a reader that closes on the next pass of the loop hears nothing of the end (the
    // transcript would otherwise tell of the scale closing the connection after its "221").
    void peersEndWaitsForItsLastReplyToBeRead() {
        PosixTcpSocket listener, server, client;
        QVERIFY(listener.Listen());
        listener.OnConnectionRequest = [&](qintptr id) { server.Accept(id); };
        bool connected = false, closedByUs = false;
        int closedEvents = 0;
        QString got;
        client.OnConnected = [&] { connected = true; };
        client.OnClosed = [&] { ++closedEvents; };
        client.OnDataArrival = [&](qint64) {
            got += client.Receive();
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    client.Close();
                    closedByUs = true;
                },
                Qt::QueuedConnection);
        };
        client.Connect("127.0.0.1", listener.LocalPort());
        QTRY_VERIFY_WITH_TIMEOUT(connected, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!server.IsClosed(), 5000);
        server.SendText("221 Goodbye.\r\n");
        server.Close(); // the end right behind the reply
        QTRY_VERIFY_WITH_TIMEOUT(closedByUs, 5000);
        QCOMPARE(got, QStringLiteral("221 Goodbye.\r\n"));
        QCOMPARE(closedEvents, 0);
    }

    // A command and the short tail of a file go out at once, not after the peer's (delayed)
    // acknowledgement of what went before: both the connection made and the one accepted.
    void tcpConnectionsSendWithoutNaglesDelay() {
        PosixTcpSocket listener, accepted, client;
        QVERIFY(listener.Listen());
        listener.OnConnectionRequest = [&](qintptr id) { accepted.Accept(id); };
        bool connected = false;
        client.OnConnected = [&] { connected = true; };
        client.Connect("127.0.0.1", listener.LocalPort());
        QTRY_VERIFY_WITH_TIMEOUT(connected, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!accepted.IsClosed(), 5000);

        const int made = DescriptorBetween(client.LocalPort(), listener.LocalPort());
        const int taken = DescriptorBetween(listener.LocalPort(), client.LocalPort());
        QVERIFY(made >= 0 && taken >= 0);
        QVERIFY2(NagleOff(made), "the connection made waits for acknowledgements");
        QVERIFY2(NagleOff(taken), "the connection accepted waits for acknowledgements");
    }

    // The data port: one address only, strangers refused before they see a byte, the listener
    // kept on its fixed port while a connection stands and across a re-listen, and the system's
    // reason when the port is taken.
    void tcpDataPortListensOnOneAddressAndRefusesStrangers() {
        PosixTcpSocket data;
        data.BindAddress("127.0.0.1");
        data.Bind(0);
        QVERIFY(data.Listen());
        const auto port = static_cast<quint16>(data.LocalPort());
        QStringList from;
        data.OnConnectionRequest = [&](qintptr id) {
            from << data.RequestPeerAddress(id);
            if (from.last() == QLatin1String("127.0.0.1"))
                data.Accept(id);
            else
                data.Refuse(id);
        };

        QTcpSocket elsewhere; // the same port on another address of this machine
        elsewhere.connectToHost(QHostAddress("127.0.0.2"), port);
        QTRY_COMPARE_WITH_TIMEOUT(elsewhere.error(), QAbstractSocket::ConnectionRefusedError, 5000);

        QTcpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress("127.0.0.77"), 0));
        stranger.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE_WITH_TIMEOUT(from, QStringList{"127.0.0.77"}, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(data.IsClosed() == false); // still listening

        QTcpSocket scale;
        scale.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE_WITH_TIMEOUT(from.size(), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(data.PeerAddress(), QStringLiteral("127.0.0.1"), 5000);
        data.SendText("file");
        QTRY_COMPARE_WITH_TIMEOUT(scale.bytesAvailable(), 4, 5000);
        QCOMPARE(stranger.bytesAvailable(), 0);

        // Listening again on the fixed port keeps the listener; a second listener there fails
        // with the system's reason.
        data.Bind(port);
        QVERIFY(data.Listen());
        QCOMPARE(data.LocalPort(), int(port));
        PosixTcpSocket second;
        second.BindAddress("127.0.0.1");
        second.Bind(port);
        QVERIFY(!second.Listen());
        QVERIFY2(!second.ListenError().isEmpty(), "no reason given");
        QTcpSocket again;
        again.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE_WITH_TIMEOUT(from.size(), 3, 5000);
    }

    // What the system still holds for a peer that does not read, and the end of the stream
    // while the connection stays ours.
    void tcpUnsentBytesAndFinishSending() {
        PosixTcpSocket data;
        data.BindAddress("127.0.0.1");
        QVERIFY(data.Listen());
        data.OnConnectionRequest = [&](qintptr id) { data.Accept(id); };
        bool closed = false;
        data.OnClosed = [&] { closed = true; };
        QTcpSocket peer;
        peer.setReadBufferSize(4096); // else Qt reads on its own while the test waits
        peer.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(data.LocalPort()));
        QTRY_COMPARE_WITH_TIMEOUT(data.PeerAddress(), QStringLiteral("127.0.0.1"), 5000);
        QCOMPARE(data.UnsentBytes(), 0);

        const QByteArray bytes(2 * 1024 * 1024, '\x5A');
        data.Send(bytes);
        QTest::qWait(200);
        QVERIFY2(data.UnsentBytes() > 0, "a peer that does not read leaves bytes queued");
        QByteArray received;
        QObject::connect(&peer, &QTcpSocket::readyRead, [&] { received += peer.readAll(); });
        received += peer.readAll();
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), bytes.size(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(data.UnsentBytes(), 0, 5000);

        bool peerSawEnd = false;
        QObject::connect(&peer, &QTcpSocket::readChannelFinished, [&] { peerSawEnd = true; });
        data.FinishSending();
        QTRY_VERIFY_WITH_TIMEOUT(peerSawEnd, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(closed, 5000); // the peer closed in turn
        QVERIFY(received == bytes);
    }

    // Only a close after everything was handed over ends a data connection normally; an abort
    // is a reset, also when a close in order was already under way with the file's tail still in
    // the system's buffers (what the scale would otherwise take for a whole file).
    void dataConnectionEndsInOrderOnlyWhenClosed_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("ending");   // "close", "abort", "close then abort"
        QTest::addColumn<QString>("peerSees"); // "end" or "reset"
        QTest::addRow("close, most of it still queued") << 3000000 << "close"
                                                        << "end";
        QTest::addRow("abort with data queued") << 3000000 << "abort"
                                                << "reset";
        QTest::addRow("abort after a close in order, tail in the system's buffers")
            << 100000 << "close then abort"
            << "reset";
    }
    void dataConnectionEndsInOrderOnlyWhenClosed() {
        QFETCH(int, size);
        QFETCH(QString, ending);
        QFETCH(QString, peerSees);
        PosixTcpSocket listener, data;
        QVERIFY(listener.Listen());
        listener.OnConnectionRequest = [&](qintptr id) { data.Accept(id); };
        bool handedOver = false;
        data.OnSendComplete = [&] { handedOver = true; };
        RawPeer peer(listener.LocalPort(), 4096);
        QVERIFY(peer.Connected());
        QTRY_VERIFY_WITH_TIMEOUT(!data.IsClosed(), 5000);

        const QByteArray bytes(size, '\x5A');
        data.Send(bytes);
        if (ending == QLatin1String("close then abort"))
            QTRY_VERIFY_WITH_TIMEOUT(handedOver, 5000); // all of it in the system's buffers
        if (ending.startsWith(QLatin1String("close")))
            data.Close();
        if (ending.endsWith(QLatin1String("abort")))
            data.Abort();
        QTRY_VERIFY_WITH_TIMEOUT(peer.Ended(), 20000);
        QCOMPARE(peer.how, peerSees);
        if (peerSees == QLatin1String("end"))
            QCOMPARE(peer.received, qint64(size));
        else
            QVERIFY(peer.received < size);
        QVERIFY(data.IsClosed());
        QTRY_COMPARE_WITH_TIMEOUT(PosixTcpSocket::ClosesUnderWay(), 0, 5000);
    }

    // A peer that stopped reading cannot keep a connection closed in order: after the bound it is
    // reset and freed, so a slot's rounds do not pile up sockets.
    void closeInOrderIsBounded() {
        PosixTcpSocket listener;
        PosixTcpSocket data(300); // the bound, shortened
        QVERIFY(listener.Listen());
        listener.OnConnectionRequest = [&](qintptr id) { data.Accept(id); };
        RawPeer peer(listener.LocalPort(), 4096);
        QVERIFY(peer.Connected());
        QTRY_VERIFY_WITH_TIMEOUT(!data.IsClosed(), 5000);
        data.Send(QByteArray(3000000, '\x5A'));
        data.Close();
        QCOMPARE(PosixTcpSocket::ClosesUnderWay(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(PosixTcpSocket::ClosesUnderWay(), 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(peer.Ended(), 5000);
        QCOMPARE(peer.how, QStringLiteral("reset"));
    }

    // A batch runs in one loop of its own, which never returns to a lower loop level: what its
    // sockets closed (an accepted connection, a listener, an attempt the peer refused) must still
    // go, descriptor and memory, round after round.
    void closedSocketsGoWhileOneLongLoopRuns() {
        QtEventLoop loop;
        PosixTcpSocket listener, server, client, refused;
        listener.OnConnectionRequest = [&](qintptr id) { server.Accept(id); };
        bool connected = false, failed = false;
        client.OnConnected = [&] { connected = true; };
        refused.OnError = [&](const QString&) { failed = true; };
        // Held for the whole test: a port merely released could come back as the listener's own,
        // and the "refused" attempt would then connect.
        const RefusingPort nobody;
        QVERIFY(nobody.Port() != 0);

        const auto round = [&] {
            connected = failed = false;
            if (!listener.Listen())
                return false;
            client.Connect(QStringLiteral("127.0.0.1"), listener.LocalPort());
            refused.Connect(QStringLiteral("127.0.0.1"), nobody.Port());
            const QDeadlineTimer limit(5000);
            loop.WaitUntil(
                [&] { return (connected && !server.IsClosed() && failed) || limit.hasExpired(); });
            client.Close();
            server.Close();
            refused.Close();
            loop.Yield();
            return connected && failed;
        };
        const auto descriptors = [] {
            return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size();
        };
        for (int i = 0; i < 3; ++i)
            QVERIFY(round());
        // Closes in order end when the peer's end arrives: count once they all have.
        QTRY_COMPARE_WITH_TIMEOUT(PosixTcpSocket::ClosesUnderWay(), 0, 5000);
        loop.Yield();
        const qsizetype fdsBefore = descriptors();
        const size_t heapBefore = mallinfo2().uordblks;
        for (int i = 0; i < 100; ++i)
            QVERIFY(round());
        // Closes in order end when the peer's end arrives: count once they all have.
        QTRY_COMPARE_WITH_TIMEOUT(PosixTcpSocket::ClosesUnderWay(), 0, 5000);
        loop.Yield();
        QCOMPARE(descriptors(), fdsBefore);
        // Each round used to keep three sockets and a listener, some kilobytes.
        const auto grown = qint64(mallinfo2().uordblks) - qint64(heapBefore);
        QVERIFY2(grown < 64 * 1024, qPrintable(QString::number(grown)));
    }

    void localAddressIsAnIpv4Text() {
        const QString address = PosixTcpSocket::FirstLocalAddress();
        QVERIFY2(QHostAddress(address).protocol() == QAbstractSocket::IPv4Protocol,
                 qPrintable(address));
    }

    // The interfaces as the system lists them: the loopback is among them, and the one-card
    // address is an address of a card that is up.
    void interfacesHoldTheLoopbackAndTheFirstAddress() {
        const LocalInterfaceList interfaces = PosixTcpSocket().Interfaces();
        bool loopback = false;
        QStringList upAddresses;
        for (const LocalInterface& itf : interfaces) {
            loopback = loopback || (itf.Up && itf.Loopback && itf.Addresses.contains("127.0.0.1"));
            if (itf.Up && !itf.Loopback)
                upAddresses << itf.Addresses;
        }
        QVERIFY(loopback);
        const QString first = PosixTcpSocket::FirstLocalAddress();
        QVERIFY2(first == QLatin1String("127.0.0.1") || upAddresses.contains(first),
                 qPrintable(first));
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

    // Lines written by hand in the INI file come back as the text they are, commas and all.
    void settingsStoreReadsHandWrittenLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("value");
        QTest::addRow("settings without quotes")
            << QByteArray("Settings=9600,n,8,1") << "9600,n,8,1";
        QTest::addRow("settings in quotes")
            << QByteArray("Settings=\"9600,n,8,1\"") << "9600,n,8,1";
        QTest::addRow("one and a half stop bits")
            << QByteArray("Settings=4800,e,7,1.5") << "4800,e,7,1.5";
        QTest::addRow("plain number") << QByteArray("Settings=2") << "2";
        QTest::addRow("empty") << QByteArray("Settings=") << "";
    }
    void settingsStoreReadsHandWrittenLines() {
        QFETCH(QByteArray, line);
        QFETCH(QString, value);
        // A file of its own per row: nothing of an earlier read can be cached for it.
        const QString app = QStringLiteral("HandWritten-%1").arg(QTest::currentDataTag());
        const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME") + "/flashkit";
        QVERIFY(QDir().mkpath(dir));
        QFile file(dir + '/' + app + ".ini");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Property]\n" + line + "\n");
        file.close();
        QtSettingsStore store;
        QCOMPARE(store.Get(app, "Property", "Settings", "default"), value);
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

    // Routines on fibers wait side by side: an event wakes the one waiting for it at once, a
    // long wait holds no other up, a deadline passes without any event, and a held fiber stays
    // put until it is let go. The test itself waits outside every fiber, nested as usual.
    void fibersWaitSideBySide() {
        QtFibers fibers;
        QtEventLoop outside;
        QStringList ended;
        bool eventSeen = false, late = false, held = false;
        Fiber& onEvent = fibers.Create();
        Fiber& longWait = fibers.Create();
        Fiber& heldBack = fibers.Create();
        onEvent.Start([&] {
            onEvent.Loop().WaitUntil([&] { return eventSeen; }, 60'000);
            ended << QStringLiteral("event");
        });
        longWait.Start([&] {
            longWait.Loop().WaitUntil([&] { return late; }, 60'000);
            ended << QStringLiteral("long");
        });
        heldBack.Hold(true);
        heldBack.Start([&] {
            held = true;
            ended << QStringLiteral("held");
        });
        QTimer::singleShot(20, [&] { eventSeen = true; });
        QElapsedTimer t;
        t.start();
        outside.WaitUntil([&] { return !ended.isEmpty(); }, 60'000);
        QCOMPARE(ended, QStringList{QStringLiteral("event")});

        // Nothing else happens now: a wait ends at its own deadline.
        qint64 deadlineMs = 0;
        Fiber& deadlines = fibers.Create();
        deadlines.Start([&] {
            QElapsedTimer d;
            d.start();
            deadlines.Loop().WaitForEvents(80);
            deadlines.Loop().WaitForEvents(80);
            deadlineMs = d.elapsed();
            ended << QStringLiteral("deadlines");
        });
        outside.WaitUntil([&] { return ended.size() == 2; }, 60'000);
        QCOMPARE(ended.last(), QStringLiteral("deadlines"));
        QVERIFY2(deadlineMs >= 150, qPrintable(QString::number(deadlineMs)));
        QVERIFY(!held && !heldBack.Finished() && !fibers.AllFinished());

        heldBack.Hold(false);
        QTimer::singleShot(20, [&] { late = true; });
        outside.WaitUntil([&] { return fibers.AllFinished(); }, 60'000);
        QVERIFY(t.elapsed() < 30'000); // woken by events, not by the 60-second polls
        QCOMPARE(ended.mid(2), (QStringList{QStringLiteral("held"), QStringLiteral("long")}));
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
