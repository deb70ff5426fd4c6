// The whole road through the real main window: load a file, Program, Run against the simulated
// scale, and read flash back into a file and its dump view, all in simulated time.
#include "MainWindowRig.h"
#include "Patterns.h"
#include "SimulatedScale.h"
#include "image/ProgrammerBuffer.h"
#include "image/forms/DumpView.h"
#include "image/forms/ProgramDialog.h"
#include "serial/forms/ReadDialog.h"
#include "serial/forms/SerialLinkUi.h"
#include "shell/Wiring.h"
#include "shell/forms/MainWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Flow : MainWindowRig {
    SimulatedScale scale{rig.loop, rig.serial};
    QTemporaryDir dir;

    /// KD20 by default: always the serial line. A TX300 with nothing stored is on the network,
    /// at an address the network check accepts, and loads in the Standard mode.
    explicit Flow(Model model = Model::KD20) : MainWindowRig(int(model), true) {
        rig.localAddress = QStringLiteral("10.10.10.240");
        wiring->Image().AskTransferMode = [] { return SendMode::Standard; };
        Load();
    }
    ~Flow() {
        wiring->ProgramForm().hide();
        wiring->DumpWindow().hide();
    }
    QString Write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write the fixture");
        return f.fileName();
    }
    void Run() { wiring->ProgramForm().findChild<QPushButton*>("Command1")->click(); }
};

} // namespace

class ProgramFlowTest : public QObject {
    Q_OBJECT
private slots:
    // The main window is hidden behind the program dialog: a Run that cannot start (Device Start
    // emptied for a bitmap) says why in a box over the dialog, whichever line the scale is on.
    void refusedRunIsShownOverTheProgramDialog_data() {
        QTest::addColumn<Model>("model");
        QTest::addColumn<Transport>("transport");
        QTest::addRow("KD20 on RS232") << Model::KD20 << Transport::RS232;
        QTest::addRow("TX300 on ETHERNET") << Model::TX300 << Transport::ETHERNET;
    }
    void refusedRunIsShownOverTheProgramDialog() {
        QFETCH(Model, model);
        QFETCH(Transport, transport);
        Flow f(model);
        QCOMPARE(f.app.TransportType, transport);
        f.rig.dialogs.openAnswers << f.Write("LOGO.BIN", Bitmap(1000));
        f.main->ToolbarClick("OpenHexFile");
        f.main->ToolbarClick("SendHexFile");
        ProgramDialog& form = f.wiring->ProgramForm();
        QVERIFY(form.isVisible());
        form.Field(1)->clear();
        f.rig.socketCalls.clear();
        bool dialogShown = false, mainShown = true;
        f.rig.dialogs.whileShown = [&](const ShownBox&) {
            dialogShown = form.isVisible();
            mainShown = f.main->isVisible();
        };
        f.Run();
        QCOMPARE(f.rig.dialogs.Texts(), QStringList{"number false!"});
        QCOMPARE(f.rig.dialogs.shown[0].icon, MsgIcon::Exclamation);
        QVERIFY(dialogShown);
        QVERIFY(!mainShown);
        // Nothing started: the dialog stays for another try, and nothing went to the scale.
        QVERIFY(form.isVisible());
        QVERIFY(!f.app.BusyFlag);
        QCOMPARE(f.main->Status(), QStringLiteral("Status: number false!"));
        QVERIFY(f.rig.serial.written.isEmpty());
        QVERIFY(f.rig.socketCalls.filter("Connect").isEmpty());
        f.rig.loop.Advance(3100);
        QCOMPARE(f.main->Status(), QStringLiteral("Status: "));
    }

