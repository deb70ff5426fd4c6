// Programming a TX300 over Ethernet through the real main window and its program dialog
// (offscreen), on the real sockets, against the simulated FTP scale on loopback: what reached the
// scale's disk, and how the window ends when the scale fails.
#include "Fakes.h"
#include "FtpScaleProcess.h"
#include "SRecords.h"
#include "image/ProgrammerBuffer.h"
#include "image/forms/ProgramDialog.h"
#include "net/NetworkSession.h"
#include "platform/LoggingDialogs.h"
#include "platform/qt/PosixTcpSocket.h"
#include "platform/qt/QtEventLoop.h"
#include "serial/forms/CancelSendDialog.h"
#include "serial/forms/SerialLinkUi.h"
#include "shell/Wiring.h"
#include "shell/forms/MainWindow.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace Fixture;

namespace {

/// The real main window on the real clock, loop and sockets; boxes and file dialogs scripted.
struct EthernetWindow {
    QtClock clock;
    QtEventLoop loop;
    MemorySettingsStore settings;
    ScriptedDialogs dialogs;
    SessionLog log{clock, QString()};
    LoggingDialogs loggedDialogs{dialogs, log};
    SimLoop unusedLoop; // the serial port stays closed under ETHERNET
    FakeSerialPort serial{unusedLoop};
    Platform platform{clock,    loop,
                      settings, loggedDialogs,
                      serial,   [] { return std::make_unique<PosixTcpSocket>(); },
                      log};
    AppState app;
    RxState rx;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<Wiring> wiring;
    QTemporaryDir dir;

    explicit EthernetWindow(quint16 port) {
        settings.values.insert(MemorySettingsStore::Key("Flashkit", "Property", "Transtype"), "2");
        app.ModelIndex = Model::TX300;
        app.Addresses.ScaleHost = QStringLiteral("127.0.0.1");
        app.Addresses.CommandPort = port;
        app.Addresses.LocalRule.any = true;
        main = std::make_unique<MainWindow>(platform, app, rx);
        main->OnEnded = [] {};
        wiring = std::make_unique<Wiring>(platform, app, rx, *main);
        main->show();
        main->LoadSequence();
    }
    ~EthernetWindow() {
        wiring->ProgramForm().hide();
        wiring->Serial().ProgressDialog().hide();
    }
    QString Write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write the fixture");
        return f.fileName();
    }
    /// Load, Program, optionally a new Device Start, Run: the operator's road.
    void Program(const QString& path, SendMode mode, const QString& deviceStart = {}) {
        wiring->Image().AskTransferMode = [mode] { return mode; };
        dialogs.openAnswers << path;
        main->ToolbarClick("OpenHexFile");
        main->ToolbarClick("SendHexFile");
        ProgramDialog& form = wiring->ProgramForm();
        QVERIFY(form.isVisible());
        if (!deviceStart.isEmpty()) {
            form.Field(1)->setFocus();
            form.Field(1)->selectAll();
            QTest::keyClicks(form.Field(1), deviceStart);
            QCOMPARE(form.Field(1)->text(), deviceStart);
        }
        form.findChild<QPushButton*>("Command1")->click();
    }
    QString Log() const { return log.Lines().join('\n'); }
    /// The state every network transfer ends in, whatever happened.
    void CheckEndState() {
        QCOMPARE(main->Status(), QStringLiteral("Status: Connection is over."));
        QVERIFY(!app.BusyFlag);
        QVERIFY(main->isVisible());
        QVERIFY(!wiring->Serial().ProgressDialog().isVisible());
        QVERIFY(wiring->Serial().ProgressDialog().DialogKeepFlag());
        for (const char* name :
             {"mnuSettings", "mnuProgram", "mnuAbout", "Settings", "ClearBuffer", "SendHexFile"})
            QVERIFY2(main->CommandEnabled(name), name);
        QVERIFY(!main->Timer3().Enabled());
    }
};

QByteArray Pattern(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 13 + i / 256) & 0xFF);
    return b;
}

QByteArray FastFile(const QByteArray& name, int address, const QByteArray& data) {
    return NameRecord(name) + "\r\n" + S2(address, data) + "\r\n" + "S9030000FC\r\n";
}

/// A decoded Fast image: erased flash with `data` at `index`.
QByteArray FastImageOf(int size, int index, const QByteArray& data) {
    QByteArray image(size, char(0xFF));
    image.replace(index, data.size(), data);
    return image;
}

} // namespace

class ProgramEthernetTest : public QObject {
    Q_OBJECT
private slots:
    void everyRemoteName_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("deviceStart"); // typed into Text1 before Run
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QByteArray>("stored");

