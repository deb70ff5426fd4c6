// The special mode end to end: the batch and its window on real sockets against ten simulated FTP
// scales on the loopback addresses 127.0.0.241 to 127.0.0.250.
#include "Fakes.h"
#include "FtpScaleProcess.h"
#include "RefusingPort.h"
#include "SlotRecorder.h"
#include "core/HeadlessHost.h"
#include "net/SpecialBatch.h"
#include "net/forms/SpecialModeWindow.h"
#include "platform/qt/PosixTcpSocket.h"
#include "platform/qt/QtEventLoop.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

const QString kHosts = QStringLiteral("127.0.0.241-250");

QStringList BatchHosts() {
    return FtpScaleProcess::ExpandHosts(kHosts);
}

QString Sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

/// All three kinds, larger than in the simulated-time tests: real sockets carry them.
BatchFiles LargerThree() {
    return AllThree(655360, 300000);
}

/// The batch on the real platform; a bound stops it when the test's condition never comes.
struct Rig {
    QtClock clock;
    QtEventLoop loop;
    SlotRecorder report;
    std::unique_ptr<SpecialBatch> batch;

    Rig(const QStringList& hosts, int port) {
        batch = std::make_unique<SpecialBatch>(
            clock, loop, [] { return std::make_unique<PosixTcpSocket>(); }, hosts, port, report);
    }
    /// Runs until `enough` holds after a round, or `boundMs` passed; true when `enough` held.
    bool RunUntil(const std::function<bool()>& enough, const BatchFiles& files, int boundMs) {
        bool reached = false;
        report.onRound = [&] {
            if (enough()) {
                reached = true;
                batch->RequestStop();
            }
        };
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [this] { batch->RequestStop(); });
        bound.start(boundMs);
        batch->Run(files);
        report.onRound = nullptr;
        batch->CloseAll();
        return reached;
    }
    /// Runs until every slot but `except` (0: none) has `rounds` rounds ok, within `boundMs`.
    bool RunRounds(const BatchFiles& files, int rounds, int boundMs, int except = 0) {
        return RunUntil(
            [&] {
                for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot)
                    if (slot != except && report.OkRounds(slot) < rounds)
                        return false;
                return true;
            },
            files, boundMs);
    }
};

} // namespace

class TestSpecialE2e : public QObject {
    Q_OBJECT
private slots:
    // Every scale stores main, setting and bitmap, byte for byte and in order, logs out, and does
    // it all again after the idle time.
    void tenScalesTwoRounds() {
        FtpScaleProcess sim(kHosts);
        FTP_SCALE_START(sim);
        Rig rig(BatchHosts(), sim.Port());
        const BatchFiles files = LargerThree();
        const bool done = rig.RunRounds(files, 2, 90000);
        QVERIFY2(done, qPrintable(rig.report.LastWhy(1)));
        QVERIFY(sim.Stop());
        const QStringList names{"<tx300>main/program?.hex", "tx300const_090000.txb",
                                "tx300font_0A0000.bin"};
        const QByteArray* images[] = {&files.MainImage, &files.ConstImage, &files.BitmapImage};
        for (const QString& host : BatchHosts()) {
            const QList<FtpScaleProcess::StoredFile> stored = sim.Stored(host);
            QVERIFY2(stored.size() >= 6, qPrintable(host));
            for (int k = 0; k < 6; ++k) {
                QCOMPARE(stored[k].name, names[k % 3]);
                QCOMPARE(stored[k].size, qint64(images[k % 3]->size()));
                QCOMPARE(stored[k].sha256, Sha(*images[k % 3]));
            }
            const QStringList commands = sim.Commands(host);
            QCOMPARE(commands.count(QStringLiteral("QUIT")) >= 2, true);
            QCOMPARE(commands.filter(QStringLiteral("PORT ")).size(),
                     commands.count(QStringLiteral("USER nqj")));
            QVERIFY(commands.filter(QStringLiteral("TYPE")).isEmpty());
            QCOMPARE(commands.value(0), QStringLiteral("USER nqj"));
        }
    }

