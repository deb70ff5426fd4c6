// ProgramOverNetwork in simulated time against a scripted scale: remote names, what the operator
// sees at the end, what is refused before any connection, and Cancel.
#include "FakeFtpScale.h"
#include "FakeHost.h"
#include "Fakes.h"
#include "core/FailureCauses.h"
#include "net/NetworkSession.h"

#include <QtTest>

namespace {

/// The progress dialog as the transfer drives it, keeping a record.
class RecordingReport : public ProgramReport, public TransferProgressView {
public:
    // Records the dialog's title and bar maximum and marks it shown; the tests compare these, for
    // example a maximum of 200001 for a 200000-byte file.
    void ShowProgress(const QString& t, int max) override {
        title = t;
        maximum = max;
        shown = true;
    }
    // Statuses are appended in order, so a test can compare the whole sequence the transfer
    // produced, not just the last one.
    void SetProgressStatus(const QString& text) override { statuses << text; }
    void HideProgress() override { shown = false; }
    void ShowProgramDialog(bool on) override { programDialog = on; }
    // Returns this object itself, so the bar and amount updates from the progress tick land in the
    // same record as the dialog calls.
    TransferProgressView* ProgressView() override { return this; }
    int BarMaximum() const override { return maximum; }
    // bar keeps only the latest value, while bars keeps every value, so a test can prove an
    // intermediate value was shown before the end.
    void SetBarValue(int v) override {
        bar = v;
        bars << v;
    }
    // Used and remaining time are accepted but not recorded; no test here checks them.
    void SetRemain(const QString&) override {}
    void SetUsed(const QString&) override {}
    void SetAmount(const QString& text) override { amount = text; }

    QString title;
    QStringList statuses;
    int maximum = 0, bar = 0;
    QList<int> bars;
    QString amount;
    // programDialog starts true, so it stays true unless the transfer calls
    // ShowProgramDialog(false); refusedBeforeAnyConnection relies on that.
    bool shown = false, programDialog = true;
};

// Wires one NetworkSession to a FakeFtpScale that plays the peer on the session's own command and
// data sockets, all in one SimLoop. The members must stay in this order, because each reference
// below binds to a member constructed above it.
struct Rig {
    SimLoop loop;
    FakeHost host{loop};
    ScriptedDialogs dialogs;
    AppState app;
    QStringList log;
    // The link as the window builds it, on sockets the simulated scale plays on.
    NetworkSession network{{loop, loop, dialogs},
                           [this] { return std::make_unique<SimTcpSocket>(loop); },
                           app,
                           host,
                           [this](const QString&, const QString& text) { log << text; }};
    // These casts hold only because the socket factory passed to network builds SimTcpSocket
    // objects.
    SimTcpSocket& command = static_cast<SimTcpSocket&>(network.CommandSocket());
    SimTcpSocket& data = static_cast<SimTcpSocket&>(network.DataSocket());
    FakeFtpScale scale{loop, command, data};
    NetworkLink& link = network.Link();
    RecordingReport report;
    ProgrammerBuffer buffer;
    ProgramJob job;

    // The default is a 5000-byte .bin file. The path is lower-cased into LoadedPathLower and
    // job.FilePath, which is why the dialog title shows "/data/logo.bin".
    explicit Rig(const QString& path = QStringLiteral("/data/Logo.bin"), int size = 5000) {
        app.TransportType = Transport::ETHERNET;
        app.LoadedPath = path;
        app.LoadedPathLower = path.toLower();
        // A buffer filled with one repeated byte lets the test compare scale.stored with
        // buffer.data byte for byte.
        buffer.data = QByteArray(size, '\x5A');
        buffer.DataLength = size;
        job.DeviceStart = QStringLiteral("0A0000");
        job.FilePath = app.LoadedPathLower;
        // Each tick of timer3 runs TransferProgressTick over the buffer's length, and that moves
        // the report's bar and amount while data flows.
        host.timer3->OnTick = [this] {
            TransferProgressTick(app, buffer.DataLength, loop, &report, *host.timer3);
        };
    }
    // Runs one whole program transfer and reports how it ended as Completed, Failed or Refused.
    TransferEnd Run() { return ProgramOverNetwork(link, report, job, buffer); }
};

} // namespace

