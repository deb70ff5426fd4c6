// The file-transfer client against a scripted scale in simulated time: welcome, login, the stored
// file, logout, and how every wait ends when the scale or the network fails.
#include "FakeFtpScale.h"
#include "net/FtpClient.h"

#include <QtTest>

namespace {

/// "delayMs|text" entries; "<close>" as text closes the command connection; "silence" alone is
/// a script that answers nothing.
ReplyScript Script(const QStringList& entries) {
    ReplyScript script;
    if (entries == QStringList{"silence"})
        return script;
    for (const QString& e : entries)
        script << ScriptedReply{e.section(QLatin1Char('|'), 0, 0).toLongLong(),
                                e.section(QLatin1Char('|'), 1)};
    return script;
}

QByteArray Image(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

struct Rig {
    SimLoop loop;
    SimTcpSocket command{loop}, data{loop};
    FakeFtpScale scale{loop, command, data};
    int progress = 0;
    FtpClient client{loop, loop, command, data, progress};
    QStringList transcript;

    Rig() {
        client.Transcript = [this](const QString& line) { transcript << line; };
        loop.SetGuard(3600 * 1000);
    }
    bool Connect() { return client.ConnectServer(QStringLiteral("10.10.10.241"), 1021); }
    bool Login() {
        return Connect() && client.SendUser(false, QStringLiteral("nqj")) &&
               client.SendPassword(false, QStringLiteral("quietmoss"));
    }
    qint64 Seconds() const { return loop.ElapsedMs() / 1000; }
    /// What the progress dialog's Cancel does to the client: both sockets closed.
    void CancelAt(qint64 ms) {
        loop.At(ms, [this] {
            command.Close();
            data.Close();
        });
    }
};

} // namespace

class TestFtpClient : public QObject {
    Q_OBJECT
private slots:
    // Faults by the simulated scale's names; a welcome no fault sends is scripted.
    void welcome_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("welcome"); // a script in place of the scale's welcome
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("minSeconds");
        QTest::addColumn<int>("maxSeconds");
        QTest::addColumn<bool>("connectError"); // the transcript's "Connect error."

        QTest::addRow("220") << "" << QStringList{} << true << 0 << 0 << false;
        QTest::addRow("120 then 220")
            << "welcome-120=5" << QStringList{} << true << 5 << 5 << false;
        QTest::addRow("120 and 220 in one chunk")
            << "" << QStringList{"0|120 Busy\r\n220 Ready\r\n"} << true << 0 << 0 << false;
        // Busy, then gone: the reply after the "120" decides, and it refuses.
        QTest::addRow("120 then 421")
            << "" << QStringList{"0|120 Busy\r\n", "2000|421 Going away\r\n"} << false << 2 << 2
            << false;
        QTest::addRow("120 then silence")
            << "welcome-120-silent" << QStringList{} << false << 9 << 10 << true;
        QTest::addRow("421 at once") << "welcome-421" << QStringList{} << false << 0 << 0 << false;
        QTest::addRow("silent welcome") << "silent" << QStringList{} << false << 19 << 20 << true;
        // Both pieces are in before the wait looks: the reply is still judged on its beginning.
        QTest::addRow("reply in two chunks")
            << "" << QStringList{"0|220 Sca", "0|le ready\r\n"} << true << 0 << 0 << false;
        QTest::addRow("connection refused") << "refuse" << QStringList{} << false << 0 << 0 << true;
    }
    void welcome() {
        QFETCH(QString, fault);
        QFETCH(QStringList, welcome);
        QFETCH(bool, result);
        QFETCH(int, minSeconds);
        QFETCH(int, maxSeconds);
        QFETCH(bool, connectError);
        Rig r;
        if (!fault.isEmpty())
            r.scale.Commit(fault);
        if (!welcome.isEmpty())
            r.scale.replies["welcome"] = Script(welcome);
        QCOMPARE(r.Connect(), result);
        QVERIFY2(r.Seconds() >= minSeconds && r.Seconds() <= maxSeconds,
                 qPrintable(QString::number(r.Seconds())));
        QCOMPARE(r.command.connects, QStringList{"10.10.10.241:1021"});
        QCOMPARE(r.transcript.first(), QStringLiteral("Connectting... 10.10.10.241"));
        QCOMPARE(r.transcript.contains("Connect error."), connectError);
        if (!result)
            QVERIFY(!r.client.FailureText().isEmpty());
    }