    // Stop while the files flow, against ten scales whose data connection alone decides (a normal
    // close stores the file): every data connection is reset, no scale keeps a file, however far
    // it had gone. Each scale pauses its reading at the point, so Stop comes there.
    void stopLeavesNothing_data() {
        QTest::addColumn<int>("percent");
        for (int percent : {10, 50, 99})
            QTest::addRow("Stop at %d %%", percent) << percent;
    }
    void stopLeavesNothing() {
        QFETCH(int, percent);
        const int size = 1441792;
        const QString at = QString::number(qint64(size) * percent / 100);
        FtpScaleProcess sim(kHosts, {"data-decides", "small-window", "pause-at=" + at});
        FTP_SCALE_START(sim);
        Rig rig(BatchHosts(), sim.Port());
        BatchFiles files;
        files.KindSelected = {false, false, true};
        files.BitmapImage = Pattern(size, 5);
        files.BitmapStartText = QStringLiteral("0A0000");
        files.BitmapLabel = QStringLiteral("font.bin");
        // As the window's Stop does once the operator said OK.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (sim.Count("paused") < SpecialBatch::kSlots)
                return;
            watch.stop();
            rig.batch->CloseAll();
            rig.batch->RequestStop();
        });
        watch.start(20);
        QVERIFY(!rig.RunUntil([] { return false; }, files, 60000));
        QCOMPARE(sim.Count("paused"), SpecialBatch::kSlots);
        // The scales read on after their pause and find their connections reset.
        QTRY_COMPARE_WITH_TIMEOUT(sim.Count("data-reset"), SpecialBatch::kSlots, 15000);
        for (const QString& host : BatchHosts()) {
            QCOMPARE(sim.Stored(host).size(), 0);
            QVERIFY(!QFile::exists(sim.StoredPath(host, "tx300font_0A0000.bin")));
        }
    }

    // One scale refuses the connection with "421": its slot fails alone, the nine others go on.
    void oneScaleRefusesAlone() {
        FtpScaleProcess sim(kHosts, {QStringLiteral("127.0.0.245:welcome-421")});
        FTP_SCALE_START(sim);
        Rig rig(BatchHosts(), sim.Port());
        BatchFiles files = LargerThree();
        files.KindSelected = {false, false, true};
        const bool done = rig.RunRounds(files, 2, 60000, 5);
        QVERIFY(done);
        QCOMPARE(rig.report.OkRounds(5), 0);
        QCOMPARE(rig.report.FailedRounds(5), 1);
        QCOMPARE(rig.report.Connects(5), 1); // failed until Stop: no retry
        QVERIFY(rig.report.LastWhy(5).startsWith(QStringLiteral("421")));
        QVERIFY(sim.Stop());
        QVERIFY(sim.Stored(QStringLiteral("127.0.0.245")).isEmpty());
        QCOMPARE(sim.Stored(QStringLiteral("127.0.0.246")).size() >= 2, true);
    }

    // Nothing listens: every slot tries again every 8 seconds and none becomes active.
    void noServerRetries() {
        const RefusingPort nobody;
        const int port = nobody.Port();
        QVERIFY(port != 0);
        Rig rig(BatchHosts(), port);
        QElapsedTimer timer;
        timer.start();
        rig.RunUntil(
            [&] {
                for (int slot = 1; slot <= 10; ++slot)
                    if (rig.report.Connects(slot) < 2)
                        return false;
                return true;
            },
            LargerThree(), 30000);
        for (int slot = 1; slot <= 10; ++slot) {
            QCOMPARE(rig.report.Connects(slot), 2);
            QCOMPARE(rig.report.OkRounds(slot), 0);
        }
        QVERIFY(timer.elapsed() >= 7000);
        QVERIFY(!rig.batch->AnyActive());
    }

    // The window on real sockets: Stop with Cancel leaves the batch running, the window refuses
    // to close while slots are active, Stop with OK ends it and closes every connection.
    void windowStopAndClose() {
        FtpScaleProcess sim(kHosts);
        FTP_SCALE_START(sim);
        QtClock clock;
        QtEventLoop loop;
        HeadlessHost host(loop);
        ScriptedDialogs dialogs;
        AppState app;
        ProgrammerBuffer buffer;
        ImageContext ctx{{clock, loop, dialogs}, app, host, buffer, {}, {}};
        ScaleAddresses addresses;
        addresses.BatchHosts = BatchHosts();
        addresses.CommandPort = sim.Port();
        SpecialModeWindow window(
            ctx, [] { return std::make_unique<PosixTcpSocket>(); }, addresses);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("font.bin"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Pattern(200000, 9));
        }
        window.Check(3)->setChecked(true);
        dialogs.openAnswers << path;
        window.OpenButton(3)->click();
        QVERIFY(window.StartButton()->isEnabled());
        window.show();

        bool cancelKept = false, closeRefused = false;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!window.Batch().AnyActive())
                return;
            poll.stop();
            dialogs.answers << MsgAnswer::Cancel;
            window.StartButton()->click();
            cancelKept = window.Batch().Running() && window.Batch().AnyActive() &&
                         window.StartButton()->text() == QLatin1String("Stop");
            closeRefused = !window.close() && window.isVisible();
            dialogs.answers << MsgAnswer::Ok;
            window.StartButton()->click();
        });
        poll.start();
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [&] { window.Batch().RequestStop(); });
        bound.start(30000);
        window.StartButton()->click();
        QVERIFY(cancelKept);
        QVERIFY(closeRefused);
        QCOMPARE(dialogs.Texts(), (QStringList{"Stop sending file?", "Stop sending file?"}));
        QCOMPARE(window.StartButton()->text(), QStringLiteral("Start"));
        QVERIFY(!window.Batch().AnyActive());
        QVERIFY(window.close());
        QVERIFY(sim.Stop());
    }

    // No scale anywhere: the slots keep retrying, none becomes active, and Stop closes everything
    // without asking.
    void windowNoServerStopsWithoutAsking() {
        const RefusingPort nobody;
        const int port = nobody.Port();
        QVERIFY(port != 0);
        QtClock clock;
        QtEventLoop loop;
        HeadlessHost host(loop);
        ScriptedDialogs dialogs;
        AppState app;
        ProgrammerBuffer buffer;
        ImageContext ctx{{clock, loop, dialogs}, app, host, buffer, {}, {}};
        ScaleAddresses addresses;
        addresses.BatchHosts = BatchHosts();
        addresses.CommandPort = port;
        SpecialModeWindow window(
            ctx, [] { return std::make_unique<PosixTcpSocket>(); }, addresses);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("set.txb"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Pattern(65536, 4));
        }
        window.Check(2)->setChecked(true);
        dialogs.openAnswers << path;
        window.OpenButton(2)->click();
        window.show();
        QString status;
        QTimer::singleShot(3000, [&] {
            status = window.Grid()->item(10, 1)->text();
            window.StartButton()->click();
        });
        window.StartButton()->click();
        QCOMPARE(status, QStringLiteral("Connectting... 127.0.0.250"));
        QVERIFY(dialogs.shown.isEmpty());
        QCOMPARE(window.StartButton()->text(), QStringLiteral("Start"));
        QVERIFY(window.close());
    }

    // A stranger at 127.0.0.77 connects to slot 3's data port before every connection of the
    // scale's own, round after round on the port that stays open: it gets nothing, the slot's
    // transcript says so, and the scale stores every file whole.
    void thirdHostIsRefusedInASlot() {
        FtpScaleProcess sim(kHosts, {QStringLiteral("127.0.0.243:third-host=127.0.0.77")});
        FTP_SCALE_START(sim);
        Rig rig(BatchHosts(), sim.Port());
        QStringList slot3;
        rig.batch->Transcript = [&](int slot, const QString& line) {
            if (slot == 3)
                slot3 << line;
        };
        const BatchFiles files = LargerThree();
        const bool done = rig.RunRounds(files, 2, 90000);
        QVERIFY2(done, qPrintable(rig.report.LastWhy(3)));
        QVERIFY(sim.Stop());
        const QByteArray* images[] = {&files.MainImage, &files.ConstImage, &files.BitmapImage};
        const QList<FtpScaleProcess::StoredFile> stored = sim.Stored(QStringLiteral("127.0.0.243"));
        QVERIFY(stored.size() >= 6);
        for (int k = 0; k < 6; ++k)
            QCOMPARE(stored[k].sha256, Sha(*images[k % 3]));
        int strangers = 0;
        for (const QJsonObject& e : sim.EventsNamed("third-host-closed")) {
            ++strangers;
            QCOMPARE(e.value("host").toString(), QStringLiteral("127.0.0.243"));
            QCOMPARE(e.value("received").toInteger(), 0);
            QCOMPARE(e.value("by").toString(), QStringLiteral("client"));
        }
        QVERIFY2(strangers >= 6, qPrintable(QString::number(strangers)));
        QCOMPARE(slot3.filter("data connection from 127.0.0.77 refused: not the scale").size(),
                 strangers);
    }
};

QTEST_MAIN(TestSpecialE2e)
#include "tst_special_e2e.moc"