class TestProgramOverNetwork : public QObject {
    Q_OBJECT
private slots:
    // The mode, kind and number columns are cast to SendMode, FastImage and the image number, and
    // every row passes "0B1000" as the start text. An empty name means the extension is not one
    // that can be sent.
    void remoteName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        // Image number 1 puts "?" where the digit goes, while 2 and 3 put the digit itself.
        QTest::addRow("Fast boot 1") << "/a/b.hex" << 1 << 1 << 1 << "<tx300>boot/program?.hex";
        QTest::addRow("Fast boot 2") << "/a/b.hex" << 1 << 1 << 2 << "<tx300>boot/program2.hex";
        QTest::addRow("Fast main 512 1") << "/a/m.hex" << 1 << 2 << 1 << "<tx300>main/program?.hex";
        QTest::addRow("Fast main 512 2") << "/a/m.hex" << 1 << 2 << 2 << "<tx300>main/program2.hex";
        QTest::addRow("Fast main 640 3") << "/a/m.hex" << 1 << 3 << 3 << "<tx300>main/program3.hex";
        QTest::addRow("Standard") << "/a/m.hex" << 2 << 3 << 3 << "tx300.hex";
        // For .bin and .txb files, the name embeds the start text and ignores mode, kind and
        // number.
        QTest::addRow("bitmap") << "/a/logo.bin" << 2 << 0 << 0 << "tx300font_0B1000.bin";
        QTest::addRow("setting") << "/a/c.txb" << 1 << 1 << 1 << "tx300const_0B1000.txb";
        QTest::addRow("unknown kind") << "/a/c.dat" << 2 << 0 << 0 << "";
        QTest::addRow("no extension") << "/a/hex" << 2 << 0 << 0 << "";
    }
    void remoteName() {
        QFETCH(QString, path);
        QFETCH(int, mode);
        QFETCH(int, kind);
        QFETCH(int, number);
        QFETCH(QString, name);
        QCOMPARE(RemoteName(path, SendMode(mode), FastImage(kind), number, "0B1000"), name);
    }

    // The job carries what the name needs: what AppState says about a later Load (or says
    // nothing) does not change where this file goes.
    void storesUnderTheJobsName_data() {
        // Same columns as remoteName, but here the name must come out of a real STOR command sent
        // over the link.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::addRow("Fast boot 2") << "/data/b.hex" << 1 << 1 << 2 << "<tx300>boot/program2.hex";
        QTest::addRow("Fast main first")
            << "/data/m.hex" << 1 << 3 << 1 << "<tx300>main/program?.hex";
        QTest::addRow("Standard") << "/data/m.hex" << 2 << 3 << 3 << "tx300.hex";
        // Mode and kind 0 still give a setting name, and its start text comes from the job's
        // DeviceStart set in Rig.
        QTest::addRow("setting") << "/data/c.txb" << 0 << 0 << 0 << "tx300const_0A0000.txb";
    }
    void storesUnderTheJobsName() {
        QFETCH(QString, path);
        QFETCH(int, mode);
        QFETCH(int, kind);
        QFETCH(int, number);
        QFETCH(QString, name);
        // AppState and the buffer are set to contradict the job (another path, Standard mode, no
        // fast image, image 7), so a STOR under the expected name proves the job alone decides the
        // name.
        Rig r("/data/other.bin");
        r.app.TransferMode = SendMode::Standard;
        r.buffer.FastImageKind = FastImage::None;
        r.buffer.ImageNumber = 7;
        r.job.FilePath = path;
        r.job.TransferMode = SendMode(mode);
        r.job.FastImageKind = FastImage(kind);
        r.job.ImageNumber = number;
        QCOMPARE(r.Run(), TransferEnd::Completed);
        QVERIFY2(r.scale.commands.contains("STOR " + name), qPrintable(r.scale.commands.join('|')));
    }

    void completedAfter221() {
        // At 200000 bytes and 1500 ms per piece, the data phase lasts several simulated seconds,
        // which gives the progress tick time to run.
        Rig r("/data/Logo.bin", 200000);
        r.data.msPerPiece = 1500; // about four seconds on the data connection
        int barAtBox = -1;
        QString amountAtBox;
        // Takes a snapshot of the bar and amount at the moment the completion box is shown.
        r.dialogs.whileShown = [&](const ShownBox&) {
            barAtBox = r.report.bar;
            amountAtBox = r.report.amount;
        };
        QCOMPARE(r.Run(), TransferEnd::Completed);
        QCOMPARE(r.report.title, QStringLiteral("Sending Hex File - /data/logo.bin"));
        // The maximum is the file size plus one.
        QCOMPARE(r.report.maximum, 200001);
        // The status strings are compared exactly as the transfer writes them, spelling included.
        QCOMPARE(r.report.statuses, (QStringList{"Connectting to scale.", " File is being Sent."}));
        QCOMPARE(r.dialogs.Texts(), QStringList{"Transmission is completed."});
        QCOMPARE(r.scale.commands.last(), QStringLiteral("QUIT"));
        QVERIFY(r.scale.stored == r.buffer.data);
        QCOMPARE(r.app.ProgressCounter, 200000);
        // The progress display ran while the data went out, and stood at the end when the box
        // came.
        QVERIFY2(std::any_of(r.report.bars.begin(), r.report.bars.end(),
                             [](int v) { return v > 0 && v < 200000; }),
                 qPrintable(QString::number(r.report.bar)));
        QCOMPARE(barAtBox, 200001);
        // 200000 bytes divided by 1024 gives 195.3, which is shown as 195 K of 195 K.
        QCOMPARE(amountAtBox, QStringLiteral(" 195 / 195 K"));
        // The file's bytes over the time from the login to the scale's "226".
        QCOMPARE(r.link.throughput.bytes, 200000);
        // The measured time must cover the data phase and allow for the simulated replies around
        // it.
        QVERIFY2(r.link.throughput.ms >= 3000 && r.link.throughput.ms <= 8000,
                 qPrintable(QString::number(r.link.throughput.ms)));
        QVERIFY(r.link.cause.isEmpty());
        QVERIFY(!r.report.shown);
        QCOMPARE(r.host.status, QStringLiteral("Status: Connection is over."));
        QVERIFY(!r.app.BusyFlag);
        QVERIFY(r.host.mainShown);
        for (const char* name :
             {"mnuSettings", "mnuProgram", "mnuAbout", "Settings", "ClearBuffer", "SendHexFile"})
            QVERIFY2(r.host.CommandEnabled(name), name);
        // The session log shows the PASS command with the password masked.
        QVERIFY(r.log.contains("PASS ********"));
        // The status line clears itself after three seconds.
        r.loop.Advance(3100);
        QCOMPARE(r.host.status, QStringLiteral("Status: "));
    }

    // Everything short of "221" ends the same way for the operator: no box, the status line.
    void endsWithoutTheBox_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("lastCommand");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("cause"); ///< what the cause must name: the step and the reply
        QTest::addRow("wrong password") << "wrong-password"
                                        << "PASS quietmoss"
                                        << "Sending ended: 530 Login incorrect."
                                        << "refused the login: 530 Login incorrect.";
        QTest::addRow("STOR refused")
            << "stor-refused"
            << "STOR tx300font_0A0000.bin"
            << "Sending ended: 550 Cannot store the file."
            << "did not take the file tx300font_0A0000.bin: 550 Cannot store the file.";
        QTest::addRow("226 but no 221") << "no-221"
                                        << "QUIT"
                                        << "Sending ended: 500 QUIT not understood."
                                        << "did not confirm the logout: 500 QUIT not understood.";
        QTest::addRow("no 226") << "no-226"
                                << "STOR tx300font_0A0000.bin"
                                << "Sending ended: no \"226\" within 10 s of the file's end"
                                << "did not take the file tx300font_0A0000.bin: no \"226\"";
        QTest::addRow("silent welcome") << "silent"
                                        << ""
                                        << "Sending ended: no reply within 20 s"
                                        << "No connection to the scale's file server at "
                                           "10.10.10.241 (no reply within 20 s)";
    }
    // Each row commits one scripted fault into the scale; every one of them must end as Failed
    // with no box shown.
    void endsWithoutTheBox() {
        QFETCH(QString, fault);
        QFETCH(QString, lastCommand);
        QFETCH(QString, logged);
        QFETCH(QString, cause);
        Rig r;
        r.scale.Commit(fault);
        QCOMPARE(r.Run(), TransferEnd::Failed);
        QCOMPARE(r.dialogs.Texts(), QStringList{});
        // value() returns an empty string when no command was sent, which is what the "silent" row
        // expects.
        QCOMPARE(r.scale.commands.value(r.scale.commands.size() - 1), lastCommand);
        QCOMPARE(r.host.status, QStringLiteral("Status: Connection is over."));
        QVERIFY(!r.app.BusyFlag);
        QVERIFY(!r.report.shown);
        QVERIFY(r.host.mainShown);
        QVERIFY2(r.log.contains(logged), qPrintable(r.log.join('\n')));
        QVERIFY2(r.link.cause.contains(cause), qPrintable(r.link.cause));
        // The log also carries the cause in the one-line form FailureCauses makes of it.
        QVERIFY(r.log.contains(FailureCauses::OneLine(r.link.cause)));
        QVERIFY(!r.link.throughput.Measured());
        // A failed step does not log out: the connection stays for the next Program to close.
        QCOMPARE(r.scale.commands.contains("QUIT"), fault == "no-221");
    }

    // Rows that ProgramOverNetwork must refuse before opening any socket, each with the boxes and
    // status line it must leave.
    void refusedBeforeAnyConnection_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("deviceStart");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("status");
        QTest::addRow("unknown kind")
            << "/data/logo.dat"
            << "0A0000" << QStringList{"Only .hex, .bin and .txb files can be sent to the scale."}
            << "";
        // "../x" is not hexadecimal, so the refusal shows a box and also writes the status line;
        // the unknown-kind row leaves the status line empty.
        QTest::addRow("Device Start not hexadecimal")
            << "/data/logo.bin"
            << "../x" << QStringList{"number false!"} << "Status: number false!";
    }
    void refusedBeforeAnyConnection() {
        QFETCH(QString, path);
        QFETCH(QString, deviceStart);
        QFETCH(QStringList, boxes);
        QFETCH(QString, status);
        Rig r(path);
        r.job.DeviceStart = deviceStart;
        QCOMPARE(r.Run(), TransferEnd::Refused);
        QCOMPARE(r.dialogs.Texts(), boxes);
        QCOMPARE(r.host.status, status);
        // No recorded connect on the command socket shows that the refusal came before any network
        // activity.
        QCOMPARE(r.command.connects, QStringList{});
        QVERIFY(!r.app.BusyFlag);
        QVERIFY(r.report.programDialog); // the program dialog stays for another try
    }

    // Cancel closes both connections, so the step that waits ends at once, however long its own
    // limit; declined, it changes nothing and the transfer runs to its own end.
    void cancel_data() {
        QTest::addColumn<QString>("silentStep"); // the scale's answer that never comes
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<qint64>("endsBeforeMs");
        QTest::addRow("welcome, confirmed") << "welcome" << true << qint64(4000);
        QTest::addRow("file's end, confirmed") << "end" << true << qint64(4000);
        QTest::addRow("welcome, declined") << "welcome" << false << qint64(22000);
    }
    void cancel() {
        QFETCH(QString, silentStep);
        QFETCH(bool, confirmed);
        QFETCH(qint64, endsBeforeMs);
        Rig r;
        // An empty ReplyScript makes the scale never answer that step, so only Cancel or the
        // step's own time limit can end it.
        r.scale.replies[silentStep] = ReplyScript{};
        // The answer queued here is what the "Stop sending file?" box returns.
        r.dialogs.answers << (confirmed ? MsgAnswer::Ok : MsgAnswer::Cancel);
        // Cancel is requested at 3000 ms of simulated time, in the middle of the silent step.
        r.loop.At(3000, [&r] { CancelNetworkTransfer(r.link, r.report); });
        QCOMPARE(r.Run(), TransferEnd::Failed);
        // A confirmed Cancel must end the transfer within a second of the request. A declined one
        // runs until the 20 s welcome limit, which stays under 22000 ms.
        QVERIFY2(r.loop.ElapsedMs() < endsBeforeMs,
                 qPrintable(QString::number(r.loop.ElapsedMs())));
        QCOMPARE(r.dialogs.Texts(), QStringList{"Stop sending file?"});
        QCOMPARE(r.dialogs.shown[0].icon, MsgIcon::Question);
        QCOMPARE(r.dialogs.shown[0].buttons, MsgButtons::OkCancel);
        // The cause, RetryGiveUp and the closing of both sockets all follow the operator's answer,
        // and only a confirmed Cancel sets them.
        QCOMPARE(r.link.cause == FailureCauses::StoppedByOperator(), confirmed);
        QCOMPARE(r.app.RetryGiveUp, confirmed);
        QCOMPARE(r.command.IsClosed() && r.data.IsClosed(), confirmed);
        // However it ended, the window ends as every network transfer does.
        QCOMPARE(r.host.status, QStringLiteral("Status: Connection is over."));
        QVERIFY(!r.app.BusyFlag);
        QVERIFY(!r.report.shown);
        QVERIFY(r.host.mainShown);
        for (const char* name : {"mnuProgram", "SendHexFile", "ClearBuffer", "mnuAbout"})
            QVERIFY2(r.host.CommandEnabled(name), name);
    }

    void usesTheConfiguredScale() {
        Rig r;
        r.app.Addresses.ScaleHost = "127.0.0.1";
        r.app.Addresses.CommandPort = 2121;
        QCOMPARE(r.Run(), TransferEnd::Completed);
        QCOMPARE(r.command.connects, QStringList{"127.0.0.1:2121"});
        Rig fixed;
        QCOMPARE(fixed.Run(), TransferEnd::Completed);
        QCOMPARE(fixed.command.connects, QStringList{"10.10.10.241:1021"});
    }
};

// The tests run without a GUI, and the moc include below supplies the slot table for this class.
QTEST_GUILESS_MAIN(TestProgramOverNetwork)
#include "tst_program_over_network.moc"