    // No answer to the connection attempt at all (the network drops it): the attempt is given up
    // after the welcome's wait and abandoned, not left to connect later.
    void unansweredConnection() {
        Rig r;
        r.scale.dropsConnect = true;
        QVERIFY(!r.Connect());
        QVERIFY2(r.Seconds() >= 19 && r.Seconds() <= 20, qPrintable(QString::number(r.Seconds())));
        QCOMPARE(r.command.connects, QStringList{"10.10.10.241:1021"});
        QCOMPARE(r.transcript.first(), QStringLiteral("Connectting... 10.10.10.241"));
        QVERIFY(r.transcript.contains("Connect error."));
        QVERIFY(!r.client.FailureText().isEmpty());
        QVERIFY(r.command.IsClosed());
    }

    void login_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("step");      // the step whose reply is scripted
        QTest::addColumn<QStringList>("reply"); // its script
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("seconds");

        QTest::addRow("230") << ""
                             << "" << QStringList{} << true << 0;
        QTest::addRow("230- in one chunk") << "pass-multiline"
                                           << "" << QStringList{} << true << 0;
        QTest::addRow("230- lines as separate writes") << "pass-multiline=split"
                                                       << "" << QStringList{} << true << 0;
        QTest::addRow("230- in several chunks")
            << ""
            << "PASS"
            << QStringList{"0|230-Welcome\r\n", "2000|230-to the scale\r\n",
                           "4000|230 Logged in\r\n"}
            << true << 4;
        QTest::addRow("final line split over chunks")
            << ""
            << "PASS" << QStringList{"0|230-Welcome\r\n23", "1000|0 Logged in\r\n"} << true << 1;
        QTest::addRow("wrong password") << "wrong-password"
                                        << "" << QStringList{} << false << 0;
        QTest::addRow("230- then the scale closes")
            << ""
            << "PASS" << QStringList{"0|230-Welcome\r\n", "3000|<close>"} << false << 3;
        QTest::addRow("silent PASS") << ""
                                     << "PASS" << QStringList{"silence"} << false << 20;
        // A multi-line reply whose final line never comes ends like a silent one.
        QTest::addRow("230- without its final line")
            << ""
            << "PASS" << QStringList{"0|230-Welcome\r\n", "5000|230-still here\r\n"} << false << 20;
        QTest::addRow("user refused")
            << ""
            << "USER" << QStringList{"0|530 No such user\r\n"} << false << 0;
        // The code itself in two pieces: judged once it is whole, not on its first piece.
        QTest::addRow("331 in two pieces")
            << ""
            << "USER" << QStringList{"0|33", "1000|1 Password please\r\n"} << true << 1;
        QTest::addRow("user answered 230 at once")
            << ""
            << "USER" << QStringList{"0|230 Welcome\r\n"} << false << 0;
    }
    void login() {
        QFETCH(QString, fault);
        QFETCH(QString, step);
        QFETCH(QStringList, reply);
        QFETCH(bool, result);
        QFETCH(int, seconds);
        Rig r;
        if (!fault.isEmpty())
            r.scale.Commit(fault);
        if (!step.isEmpty())
            r.scale.replies[step] = Script(reply);
        QVERIFY(r.Connect());
        const qint64 from = r.Seconds();
        const bool user = r.client.SendUser(false, "nqj");
        const bool loggedIn = user && r.client.SendPassword(false, "quietmoss");
        QCOMPARE(loggedIn, result);
        QVERIFY2(qAbs(r.Seconds() - from - seconds) <= 1, qPrintable(QString::number(r.Seconds())));
        // A refused login sends nothing after the step that failed.
        const QStringList expected = step == "USER" && !result
                                         ? QStringList{"USER nqj"}
                                         : QStringList{"USER nqj", "PASS quietmoss"};
        QCOMPARE(r.scale.commands, expected);
        if (fault == "wrong-password" ||
            (!result && !reply.isEmpty() && reply.first().contains("530")))
            QVERIFY2(r.client.FailureText().startsWith("530"), qPrintable(r.client.FailureText()));
    }

    // A server that floods one reply, or never ends a line, is given up on at once with the
    // cause, not waited on while it grows.
    void replyPastItsBound_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("text");
        QTest::addRow("welcome: an endless busy line") << "welcome"
                                                       << "120 " + QString(9000, 'x');
        QTest::addRow("USER: blank lines") << "USER" << QStringLiteral("\r\n").repeated(150);
        QTest::addRow("PASS: 230- lines without end")
            << "PASS"
            << "230-Welcome\r\n" + QStringLiteral("230-more\r\n").repeated(150);
    }
    void replyPastItsBound() {
        QFETCH(QString, step);
        QFETCH(QString, text);
        Rig r;
        r.scale.replies[step] = {{0, text}};
        QVERIFY(!r.Login());
        QCOMPARE(r.client.FailureText(), FtpLines::Failure::TooLong);
        QVERIFY2(r.Seconds() <= 1, qPrintable(QString::number(r.Seconds())));
    }

    void transcriptMasksThePassword() {
        Rig r;
        QVERIFY(r.Login());
        QVERIFY(r.transcript.contains("USER nqj"));
        QVERIFY(r.transcript.contains("PASS ********"));
        QVERIFY(!r.transcript.join('\n').contains("quietmoss"));
        QVERIFY(r.transcript.contains("230 Logged in"));
        QVERIFY(r.transcript.contains("FTP connected."));
    }

    void port_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("line");
        QTest::addRow("10.10.10.5:1234") << "10.10.10.5" << 1234 << "PORT 10,10,10,5,4,210";
        QTest::addRow("below 256") << "10.10.10.5" << 200 << "PORT 10,10,10,5,0,200";
        QTest::addRow("highest port") << "10.10.10.240" << 65535 << "PORT 10,10,10,240,255,255";
        QTest::addRow("loopback") << "127.0.0.1" << 40000 << "PORT 127,0,0,1,156,64";
    }
    void port() {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, line);
        Rig r;
        r.command.localAddress = address;
        r.data.listenPort = port;
        QVERIFY(r.Login());
        QVERIFY(r.client.SendPort());
        QCOMPARE(r.scale.commands.last(), line);
        QCOMPARE(r.data.GetState(), SimTcpSocket::State::Listening);
    }

    void store_data() {
        QTest::addColumn<QString>("connectBack");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("storReply"); // scripts in place of the scale's replies
        QTest::addColumn<QStringList>("endReply");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("seconds"); // from the start of StoreBuffer

        const QStringList own; // the scale's own reply, faults included
        QTest::addRow("150, then the data connection") << "STOR"
                                                       << "" << own << own << true << 0;
        QTest::addRow("data connection at PORT, STOR answered 125")
            << "PORT"
            << "stor-125" << own << own << true << 0;
        QTest::addRow("125 after the data, 226 within the window")
            << "STOR"
            << "" << own << QStringList{"2000|125 Still writing\r\n", "8000|226 Done\r\n"} << true
            << 8;
        QTest::addRow("125 after the data, then 226") << "STOR"
                                                      << "late-125" << own << own << true << 0;
        QTest::addRow("125 and 226 in one chunk")
            << "STOR"
            << "" << own << QStringList{"0|125 Writing\r\n226 Done\r\n"} << true << 0;
        QTest::addRow("226 too late")
            << "STOR"
            << "" << own << QStringList{"11000|226 Done\r\n"} << false << 10;
        QTest::addRow("125 does not restart the window")
            << "STOR"
            << "" << own << QStringList{"6000|125 Writing\r\n", "11000|226 Done\r\n"} << false
            << 10;
        QTest::addRow("no 226") << "STOR"
                                << "no-226" << own << own << false << 10;
        QTest::addRow("451 instead of 226")
            << "STOR"
            << "" << own << QStringList{"0|451 Disk full\r\n"} << false << 0;
        QTest::addRow("STOR refused") << "STOR"
                                      << "stor-refused" << own << own << false << 0;
        QTest::addRow("silent STOR") << "never"
                                     << "" << QStringList{"silence"} << own << false << 20;
        QTest::addRow("425 instead of the data connection")
            << "never"
            << ""
            << QStringList{"0|150 Opening data connection\r\n",
                           "3000|425 Can't open data connection\r\n"}
            << own << false << 3;
        QTest::addRow("data connection closed early")
            << "STOR"
            << "data-close-early" << own << own << false << 0;
    }
    void store() {
        QFETCH(QString, connectBack);
        QFETCH(QString, fault);
        QFETCH(QStringList, storReply);
        QFETCH(QStringList, endReply);
        QFETCH(bool, result);
        QFETCH(int, seconds);
        Rig r;
        r.scale.connectBack = connectBack;
        if (!fault.isEmpty())
            r.scale.Commit(fault);
        if (!storReply.isEmpty())
            r.scale.replies["STOR"] = Script(storReply);
        if (!endReply.isEmpty())
            r.scale.replies["end"] = Script(endReply);
        r.data.msPerPiece = 100; // 640 KiB in a second
        const QByteArray image = Image(0xA0000);
        QVERIFY(r.Login());
        const qint64 from = r.loop.ElapsedMs();
        QCOMPARE(r.client.StoreBuffer("<tx300>main/program3.hex", image), result);
        // The time the data takes (a second) plus the script's.
        const qint64 took = (r.loop.ElapsedMs() - from) / 1000;
        QVERIFY2(took >= seconds && took <= seconds + 2, qPrintable(QString::number(took)));
        const QStringList expected{"USER nqj", "PASS quietmoss", "TYPE I", "PORT 10,10,10,5,16,225",
                                   "STOR <tx300>main/program3.hex"};
        QCOMPARE(r.scale.commands, expected);
        if (result) {
            QCOMPARE(r.scale.stored.size(), image.size());
            QVERIFY(r.scale.stored == image);
            QCOMPARE(r.progress, image.size());
        }
        if (fault == "stor-refused")
            QCOMPARE(r.data.connectionRequests, 0);
        if (!result)
            QVERIFY(!r.client.FailureText().isEmpty());
    }

    // Every end of a file but the scale's "226" resets the data connection, so a scale that takes
    // a normal close for the end of a file keeps nothing; the normal end closes it in order.
    void abandonedFileIsReset_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<qint64>("atMs"); // after the login; the file takes a second
        QTest::addColumn<bool>("result"); // StoreBuffer's
        QTest::addColumn<bool>("ended");  // the data connection's close in order came first
        QTest::addColumn<bool>("reset");  // then the client asked for a reset
        QTest::addRow("Cancel while the data flows")
            << "cancel" << qint64(500) << false << false << true;
        QTest::addRow("the scale closes the command connection")
            << "peer close" << qint64(500) << false << false << true;
        QTest::addRow("the command connection fails")
            << "error" << qint64(500) << false << false << true;
        QTest::addRow("426 while the data flows") << "426" << qint64(500) << false << false << true;
        // On a real socket the reset still withdraws a tail the system holds (tst_qt_platform).
        QTest::addRow("Cancel while awaiting 226")
            << "cancel" << qint64(3000) << false << true << true;
        QTest::addRow("no 226") << "" << qint64(0) << false << true << true;
        QTest::addRow("226") << "226" << qint64(0) << true << true << false;
    }
    void abandonedFileIsReset() {
        QFETCH(QString, end);
        QFETCH(qint64, atMs);
        QFETCH(bool, result);
        QFETCH(bool, ended);
        QFETCH(bool, reset);
        Rig r;
        r.data.msPerPiece = 100;
        r.scale.replies["end"] =
            Script(end == "226" ? QStringList{"0|226 Done\r\n"} : QStringList{"silence"});
        QVERIFY(r.Login());
        r.loop.At(atMs, [&] {
            if (end == "cancel")
                r.client.Abort();
            else if (end == "peer close")
                r.command.PeerCloses();
            else if (end == "error")
                r.command.Fails("Connection reset by peer");
            else if (end == "426")
                r.command.PeerSends("426 Connection closed; transfer aborted.\r\n");
        });
        QCOMPARE(r.client.StoreBuffer("tx300font_0A0000.bin", Image(0xA0000)), result);
        QCOMPARE(!r.scale.stored.isEmpty(), ended);
        QCOMPARE(r.scale.resets, ended ? 0 : 1);
        QCOMPARE(r.data.aborts > 0, reset);
        QVERIFY(r.data.IsClosed());
    }

    void everyFileGetsItsOwnTypeAndPort() {
        Rig r;
        QVERIFY(r.Login());
        QVERIFY(r.client.StoreBuffer("a.bin", Image(300)));
        QVERIFY(r.client.StoreBuffer("b.bin", Image(0)));
        QCOMPARE(r.data.listens, 2);
        QCOMPARE(r.scale.commands.mid(2),
                 (QStringList{"TYPE I", "PORT 10,10,10,5,16,225", "STOR a.bin", "TYPE I",
                              "PORT 10,10,10,5,16,225", "STOR b.bin"}));
        QCOMPARE(r.scale.stored.size(), 0);
    }

    void quit_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("reply"); // a script in place of the scale's reply
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("seconds");
        QTest::addRow("221") << "" << QStringList{"0|221 Bye\r\n", "0|<close>"} << true << 0;
        QTest::addRow("500") << "no-221" << QStringList{} << false << 0;
        QTest::addRow("silent") << "quit-silent" << QStringList{} << false << 10;
    }
    void quit() {
        QFETCH(QString, fault);
        QFETCH(QStringList, reply);
        QFETCH(bool, result);
        QFETCH(int, seconds);
        Rig r;
        if (!fault.isEmpty())
            r.scale.Commit(fault);
        if (!reply.isEmpty())
            r.scale.replies["QUIT"] = Script(reply);
        QVERIFY(r.Login());
        const qint64 from = r.Seconds();
        QCOMPARE(r.client.SendQuit(), result);
        QVERIFY(qAbs(r.Seconds() - from - seconds) <= 1);
        // Only a "221" ends the command connection on our side.
        QCOMPARE(r.command.IsClosed(), result);
        QCOMPARE(r.scale.commands.last(), QStringLiteral("QUIT"));
    }

    // The waits without a limit of their own (and the long ones) end when Cancel closes the
    // sockets or the scale drops the connection, instead of waiting for ever.
    void unlimitedWaitsEnd_data() {
        QTest::addColumn<QString>("stuck");
        QTest::addColumn<QString>("end");
        for (const char* end : {"cancel", "peer close", "error"}) {
            QTest::addRow("after 230-, %s", end) << "230-" << end;
            QTest::addRow("no data connection, %s", end) << "data connection" << end;
            QTest::addRow("data never sent, %s", end) << "data sent" << end;
        }
        QTest::addRow("connection attempt, cancel") << "connect"
                                                    << "cancel";
    }
    void unlimitedWaitsEnd() {
        QFETCH(QString, stuck);
        QFETCH(QString, end);
        Rig r;
        r.scale.replies["PASS"] = Script({"0|230-Welcome\r\n"});
        r.scale.connectBack = "never";
        if (stuck == "data sent") {
            r.scale.connectBack = "STOR";
            r.data.holdSends = true;
        }
        if (stuck == "connect")
            r.scale.dropsConnect = true;
        // The "230 " wait has a limit of its own; the end comes before it.
        const qint64 at = stuck == "connect" || stuck == "230-" ? 5000 : 100'000;
        if (end == "cancel")
            r.CancelAt(at);
        else if (end == "peer close")
            r.loop.At(at, [&] { r.command.PeerCloses(); });
        else
            r.loop.At(at, [&] { r.command.Fails("Connection reset by peer"); });

        bool result = r.Connect();
        if (result && stuck != "230-")
            r.scale.replies["PASS"] = Script({"0|230 Logged in\r\n"});
        result =
            result && r.client.SendUser(false, "nqj") && r.client.SendPassword(false, "quietmoss");
        if (result)
            result = r.client.StoreBuffer("tx300.hex", Image(1000));
        QVERIFY(!result);
        QCOMPARE(r.loop.ElapsedMs() / 1000, at / 1000);
    }

    // A stranger that read the port off the PORT line connects first, whenever the scale
    // connects back: it is refused and noted, the scale gets the file, and the port listens only
    // where the scale reaches this machine.
    void thirdHostIsRefused_data() {
        QTest::addColumn<QString>("connectBack");
        QTest::addRow("scale connects at STOR") << "STOR";
        QTest::addRow("scale connects at PORT") << "PORT";
    }
    void thirdHostIsRefused() {
        QFETCH(QString, connectBack);
        Rig r;
        r.command.localAddress = "10.10.10.9";
        r.scale.connectBack = connectBack;
        r.scale.Commit("third-host=10.10.10.77");
        const QByteArray image = Image(300'000);
        QVERIFY(r.Login());
        QVERIFY(r.client.StoreBuffer("tx300.hex", image));
        QVERIFY(r.scale.stored == image);
        QCOMPARE(r.data.refusedFrom, QStringList{"10.10.10.77"});
        QCOMPARE(r.data.listenAddress, QStringLiteral("10.10.10.9"));
        QVERIFY(r.transcript.contains("data connection from 10.10.10.77 refused: not the scale"));
    }

    // The confirmation window opens when the system holds nothing more for the scale, or the
    // scale closed the data connection, whichever comes first; a queue that stops shrinking
    // opens it after the same 10 s.
    void confirmWindowWaitsForTheQueue_data() {
        QTest::addColumn<QStringList>("queue"); // "ms|bytes" from the file's end
        QTest::addColumn<int>("peerCloseMs");   // -1: the scale never closes the data
        QTest::addColumn<QStringList>("endReply");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("seconds"); // from the file's end

        QStringList drains; // 200,000 bytes at 10,000 a second
        for (int s = 0; s <= 20; ++s)
            drains << QStringLiteral("%1|%2").arg(s * 1000).arg(200'000 - s * 10'000);
        QTest::addRow("drains slowly, 226 after it")
            << drains << -1 << QStringList{"21000|226 Done\r\n"} << true << 21;
        QTest::addRow("226 while the queue still drains")
            << drains << -1 << QStringList{"4000|226 Done\r\n"} << true << 4;
        QTest::addRow("drained, no 226 within 10 s")
            << drains << -1 << QStringList{"31000|226 Done\r\n"} << false << 30;
        QTest::addRow("empty at once: the window as before")
            << QStringList{"0|0"} << -1 << QStringList{"11000|226 Done\r\n"} << false << 10;
        QTest::addRow("stalls: opens after 10 s without progress")
            << QStringList{"0|200000", "5000|50000"} << -1 << QStringList{"silence"} << false << 25;
        QTest::addRow("the scale closes the data first")
            << QStringList{"0|200000"} << 3000 << QStringList{"12000|226 Done\r\n"} << true << 12;
        QTest::addRow("the scale closes the data first, 226 late")
            << QStringList{"0|200000"} << 3000 << QStringList{"14000|226 Done\r\n"} << false << 13;
    }
    void confirmWindowWaitsForTheQueue() {
        QFETCH(QStringList, queue);
        QFETCH(int, peerCloseMs);
        QFETCH(QStringList, endReply);
        QFETCH(bool, result);
        QFETCH(int, seconds);
        Rig r;
        r.scale.replies["end"] = Script(endReply);
        qint64 endMs = -1;
        const auto ended = r.data.onLocalClose;
        r.data.onLocalClose = [&] {
            endMs = r.loop.ElapsedMs();
            for (const QString& step : queue) {
                const qint64 at = step.section(u'|', 0, 0).toLongLong();
                const qint64 bytes = step.section(u'|', 1).toLongLong();
                if (at == 0)
                    r.data.unsentBytes = bytes;
                else
                    r.loop.At(at, [&r, bytes] { r.data.unsentBytes = bytes; });
            }
            if (peerCloseMs >= 0)
                r.data.PeerCloses(peerCloseMs);
            ended();
        };
        QVERIFY(r.Login());
        const QByteArray image = Image(100'000);
        QCOMPARE(r.client.StoreBuffer("tx300.hex", image), result);
        QVERIFY(endMs >= 0);
        const qint64 took = (r.loop.ElapsedMs() - endMs) / 1000;
        // Windows count whole seconds of the clock.
        QVERIFY2(took >= seconds - 1 && took <= seconds + 1, qPrintable(QString::number(took)));
        QVERIFY(r.scale.stored == image);
        QCOMPARE(r.data.GetState(), SimTcpSocket::State::Closed);
        if (!result)
            QVERIFY(r.client.FailureText().startsWith("no \"226\" within 10 s"));
    }
};

QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftp_client.moc"