    // The read dialog keeps the main window disabled: a Read that cannot start says why in a box
    // over it.
    void refusedReadIsShownOverTheReadDialog() {
        Flow f;
        f.rig.dialogs.openAnswers << f.Write("LOGO.BIN", Bitmap(1000));
        f.main->ToolbarClick("OpenHexFile");
        bool dialogShown = false;
        f.main->ToolbarClick("ReceiveHexFile");
        ReadDialog* read = f.wiring->Serial().ReadWindow();
        read->Field(1)->setText("02G");
        f.rig.dialogs.whileShown = [&](const ShownBox&) { dialogShown = read->isVisible(); };
        read->findChild<QPushButton*>("Command1")->click();
        QCOMPARE(f.rig.dialogs.Texts(), QStringList{"number false!"});
        QVERIFY(dialogShown);
        QVERIFY(f.rig.dialogs.saveRequests.isEmpty());
        QVERIFY(f.rig.serial.written.isEmpty());
    }

    void loadProgramAndRunABitmap() {
        Flow f;
        const QByteArray bitmap = Bitmap(1000);
        f.rig.dialogs.openAnswers << f.Write("LOGO.BIN", bitmap);
        f.main->ToolbarClick("OpenHexFile");
        f.main->ToolbarClick("SendHexFile");
        ProgramDialog& form = f.wiring->ProgramForm();
        QVERIFY(form.isVisible());
        QVERIFY(!f.main->isVisible());
        QCOMPARE(form.Field(1)->text(), QStringLiteral("0A0000"));
        QCOMPARE(form.Field(2)->text(), QStringLiteral("0A03E7"));

        f.Run();
        QCOMPARE(f.scale.commands.size(), 1);
        QCOMPARE(f.scale.commands[0].toHex(),
                 QByteArray("02010a0000 0003e8 f603").replace(" ", ""));
        QCOMPARE(f.scale.packages.size(), 8);
        QCOMPARE(f.scale.accepted.left(1000).toHex(), bitmap.toHex());
        QCOMPARE(f.scale.accepted.mid(1000), QByteArray(24, '\0')); // the last block's padding
        QCOMPARE(f.scale.eots, 1);
        QCOMPARE(f.rig.dialogs.Texts(), QStringList{"Transmission is completed."});
        QVERIFY(f.main->isVisible());
        QVERIFY(!form.isVisible());
        QVERIFY(!f.app.BusyFlag);
        for (const char* name :
             {"SendHexFile", "ClearBuffer", "mnuProgram", "mnuAbout", "mnuSettings"})
            QVERIFY2(f.main->CommandEnabled(name), name);
        QVERIFY(f.rig.log.Lines().join('\n').contains("File has been sent."));
    }

    void aSilentScaleBringsTheProgramDialogBack() {
        Flow f;
        f.scale.commandAnswers = QList<QString>(16, "-");
        f.rig.dialogs.openAnswers << f.Write("logo.bin", Bitmap(300));
        f.main->ToolbarClick("OpenHexFile");
        f.main->ToolbarClick("SendHexFile");
        f.Run();
        QCOMPARE(f.scale.commands.size(), 16);
        QCOMPARE(f.rig.dialogs.Texts(), QStringList{"Transmission is error."});
        QCOMPARE(f.rig.dialogs.shown[0].icon, MsgIcon::Exclamation);
        QVERIFY(f.wiring->ProgramForm().isVisible()); // to press Run again
        QVERIFY(!f.app.BusyFlag);
        QVERIFY(f.scale.accepted.isEmpty());
    }