        const QByteArray data("\x12\x34\x56\x78\x9A", 5);
        QTest::addRow("Fast boot image 1")
            << "boot.hex" << FastFile("tx300_1_b", 0x000100, data) << 1 << ""
            << "<tx300>boot/program?.hex" << FastImageOf(0x10000, 0x100, data);
        QTest::addRow("Fast boot image 2")
            << "boot2.hex" << FastFile("tx300_2_b", 0x000000, data) << 1 << ""
            << "<tx300>boot/program2.hex" << FastImageOf(0x10000, 0, data);
        QTest::addRow("Fast main image 3")
            << "main.hex" << FastFile("tx300_3_m", 0x010010, data) << 1 << ""
            << "<tx300>main/program3.hex" << FastImageOf(0xA0000, 0x10, data);
        // A program file as the scale's own tools write it: a name record naming a .out file.
        QByteArray program = Record('0', QByteArray("\x00\x00", 2) + "app.out") + "\r\n";
        for (int i = 0; i < 2000; ++i)
            program += S2(0x010000 + 16 * i, Pattern(16)) + "\r\n";
        QTest::addRow("Standard program") << "Prog.HEX" << program << 2 << ""
                                          << "tx300.hex" << program;
        const QByteArray bitmap = Pattern(300000);
        QTest::addRow("bitmap with an edited Device Start") << "logo.bin" << bitmap << 0 << "0B1000"
                                                            << "tx300font_0B1000.bin" << bitmap;
        const QByteArray setting = Pattern(0x10000);
        // A name in capitals, as files from the scale maker often come: the log names it as it is.
        QTest::addRow("setting file") << "Const.TXB" << setting << 0 << ""
                                      << "tx300const_090000.txb" << setting;
    }
    void everyRemoteName() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, deviceStart);
        QFETCH(QString, remote);
        QFETCH(QByteArray, stored);
        FtpScaleProcess scale;
        FTP_SCALE_START(scale);
        EthernetWindow w(scale.Port());
        QCOMPARE(w.app.TransportType, Transport::ETHERNET);

        w.Program(w.Write(file, content), SendMode(mode), deviceStart);

        QCOMPARE(w.dialogs.Texts(), QStringList{"Transmission is completed."});
        w.CheckEndState();
        QCOMPARE(w.app.ProgressCounter, stored.size());
        const QList<FtpScaleProcess::StoredFile> files = scale.Stored();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].name, remote);
        const QByteArray onDisk = scale.StoredBytes("127.0.0.1", remote);
        QCOMPARE(onDisk.size(), stored.size());
        QVERIFY(onDisk == stored);
        QCOMPARE(scale.Commands(),
                 (QStringList{"USER nqj", "PASS quietmoss", "TYPE I", scale.Commands().value(3),
                              "STOR " + remote, "QUIT"}));
        QVERIFY(scale.Commands().value(3).startsWith("PORT 127,0,0,1,"));
        // The transcript is in the session log, without the password.
        QVERIFY(w.Log().contains("PASS ********"));
        QVERIFY(w.Log().contains("STOR " + remote));
        QVERIFY(!w.Log().contains("quietmoss"));
        // And how fast the file went, once.
        const QStringList throughput = w.log.Lines().filter(" throughput: program ");
        QCOMPARE(throughput.size(), 1);
        QVERIFY2(throughput[0].contains(QStringLiteral(": %1 bytes in ").arg(stored.size())),
                 qPrintable(throughput[0]));
        QVERIFY2(throughput[0].contains("/" + file + ": "), qPrintable(throughput[0]));
        QVERIFY(w.log.Lines().filter(" cause: ").isEmpty());
    }

    // What real servers do that is not a fault: the file still arrives whole, the box comes.
    void toleratedServerBehaviour_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addRow("welcome 120, then 220") << "welcome-120=1";
        QTest::addRow("multi-line login") << "pass-multiline";
        QTest::addRow("multi-line login, line by line") << "pass-multiline=split";
        QTest::addRow("STOR answered 125") << "stor-125";
        QTest::addRow("125 before 226") << "late-125";
        QTest::addRow("slow reader") << "slow-reader=400000";
    }
    void toleratedServerBehaviour() {
        QFETCH(QString, behaviour);
        FtpScaleProcess scale("127.0.0.1", {behaviour});
        FTP_SCALE_START(scale);
        EthernetWindow w(scale.Port());
        const QByteArray bitmap = Pattern(600000);
        w.Program(w.Write("logo.bin", bitmap), SendMode::None);
        QCOMPARE(w.dialogs.Texts(), QStringList{"Transmission is completed."});
        w.CheckEndState();
        QVERIFY(scale.StoredBytes("127.0.0.1", "tx300font_0A0000.bin") == bitmap);
    }

    void scaleFaults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("logged"); // the reply that ended it, in the session log
        QTest::addColumn<bool>("stored");

        const QStringList all{"USER nqj", "PASS quietmoss", "TYPE I", "PORT",
                              "STOR tx300font_0A0000.bin"};
        QTest::addRow("wrong password")
            << "wrong-password" << QStringList{"USER nqj", "PASS quietmoss"} << "530" << false;
        QTest::addRow("STOR refused") << "stor-refused" << all << "550" << false;
        QTest::addRow("no 221") << "no-221" << all + QStringList{"QUIT"} << "500" << true;
        QTest::addRow("welcome 421") << "welcome-421" << QStringList{} << "421" << false;
        QTest::addRow("data connection closed early")
            << "data-close-early=4096" << all << "Sending ended" << false;
        QTest::addRow("refused connection")
            << "refuse" << QStringList{} << "Connection refused" << false;
    }
    void scaleFaults() {
        QFETCH(QString, fault);
        QFETCH(QStringList, commands);
        QFETCH(QString, logged);
        QFETCH(bool, stored);
        FtpScaleProcess scale("127.0.0.1", {fault});
        FTP_SCALE_START(scale);
        EthernetWindow w(scale.Port());

        w.Program(w.Write("logo.bin", Pattern(200000)), SendMode::None);

        // No box at all: the operator sees the dialog close and the status line.
        QCOMPARE(w.dialogs.Texts(), QStringList{});
        w.CheckEndState();
        QStringList heard = scale.Commands();
        for (QString& line : heard)
            if (line.startsWith("PORT "))
                line = "PORT";
        QCOMPARE(heard, commands);
        QCOMPARE(scale.Stored().size(), stored ? 1 : 0);
        QVERIFY2(w.Log().contains(logged), qPrintable(w.Log()));
        // The cause, with what the scale said, on a line of its own; no throughput.
        const QStringList causes = w.log.Lines().filter(" cause: ");
        QCOMPARE(causes.size(), 1);
        const QStringList ended = w.log.Lines().filter("Sending ended: ");
        QCOMPARE(ended.size(), 1);
        QVERIFY2(causes[0].contains(ended[0].section("Sending ended: ", 1)), qPrintable(causes[0]));
        QVERIFY(w.log.Lines().filter(" throughput: ").isEmpty());
    }

    // Cancel ends whatever the transfer waits for at once, with the window back: a scale that
    // never says a word, and one that takes the file slowly.
    void cancel_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("status"); // the progress dialog's, when Cancel is pressed
        QTest::addRow("silent scale") << "silent" << 1000 << "Connectting to scale.";
        QTest::addRow("slow reader")
            << "slow-reader=65536" << MemoryMap::LargestFile << " File is being Sent.";
    }
    void cancel() {
        QFETCH(QString, fault);
        QFETCH(int, size);
        QFETCH(QString, status);
        FtpScaleProcess scale("127.0.0.1", {fault});
        FTP_SCALE_START(scale);
        EthernetWindow w(scale.Port());
        CancelSendDialog& progress = w.wiring->Serial().ProgressDialog();
        // Pressed once the transfer has reached the step, as an operator would.
        bool clicked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (clicked || progress.StatusText() != status || !progress.isVisible())
                return;
            clicked = true;
            progress.findChild<QPushButton*>("Command1")->click();
        });
        watch.start(50);
        w.Program(w.Write("logo.bin", Pattern(size)), SendMode::None);
        watch.stop();
        QVERIFY(clicked);
        QCOMPARE(w.dialogs.Texts(), QStringList{"Stop sending file?"});
        w.CheckEndState();
        QVERIFY(w.app.RetryGiveUp);
        // Which connection the closing caught depends on how far the file had gone.
        static const QRegularExpression ended(
            QStringLiteral("Sending ended: the (data )?connection.* was lost"));
        QVERIFY2(w.Log().contains(ended), qPrintable(w.Log().right(600)));
        QVERIFY2(w.Log().contains("cause: Stopped by the operator"), qPrintable(w.Log()));
        QVERIFY(w.wiring->Network().CommandSocket().IsClosed());
        QVERIFY(w.wiring->Network().DataSocket().IsClosed());
    }

    // A stranger on the scale network reads the port off the PORT line and connects first: it is
    // refused at once and gets nothing, the session log says so, and the scale gets the file.
    void thirdHostIsRefused() {
        FtpScaleProcess scale("127.0.0.1", {"third-host=127.0.0.77"});
        FTP_SCALE_START(scale);
        EthernetWindow w(scale.Port());
        const QByteArray bitmap = Pattern(300000);
        w.Program(w.Write("logo.bin", bitmap), SendMode::None);
        QCOMPARE(w.dialogs.Texts(), QStringList{"Transmission is completed."});
        w.CheckEndState();
        QVERIFY2(w.Log().contains("data connection from 127.0.0.77 refused: not the scale"),
                 qPrintable(w.Log()));
        const QList<FtpScaleProcess::StoredFile> files = scale.Stored();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].size, qint64(bitmap.size()));
        QCOMPARE(files[0].sha256,
                 QString::fromLatin1(
                     QCryptographicHash::hash(bitmap, QCryptographicHash::Sha256).toHex()));
        QTRY_VERIFY_WITH_TIMEOUT(scale.Count("third-host-closed") > 0, 5000);
        const QJsonObject closed = scale.EventsNamed("third-host-closed").last();
        QCOMPARE(closed.value("received").toInteger(), 0);
        QCOMPARE(closed.value("by").toString(), QStringLiteral("client"));
    }

    // A scale that takes the file at 10 KB/s: the system still holds a large part of it when
    // the last byte counts as sent, and the confirmation window waits until the scale has it.
    void slowScaleIsNotGivenUpOn() {
        FtpScaleProcess scale("127.0.0.1", {"slow-reader=10240"});
        FTP_SCALE_START(scale);
        EthernetWindow w(scale.Port());
        const QByteArray bitmap = Pattern(300000);
        w.Program(w.Write("logo.bin", bitmap), SendMode::None);
        QCOMPARE(w.dialogs.Texts(), QStringList{"Transmission is completed."});
        w.CheckEndState();
        QVERIFY(w.log.Lines().filter(" cause: ").isEmpty());
        const QList<FtpScaleProcess::StoredFile> files = scale.Stored();
        QCOMPARE(files.size(), 1);
        QVERIFY(scale.StoredBytes("127.0.0.1", "tx300font_0A0000.bin") == bitmap);
    }

    // Against a scale whose data connection alone decides (a normal close stores the file),
    // Cancel and the scale's command connection going leave no file, however far the file had
    // gone: the data connection is reset, not closed. The scale pauses its reading at the point,
    // so the step is taken there; at 99 % the whole file is already handed over.
    void stoppedFileLeavesNothing_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("percent");
        for (const char* end : {"Cancel", "command connection dropped"})
            for (int percent : {10, 50, 99})
                QTest::addRow("%s at %d %%", end, percent) << QString::fromLatin1(end) << percent;
    }
    void stoppedFileLeavesNothing() {
        QFETCH(QString, end);
        QFETCH(int, percent);
        const int size = 1441792;
        const QString at = QString::number(qint64(size) * percent / 100);
        QStringList faults{"data-decides", "small-window", "pause-at=" + at};
        if (end != "Cancel")
            faults << "drop-command=" + at;
        FtpScaleProcess scale("127.0.0.1", faults);
        FTP_SCALE_START(scale);
        EthernetWindow w(scale.Port());
        CancelSendDialog& progress = w.wiring->Serial().ProgressDialog();
        bool clicked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (end != "Cancel" || clicked || !progress.isVisible() || scale.Count("paused") == 0)
                return;
            clicked = true;
            progress.findChild<QPushButton*>("Command1")->click();
        });
        watch.start(20);
        w.Program(w.Write("logo.bin", Pattern(size)), SendMode::None);
        watch.stop();
        QCOMPARE(clicked, end == "Cancel");
        w.CheckEndState();
        // The scale reads on after its pause and finds the connection reset.
        QTRY_VERIFY_WITH_TIMEOUT(scale.Count("aborted") > 0 || scale.Count("stored") > 0, 15000);
        QVERIFY2(scale.Count("data-reset") > 0, qPrintable(w.Log().right(600)));
        QCOMPARE(scale.Stored().size(), 0);
        QVERIFY(!QFile::exists(scale.StoredPath("127.0.0.1", "tx300font_0A0000.bin")));
    }

    void unknownFileKindIsRefusedBeforeConnecting() {
        FtpScaleProcess scale;
        FTP_SCALE_START(scale);
        EthernetWindow w(scale.Port());
        w.app.LoadedPathLower = QStringLiteral("/tmp/logo.dat"); // a typed name
        w.app.LoadedPath = QStringLiteral("/tmp/logo.dat");
        w.wiring->Buffer().data = Pattern(100);
        w.wiring->Buffer().DataLength = 100;
        ProgramJob job;
        job.DeviceStart = "0A0000";
        job.FilePath = w.app.LoadedPath;
        w.wiring->ProgramForm().OnRun(job);
        QCOMPARE(w.dialogs.Texts(),
                 QStringList{"Only .hex, .bin and .txb files can be sent to the scale."});
        QVERIFY(!w.app.BusyFlag);
        QCOMPARE(scale.Events().size(), 0);
    }
};

QTEST_MAIN(ProgramEthernetTest)
#include "tst_program_ethernet.moc"
