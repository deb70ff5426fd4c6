// The special mode's batch against ten scripted scales in simulated time: the dialogue of every
// slot, the files and their order, the idle and retry times, a failing scale among healthy ones,
// the slot row's times, and a loop that blocks instead of spinning.
#include "FakeFtpScale.h"
#include "SlotRecorder.h"
#include "core/ScaleAddresses.h"
#include "net/FtpLines.h"
#include "net/SpecialBatch.h"

#include <QtTest>

namespace {

/// Counts how often the batch hands control to the loop, to show it blocks rather than spins.
class CountingLoop : public EventLoop {
public:
    explicit CountingLoop(SimLoop& sim) : m_sim(sim) {}
    void Yield() override {
        ++yields;
        m_sim.Yield();
    }
    void WaitForEvents(int timeoutMs) override {
        ++waits;
        m_sim.WaitForEvents(timeoutMs);
    }
    std::unique_ptr<Timer> CreateTimer(int intervalMs) override {
        return m_sim.CreateTimer(intervalMs);
    }
    int yields = 0;
    int waits = 0;

private:
    SimLoop& m_sim;
};

struct Rig {
    SimLoop loop;
    CountingLoop counting{loop};
    SlotRecorder report{[this] { return loop.ElapsedMs(); }};
    std::vector<SimTcpSocket*> sockets;
    SpecialBatch batch{loop,
                       counting,
                       [this] {
                           auto s = std::make_unique<SimTcpSocket>(loop);
                           s->listenPort = 5000 + int(sockets.size());
                           sockets.push_back(s.get());
                           return s;
                       },
                       ScaleAddresses().BatchHosts,
                       1021,
                       report};
    std::vector<std::unique_ptr<FakeFtpScale>> scales;
    std::array<QList<QByteArray>, 11> files; ///< every file each scale received, in order
    QStringList transcript;

    Rig() {
        loop.SetGuard(600 * 1000);
        for (int i = 0; i < SpecialBatch::kSlots; ++i) {
            SimTcpSocket& data = *sockets[2 * i + 1];
            scales.push_back(std::make_unique<FakeFtpScale>(loop, *sockets[2 * i], data));
            auto original = data.onLocalClose;
            data.onLocalClose = [this, i, &data, original] {
                if (!data.written.isEmpty())
                    files[i + 1] << data.written;
                original();
            };
        }
        batch.Transcript = [this](int slot, const QString& line) {
            transcript << QStringLiteral("%1 %2").arg(slot).arg(line);
        };
    }
    ~Rig() {
        // The batch closes its sockets as it goes; the scales playing their peers go first.
        for (SimTcpSocket* s : sockets) {
            s->onConnect = nullptr;
            s->onSent = nullptr;
            s->onLocalClose = nullptr;
            s->onLocalReset = nullptr;
        }
    }
    SimTcpSocket& Cmd(int slot) { return *sockets[2 * (slot - 1)]; }
    SimTcpSocket& Data(int slot) { return *sockets[2 * (slot - 1) + 1]; }
    FakeFtpScale& Scale(int slot) { return *scales[slot - 1]; }

    /// Runs the batch until `enough` holds after a round ends, or `limitMs` of simulated time.
    void RunUntil(const std::function<bool()>& enough, const BatchFiles& files,
                  qint64 limitMs = 300 * 1000) {
        report.onRound = [&] {
            if (enough())
                batch.RequestStop();
        };
        loop.At(limitMs, [this] { batch.RequestStop(); });
        batch.Run(files);
        report.onRound = nullptr;
    }
    bool AllOk(int rounds, const QList<int>& except = {}) const {
        for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot)
            if (!except.contains(slot) && report.OkRounds(slot) < rounds)
                return false;
        return true;
    }
};

} // namespace