    // The USB adapter is pulled in the middle of a transfer or a read: the operation ends at
    // once with its error, not after its time-outs, and the window shows the port closed just
    // as its Close command leaves it.
    void aVanishedAdapterEndsTheOperationAndShowsThePortClosed_data() {
        QTest::addColumn<bool>("reading");
        QTest::addRow("programming") << false;
        QTest::addRow("reading") << true;
    }
    void aVanishedAdapterEndsTheOperationAndShowsThePortClosed() {
        QFETCH(bool, reading);
        Flow f;
        const QString gone = "The serial port Com1 (/dev/ttyUSB0) has gone: Input/output error.";
        f.rig.serial.vanishError = gone;
        f.rig.serial.vanishAfterBytes = 10 + 3 * 133; // the command package, then a few more
        qint64 goneAtMs = -1;
        f.rig.dialogs.whileShown = [&](const ShownBox& box) {
            if (box.text == gone)
                goneAtMs = f.rig.loop.ElapsedMs();
        };
        ReadDialog* read = nullptr;
        if (reading) {
            f.scale.flash = QByteArray(0x10000, 'r');
            f.rig.dialogs.saveAnswers << f.dir.filePath("read.hex");
            f.main->ToolbarClick("ReceiveHexFile");
            read = f.wiring->Serial().ReadWindow();
            QVERIFY(read);
            read->Field(2)->setText("02FFFF");
            f.rig.serial.vanishAfterBytes = 10 + 3; // the command package and three answers
            read->findChild<QPushButton*>("Command1")->click();
        } else {
            f.rig.dialogs.openAnswers << f.Write("LOGO.BIN", Bitmap(64 * 128));
            f.main->ToolbarClick("OpenHexFile");
            f.main->ToolbarClick("SendHexFile");
            f.Run();
        }

        QCOMPARE(f.rig.dialogs.Texts(), (QStringList{gone, "Transmission is error."}));
        QVERIFY(goneAtMs >= 0);
        // Ended at once: no time-out ran out after the port went.
        QVERIFY2(f.rig.loop.ElapsedMs() - goneAtMs < 1000,
                 qPrintable(QString::number(f.rig.loop.ElapsedMs() - goneAtMs)));
        QVERIFY(!f.app.BusyFlag);
        QVERIFY(!f.rig.serial.IsOpen());
        if (reading)
            QVERIFY(!QFile::exists(f.dir.filePath("read.hex")));
        else
            QVERIFY(f.scale.accepted.size() < 64 * 128);

        // The closed state, as Close leaves it.
        QCOMPARE(f.Line("Text1"), QStringLiteral("Status: Port is closed."));
        QCOMPARE(f.Line("Text2"), QStringLiteral("Settings: "));
        QVERIFY(!f.ConnectedShown());
        for (const char* name : {"mnuOpenPort", "mnuSettings", "Settings"})
            QVERIFY2(f.Enabled(name), name);
        for (const char* name : {"mnuClosePort", "mnuProgram", "SendHexFile"})
            QVERIFY2(!f.Enabled(name), name);
        if (read)
            read->findChild<QPushButton*>("Command2")->click();
    }

    void readFlashIntoAFileAndShowIt() {
        Flow f;
        // Something loaded before the read stays as it is.
        const QByteArray bitmap = Bitmap(200);
        f.rig.dialogs.openAnswers << f.Write("logo.bin", bitmap);
        f.main->ToolbarClick("OpenHexFile");

        f.scale.flash = QByteArray(0x400, '\0');
        for (int i = 0; i < f.scale.flash.size(); ++i)
            f.scale.flash[i] = char(i & 0xFF);
        const QString out = f.dir.filePath("read.hex");
        f.rig.dialogs.saveAnswers << out;
        f.main->ToolbarClick("ReceiveHexFile");
        ReadDialog* read = f.wiring->Serial().ReadWindow();
        QVERIFY(read);
        read->Field(2)->setText("0200FF"); // 0x020000 to 0x0200FF: two frames
        read->findChild<QPushButton*>("Command1")->click();

        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().toHex(), f.scale.flash.left(256).toHex());
        QCOMPARE(f.rig.dialogs.Texts(), QStringList{"Transmission is succeed."});
        DumpView& dump = f.wiring->DumpWindow();
        QVERIFY(dump.isVisible());
        QVERIFY(dump.windowTitle().contains("read.hex"));
        // The first row holds the first 32 bytes read: 0001 0203 ...
        QVERIFY2(dump.Dump().contains("0001 0203 0405 0607"), qPrintable(dump.Dump().left(400)));
        // Its progress counts the 256 bytes read, not the 200 of the file loaded before.
        QCOMPARE(f.main->Form1().Maximum(), 20 * 2 + 13 * 1 + 256 / 32 + 2);
        QCOMPARE(f.wiring->Buffer().data.left(200).toHex(), bitmap.toHex());
        QVERIFY(f.app.LoadedPath.endsWith("logo.bin"));
        QVERIFY(!f.app.BusyFlag);
    }
};

QTEST_MAIN(ProgramFlowTest)
#include "tst_program_flow.moc"
