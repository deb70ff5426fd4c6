// FtpScaleProcess, the test handle on the simulated FTP scale: it starts the simulator, reports
// where it listens, reads back what the scale saw and stored, and stops it cleanly.
#include "FakeFtpScale.h"
#include "FtpScaleProcess.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Upper bound in milliseconds for each single wait on a socket or server in these tests.
constexpr int kBoundMs = 10000;

// The next reply line on the command connection, without CR LF; empty when none came in time.
QByteArray Reply(QTcpSocket& socket) {
    // Waits until a whole line is buffered; each wait may take up to kBoundMs, so a slowly
    // trickling reply can take longer than one bound in total.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(kBoundMs))
            return {};
    // chopped(2) drops the last two bytes, which relies on the scale ending every reply with CR
    // LF.
    return socket.readLine().chopped(2);
}

// Sends one command line and returns only the first reply line after it; any further lines of a
// multi-line reply stay unread in the socket.
QByteArray Command(QTcpSocket& socket, const QByteArray& line) {
    socket.write(line + "\r\n");
    return Reply(socket);
}

} // namespace

class TestFtpScaleProcess : public QObject {
    Q_OBJECT

private slots:
    // The in-process scale of the simulated-time tests knows the process's faults by the same
    // names and default arguments, so a case can move between the two unchanged.
    void inProcessScaleSharesTheFaultNames() {
        QProcess help;
        help.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(FLASHKIT_FTP_SCALE), QStringLiteral("--help")});
        // A python3 that is missing or hangs makes the wait fail, and the case is skipped rather
        // than failed.
        if (!help.waitForFinished(20000))
            QSKIP("no /usr/bin/python3");
        // Exit code 3 is how the simulator reports its missing library; the case is skipped then
        // too.
        if (help.exitCode() == 3)
            QSKIP("pyftpdlib is missing (Debian package python3-pyftpdlib)");
        QCOMPARE(help.exitCode(), 0);
        const QString text = QString::fromUtf8(help.readAllStandardOutput());
        // Only the text after the "faults (" heading is parsed; an empty section fails the case.
        const QString listed = text.section(QStringLiteral("\nfaults ("), 1);
        QVERIFY(!listed.isEmpty());
        QMap<QString, QString> faults;
        static const QRegularExpression line(QStringLiteral("^  (\\S+) +(.*)$"));
        static const QRegularExpression fallback(QStringLiteral("\\(default ([^)]+)\\)"));
        // A fault line is indented two spaces, then its name, then its description; the default is
        // taken from "(default X)" in that description, or left empty when there is none.
        for (const QString& l : listed.split(u'\n')) {
            const QRegularExpressionMatch m = line.match(l);
            if (m.hasMatch())
                faults.insert(m.captured(1), fallback.match(m.captured(2)).captured(1));
        }
        // The help has to list exactly 22 faults, and both name and default must equal the
        // in-process table.
        QCOMPARE(faults.size(), 22);
        QCOMPARE(FakeFtpScale::Faults(), faults);
    }

    void StartsStoresAndStops() {
        FtpScaleProcess sim;
        FTP_SCALE_START(sim);
        QVERIFY(sim.Port() > 0);
        QCOMPARE(sim.Hosts(), QStringList{QStringLiteral("127.0.0.1")});

        QTcpSocket command;
        command.connectToHost(QHostAddress::LocalHost, sim.Port());
        QVERIFY(command.waitForConnected(kBoundMs));
        QVERIFY(Reply(command).startsWith("220"));
        QVERIFY(Command(command, "USER nqj").startsWith("331"));
        QVERIFY(Command(command, "PASS quietmoss").startsWith("230"));

        // Active mode: the test listens itself and hands its port to the scale as a high and a low
        // byte, e.g. 40000 becomes 156,64 (156*256 + 64).
        QTcpServer data;
        QVERIFY(data.listen(QHostAddress::LocalHost));
        const quint16 port = data.serverPort();
        const QByteArray portLine = "PORT 127,0,0,1," + QByteArray::number(port / 256) + ',' +
                                    QByteArray::number(port % 256);
        QVERIFY(Command(command, portLine).startsWith("200"));
        // Brackets and '?' are sent unchanged, and later checked byte for byte on disk and in the
        // command list.
        const QString name = QStringLiteral("<tx300>boot/program?.hex");
        QVERIFY(Command(command, "STOR " + name.toLatin1()).startsWith("150"));
        // The scale may have connected before the 150 reply was read, so a pending connection is
        // accepted without waiting.
        QVERIFY(data.hasPendingConnections() || data.waitForNewConnection(kBoundMs));
        QTcpSocket* connection = data.nextPendingConnection();
        const QByteArray image(100000, '\xA5');
        connection->write(image);
        // Closing the data connection ends the upload; only after that does the 226 reply arrive
        // on the command connection.
        connection->disconnectFromHost();
        if (connection->state() != QAbstractSocket::UnconnectedState)
            QVERIFY(connection->waitForDisconnected(kBoundMs));
        QVERIFY(Reply(command).startsWith("226"));
        QVERIFY(Command(command, "QUIT").startsWith("221"));

        const QStringList expected{QStringLiteral("USER nqj"), QStringLiteral("PASS quietmoss"),
                                   QString::fromLatin1(portLine), QStringLiteral("STOR ") + name,
                                   QStringLiteral("QUIT")};
        // Commands holds each line as sent, the PORT line with its numbers included.
        QCOMPARE(sim.Commands(), expected);
        const QList<FtpScaleProcess::StoredFile> stored = sim.Stored();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].name, name);
        QCOMPARE(stored[0].size, image.size());
        QCOMPARE(stored[0].sha256,
                 QString::fromLatin1(
                     QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
        QFile file(sim.StoredPath(QStringLiteral("127.0.0.1"), name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image);

        QVERIFY(sim.Stop());
        // After Stop, the last recorded event is the command connection's disconnect.
        QCOMPARE(sim.Events().last().value(QStringLiteral("event")).toString(),
                 QStringLiteral("disconnect"));
    }

    void TenHostsShareOnePort() {
        // The range 241-250 is inclusive, giving ten hosts on one port; a fault prefixed with a
        // host applies to that host alone, so only .250 greets with 421.
        FtpScaleProcess sim(QStringLiteral("127.0.0.241-250"),
                            {QStringLiteral("127.0.0.250:welcome-421")});
        FTP_SCALE_START(sim);
        QCOMPARE(sim.Hosts().size(), 10);
        QCOMPARE(sim.Hosts().first(), QStringLiteral("127.0.0.241"));
        for (const QString& host : sim.Hosts()) {
            QTcpSocket command;
            command.connectToHost(QHostAddress(host), sim.Port());
            QVERIFY2(command.waitForConnected(kBoundMs), qPrintable(host));
            const QByteArray expected = host.endsWith(QStringLiteral(".250")) ? "421" : "220";
            QVERIFY2(Reply(command).startsWith(expected), qPrintable(host));
        }
        // Stored files live under Root, then the host, then the remote name.
        QCOMPARE(sim.StoredPath(QStringLiteral("127.0.0.243"), QStringLiteral("tx300.hex")),
                 QDir(sim.Root()).filePath(QStringLiteral("127.0.0.243/tx300.hex")));
        // A per-host directory named for the main images already exists before anything is
        // uploaded.
        QVERIFY(QFileInfo(QDir(sim.Root()).filePath(QStringLiteral("127.0.0.243/<tx300>main")))
                    .isDir());
    }
};

QTEST_GUILESS_MAIN(TestFtpScaleProcess)
#include "tst_ftp_scale_process.moc"