class TestSpecialBatch : public QObject {
    Q_OBJECT
private slots:
    // Every scale gets main, setting and bitmap, whole and in that order, in two rounds with 8
    // seconds between the logout and the next connection.
    void tenScalesTwoRounds() {
        Rig rig;
        const BatchFiles files = AllThree();
        rig.RunUntil([&] { return rig.AllOk(2); }, files);
        QVERIFY(rig.AllOk(2));

        for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot) {
            const int dataPort = 5000 + 2 * (slot - 1) + 1;
            const QString port =
                QStringLiteral("PORT 10,10,10,5,%1,%2").arg(dataPort / 256).arg(dataPort % 256);
            const QStringList round{"USER nqj",
                                    "PASS quietmoss",
                                    port,
                                    "STOR <tx300>main/program?.hex",
                                    "STOR tx300const_090000.txb",
                                    "STOR tx300font_0A0000.bin",
                                    "QUIT"};
            QCOMPARE(rig.Scale(slot).commands.mid(0, 14), round + round);
            QCOMPARE(rig.Cmd(slot).connects.value(0),
                     QStringLiteral("10.10.10.%1:1021").arg(240 + slot));
            QCOMPARE(rig.files[slot].size() >= 6, true);
            for (int r = 0; r < 2; ++r) {
                QVERIFY(rig.files[slot][3 * r] == files.MainImage);
                QVERIFY(rig.files[slot][3 * r + 1] == files.ConstImage);
                QVERIFY(rig.files[slot][3 * r + 2] == files.BitmapImage);
            }
            // The next round begins 8 whole seconds after the logout, not before.
            const SlotRecorder::Round first = rig.report.rounds[slot].first();
            QVERIFY(first.ok);
            const qint64 next = rig.report.connectsAtMs[slot].value(1);
            QVERIFY2(next - first.atMs >= 7000 && next - first.atMs <= 9000,
                     qPrintable(QString::number(next - first.atMs)));
            // The bar's maximum is the round's total and a finished round fills it.
            QCOMPARE(rig.report.maximum[slot], files.Total());
            QCOMPARE(rig.report.stored[slot].mid(0, 3),
                     (QStringList{"<tx300>main/program?.hex 524288", "tx300const_090000.txb 65536",
                                  "tx300font_0A0000.bin 100000"}));
            QCOMPARE(rig.report.statuses[slot].mid(0, 8),
                     (QStringList{QStringLiteral("Connectting... 10.10.10.%1").arg(240 + slot),
                                  "Connected,wait for welcome massage.", "USER", "PASS", "PORT",
                                  "Downloading file-main.hex", "Downloading file-set.txb",
                                  "Downloading file-font.bin"}));
            QCOMPARE(rig.report.statuses[slot].value(8), QStringLiteral("Download finish."));
        }
        QCOMPARE(files.Total(), 524288 + 65536 + 100000);
        // The password never reaches the session log.
        QVERIFY(!rig.transcript.join(u'\n').contains(QStringLiteral("quietmoss")));
        QVERIFY(rig.transcript.contains(QStringLiteral("3 PASS ********")));
    }

    // Unticked kinds are passed over; the names follow the image number and start texts.
    void chosenKinds_data() {
        QTest::addColumn<QList<bool>>("ticked");
        QTest::addColumn<int>("imageNumber");
        QTest::addColumn<QStringList>("stors");

        QTest::addRow("bitmap only")
            << QList<bool>{false, false, true} << 1 << QStringList{"STOR tx300font_0A0000.bin"};
        QTest::addRow("main image 3 and setting")
            << QList<bool>{true, true, false} << 3
            << QStringList{"STOR <tx300>main/program3.hex", "STOR tx300const_090000.txb"};
        QTest::addRow("main and bitmap")
            << QList<bool>{true, false, true} << 1
            << QStringList{"STOR <tx300>main/program?.hex", "STOR tx300font_0A0000.bin"};
    }
    void chosenKinds() {
        QFETCH(QList<bool>, ticked);
        QFETCH(int, imageNumber);
        QFETCH(QStringList, stors);
        Rig rig;
        BatchFiles files = AllThree();
        files.KindSelected = {ticked[0], ticked[1], ticked[2]};
        files.ImageNumber = imageNumber;
        rig.RunUntil([&] { return rig.AllOk(1); }, files);
        for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot) {
            QStringList seen;
            for (const QString& c : rig.Scale(slot).commands)
                if (c.startsWith(QLatin1String("STOR")) || c == QLatin1String("QUIT"))
                    seen << c;
            QCOMPARE(seen.mid(0, stors.size() + 1), stors + QStringList{"QUIT"});
            QVERIFY(!rig.Scale(slot).commands.join(u' ').contains(QStringLiteral("TYPE")));
            QCOMPARE(rig.report.maximum[slot], files.Total());
            QCOMPARE(rig.report.value[slot], files.Total());
        }
    }

    // A scale that misbehaves fails its own slot alone; the tolerated variants go through.
    void oneScaleScripted_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("verb");       // the step whose reply is scripted
        QTest::addColumn<QStringList>("script"); // "delayMs|text"; "<close>" closes
        QTest::addColumn<bool>("ok");

        const QStringList own;
        QTest::addRow("welcome 421") << "welcome-421"
                                     << "" << own << false;
        QTest::addRow("welcome 120 then 220") << "welcome-120=3"
                                              << "" << own << true;
        QTest::addRow("welcome 120 then 421")
            << ""
            << "welcome" << QStringList{"0|120 Busy\r\n", "1000|421 Going away\r\n"} << false;
        // A code in two pieces is judged once it is whole, not on its first piece.
        QTest::addRow("331 in two pieces")
            << ""
            << "USER" << QStringList{"0|33", "800|1 Password please\r\n"} << true;
        QTest::addRow("USER refused") << ""
                                      << "USER" << QStringList{"0|530 No\r\n"} << false;
        QTest::addRow("PASS refused") << "wrong-password"
                                      << "" << own << false;
        QTest::addRow("230- then 230 later")
            << ""
            << "PASS" << QStringList{"0|230-Welcome\r\n", "2000|230 Logged in\r\n"} << true;
        QTest::addRow("230- and 230 in one chunk") << "pass-multiline"
                                                   << "" << own << true;
        QTest::addRow("230- lines as separate writes") << "pass-multiline=split"
                                                       << "" << own << true;
        QTest::addRow("PORT refused") << ""
                                      << "PORT" << QStringList{"0|501 Bad\r\n"} << false;
        QTest::addRow("STOR refused") << "stor-refused"
                                      << "" << own << false;
        QTest::addRow("125 before 226")
            << ""
            << "end" << QStringList{"0|125 Still writing\r\n", "500|226 Done\r\n"} << true;
        QTest::addRow("125 then 226 as the simulator sends them") << "late-125"
                                                                  << "" << own << true;
        QTest::addRow("125 and 226 in one chunk")
            << ""
            << "end" << QStringList{"0|125 Still\r\n226 Done\r\n"} << true;
        QTest::addRow("226 after 125, split")
            << ""
            << "end" << QStringList{"0|125 Still\r\n2", "700|26 Done\r\n"} << true;
        QTest::addRow("transfer aborted") << ""
                                          << "end" << QStringList{"0|426 Aborted\r\n"} << false;
        QTest::addRow("QUIT refused") << "no-221"
                                      << "" << own << false;
        // A scale that drops the connection is not waited for until Stop.
        QTest::addRow("closed during login") << ""
                                             << "USER" << QStringList{"0|<close>"} << false;
    }
    void oneScaleScripted() {
        QFETCH(QString, fault);
        QFETCH(QString, verb);
        QFETCH(QStringList, script);
        QFETCH(bool, ok);
        Rig rig;
        if (!fault.isEmpty())
            rig.Scale(5).Commit(fault);
        if (!verb.isEmpty()) {
            ReplyScript replies;
            for (const QString& e : script)
                replies << ScriptedReply{e.section(u'|', 0, 0).toLongLong(), e.section(u'|', 1)};
            rig.Scale(5).replies[verb] = replies;
        }
        rig.RunUntil(
            [&] {
                return rig.AllOk(2, {5}) &&
                       (ok ? rig.report.OkRounds(5) >= 2 : !rig.report.rounds[5].isEmpty());
            },
            AllThree());
        QVERIFY(rig.AllOk(2, {5}));
        if (ok) {
            QVERIFY(rig.report.OkRounds(5) >= 2);
            QCOMPARE(rig.files[5].value(2), AllThree().BitmapImage);
        } else {
            QCOMPARE(rig.report.rounds[5].size(), 1);
            QVERIFY(!rig.report.rounds[5].first().ok);
            QCOMPARE(rig.batch.SlotState(5), SlotStates::Failed);
            QVERIFY(rig.report.connectsAtMs[5].size() == 1); // stays failed until Stop
        }
    }

    // A scale that floods its login reply fails its slot with the cause; the others go on.
    void floodedReplyFailsTheSlot_data() {
        QTest::addColumn<QString>("text");
        QTest::addRow("230- lines without end")
            << "230-Welcome\r\n" + QStringLiteral("230-more\r\n").repeated(150);
        QTest::addRow("an endless line") << "230-Welcome\r\n230-" + QString(9000, 'x');
    }
    void floodedReplyFailsTheSlot() {
        QFETCH(QString, text);
        Rig rig;
        rig.Scale(5).replies["PASS"] = {{0, text}};
        rig.RunUntil([&] { return rig.AllOk(2, {5}) && !rig.report.rounds[5].isEmpty(); },
                     AllThree());
        QVERIFY(rig.AllOk(2, {5}));
        QCOMPARE(rig.report.rounds[5].size(), 1);
        QCOMPARE(rig.report.rounds[5].first().why, FtpLines::Failure::TooLong);
        QCOMPARE(rig.batch.SlotState(5), SlotStates::Failed);
        QVERIFY(rig.transcript.filter(QRegularExpression("^5 ")).size() < 150);
    }

    // Stop and a slot's failure while a file flows reset its data connection: a scale that takes
    // a normal close for the end of a file keeps nothing.
    void abandonedFileIsReset_data() {
        QTest::addColumn<QString>("end");
        QTest::addRow("Stop") << "stop";
        QTest::addRow("the scale closes the command connection") << "peer close";
        QTest::addRow("426 while the data flows") << "426";
    }
    void abandonedFileIsReset() {
        QFETCH(QString, end);
        Rig rig;
        BatchFiles files;
        files.KindSelected = {false, false, true};
        files.BitmapImage = Pattern(10 * 65536, 4);
        files.BitmapStartText = QStringLiteral("0A0000");
        files.BitmapLabel = QStringLiteral("big.bin");
        rig.Data(5).msPerPiece = 1000; // ten seconds for the file
        rig.loop.At(3000, [&] {
            if (end == "stop") {
                rig.batch.CloseAll(); // as the window's Stop
                rig.batch.RequestStop();
            } else if (end == "peer close") {
                rig.Cmd(5).PeerCloses();
            } else {
                rig.Cmd(5).PeerSends("426 Connection closed; transfer aborted.\r\n");
            }
        });
        rig.RunUntil([&] { return !rig.report.rounds[5].isEmpty(); }, files, 30 * 1000);
        QVERIFY(rig.files[5].isEmpty());
        QCOMPARE(rig.Scale(5).resets, 1);
        QVERIFY(rig.Data(5).IsClosed());
        QCOMPARE(rig.files[4].size(), 1); // a slot whose file had gone ended it in order
        QCOMPARE(rig.Scale(4).resets, 0);
    }

    // Two lines of a "230-" reply: the data socket is listened on afresh and that port announced.
    void multiLineLoginAnnouncesFreshPort() {
        Rig rig;
        rig.Scale(2).replies["PASS"] = {{0, "230-Hello\r\n"}, {1000, "230 In\r\n"}};
        rig.loop.At(500, [&] { rig.Data(2).listenPort = 6001; });
        rig.RunUntil([&] { return rig.AllOk(1); }, AllThree());
        QVERIFY(rig.Scale(2).commands.contains(QStringLiteral("PORT 10,10,10,5,23,113")));
        QCOMPARE(rig.Data(2).listens, 1 + 1 + 3); // Start, the fresh listen, after each file
    }

    // The port kept from Start may be taken on the address a login comes in on (another
    // connection's number there): the slot listens on a fresh one and announces that.
    void takenPortAtLoginGetsAFreshOne() {
        Rig rig;
        rig.loop.At(1, [&] {
            rig.Data(3).taken = {rig.Cmd(3).LocalAddress() + ':' +
                                 QString::number(rig.Data(3).LocalPort())};
            rig.Data(3).listenPort = 6001;
        });
        rig.RunUntil([&] { return rig.AllOk(1); }, AllThree());
        QVERIFY(rig.AllOk(1));
        QVERIFY2(rig.Scale(3).commands.contains(QStringLiteral("PORT 10,10,10,5,23,113")),
                 qPrintable(rig.Scale(3).commands.join(" / ")));
        QCOMPARE(rig.files[3].size(), 3);
    }

    // A scale that connects back as soon as PORT is answered, before its "150".
    void earlyDataConnection() {
        Rig rig;
        BatchFiles files = AllThree();
        files.KindSelected = {false, false, true};
        for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot)
            rig.Scale(slot).connectBack = QStringLiteral("PORT");
        rig.RunUntil([&] { return rig.AllOk(2); }, files);
        QVERIFY(rig.AllOk(2));
        for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot)
            QCOMPARE(rig.files[slot].value(1), files.BitmapImage);
    }

    // No scale on the network: every slot tries every 8 seconds, none becomes active, and the
    // loop blocks between tries instead of spinning.
    void noScaleRetriesEveryEightSeconds() {
        Rig rig;
        for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot)
            rig.Scale(slot).dropsConnect = true;
        rig.RunUntil([] { return false; }, AllThree(), 60 * 1000);
        for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot) {
            const QList<qint64> at = rig.report.connectsAtMs[slot];
            QVERIFY2(at.size() >= 7 && at.size() <= 8, qPrintable(QString::number(at.size())));
            for (int k = 1; k < at.size(); ++k)
                QVERIFY2(at[k] - at[k - 1] >= 7000 && at[k] - at[k - 1] <= 9000,
                         qPrintable(QString::number(at[k] - at[k - 1])));
            QCOMPARE(rig.report.statuses[slot].last(),
                     QStringLiteral("Connectting... 10.10.10.%1").arg(240 + slot));
            QVERIFY(!rig.report.rounds[slot].first().ok);
        }
        QVERIFY(!rig.batch.AnyActive());
        // A spinning loop would pass thousands of times a simulated second.
        QVERIFY2(rig.counting.yields < 2000, qPrintable(QString::number(rig.counting.yields)));
        rig.batch.CloseAll();
        for (SimTcpSocket* s : rig.sockets)
            QVERIFY(s->IsClosed());
    }

    // A refused connection is tried again like a silent one.
    void refusedConnectionRetries() {
        Rig rig;
        rig.Scale(7).Commit(QStringLiteral("refuse"));
        rig.RunUntil([&] { return rig.report.connectsAtMs[7].size() >= 3; }, AllThree());
        QVERIFY(rig.report.connectsAtMs[7].size() >= 3);
        QVERIFY(rig.report.rounds[7].first().why.contains(QStringLiteral("refused")));
        QVERIFY(rig.AllOk(1, {7}));
    }

    // The soak's periodic faults: a scale refusing every third connection is tried again and
    // serves the rounds between; one dropping both connections mid-file in its second session
    // fails its slot until Stop. The others go on.
    void periodicFaults() {
        Rig rig;
        rig.Scale(3).Commit(QStringLiteral("refuse-every=3"));
        rig.Scale(7).Commit(QStringLiteral("drop-every=2"));
        rig.RunUntil(
            [&] {
                return rig.AllOk(4, {3, 7}) && rig.report.rounds[3].size() >= 6;
            },
            AllThree());
        const auto results = [&](int slot) {
            QList<bool> ok;
            for (const SlotRecorder::Round& r : rig.report.rounds[slot])
                ok << r.ok;
            return ok;
        };
        QCOMPARE(results(3).mid(0, 6), (QList<bool>{true, true, false, true, true, false}));
        QVERIFY(rig.report.rounds[3][2].why.contains(QStringLiteral("refused")));
        QCOMPARE(results(7), (QList<bool>{true, false}));
        QCOMPARE(rig.batch.SlotState(7), SlotStates::Failed);
        QVERIFY(rig.AllOk(4, {3, 7}));
    }

    // While a file goes out slowly, the row shows used time, remaining time and speed.
    void slotRowWhileSending() {
        Rig rig;
        BatchFiles files;
        files.KindSelected = {false, false, true};
        files.BitmapImage = Pattern(10 * 65536, 4);
        files.BitmapStartText = QStringLiteral("0A0000");
        files.BitmapLabel = QStringLiteral("big.bin");
        rig.Data(4).msPerPiece = 1000; // 64 KiB a second
        QStringList seen;
        qint64 valueAt5 = -1;
        rig.loop.At(5500, [&] {
            seen = rig.report.times[4];
            valueAt5 = rig.report.value[4];
        });
        rig.RunUntil([&] { return rig.report.OkRounds(4) >= 1; }, files);
        QCOMPARE(seen.size(), 3);
        // PORT went out at about 0 s; at 5 s some 4 to 5 pieces are out.
        QCOMPARE(seen[0], QStringLiteral("00:00:05"));
        QVERIFY2(valueAt5 >= 4 * 65536 && valueAt5 <= 5 * 65536,
                 qPrintable(QString::number(valueAt5)));
        const qint64 speed = seen[2].toLongLong();
        QCOMPARE(speed, valueAt5 / 5);
        const qint64 remain = 5 * (files.Total() - valueAt5) / (valueAt5 + 1);
        QCOMPARE(seen[1], FormatHms(remain));
    }

    // A stranger connects to a slot's data port before every connection of the scale's own: it
    // is refused and noted each time, and the scale gets every file whole, round after round.
    void thirdHostIsRefused() {
        Rig rig;
        const BatchFiles files = AllThree();
        rig.Scale(3).Commit(QStringLiteral("third-host=10.10.10.77"));
        rig.RunUntil([&] { return rig.AllOk(2); }, files);
        QVERIFY(rig.AllOk(2));
        const QList<QByteArray> round{files.MainImage, files.ConstImage, files.BitmapImage};
        QCOMPARE(rig.files[3].mid(0, 6), round + round);
        QCOMPARE(rig.Data(3).refusedFrom.size(), rig.files[3].size());
        QCOMPARE(rig.Data(3).refusedFrom.first(), QStringLiteral("10.10.10.77"));
        QCOMPARE(rig.Data(3).listenAddress, QStringLiteral("10.10.10.5"));
        QCOMPARE(rig.transcript.filter("refused: not the scale").size(), rig.files[3].size());
        QVERIFY(rig.transcript.contains(
            QStringLiteral("3 data connection from 10.10.10.77 refused: not the scale")));
        QVERIFY(rig.Data(1).refusedFrom.isEmpty());
    }

    // The listener stays open between rounds: a data connection made while the slot is idle
    // (the scale's own, late) is not the one the next round's file goes to.
    void connectionBetweenRoundsIsNotCarriedOver() {
        Rig rig;
        const BatchFiles files = AllThree();
        bool sent = false;
        rig.RunUntil(
            [&] {
                if (!sent && rig.report.OkRounds(4) == 1) {
                    sent = true;
                    rig.Data(4).PeerConnects(2000, rig.Cmd(4).PeerAddress());
                }
                return rig.AllOk(2);
            },
            files);
        QVERIFY(sent);
        QVERIFY(rig.AllOk(2));
        const QList<QByteArray> round{files.MainImage, files.ConstImage, files.BitmapImage};
        QCOMPARE(rig.files[4].mid(0, 6), round + round);
    }
};

QTEST_GUILESS_MAIN(TestSpecialBatch)
#include "tst_special_batch.moc"
