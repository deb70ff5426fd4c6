// The buffer's commands from the real main window: Load over both transports and modes, Clear,
// Save, the dump view and the program dialog, on scripted file dialogs and simulated time.
#include "MainWindowRig.h"
#include "SRecords.h"
#include "WhileModal.h"
#include "image/AddressText.h"
#include "image/ImageCommands.h"
#include "image/forms/DumpView.h"
#include "image/forms/ProgramDialog.h"
#include "shell/Wiring.h"
#include "shell/forms/MainWindow.h"
#include "shell/forms/TransferModeDialog.h"

#include <QClipboard>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace Fixture;

namespace {

/// A loaded main window with the image commands wired, on the test rig, and a folder for files.
struct Rig : MainWindowRig {
    // Holds every fixture file the tests write, load or save over; all paths below lie under it.
    QTemporaryDir dir;
    // Counts how often the stubbed AskTransferMode is called; load() expects exactly one ask for a
    // .hex file over the network and none otherwise.
    int askedMode = 0;

    // The transport is stored under "Transtype" before the window loads, so the window starts on
    // it; model 0 gives the "TX300" title and model 2 "KD30" in the tests below.
    explicit Rig(int transport, int model = 0) : MainWindowRig(model, true) {
        rig.Store("Transtype", QString::number(transport));
        MainWindowRig::Load();
    }
    // Hides the program dialog, which programPreparation and the Device Start tests leave open.
    ~Rig() { wiring->ProgramForm().hide(); }

    // Writes a fixture and returns its full path; parent folders are made first so names such as
    // "Anna/Firmware/TX300.BIN" work, and a failed open or short write stops the whole run instead
    // of leaving a partial file to load.
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write the fixture %s", qPrintable(path));
        return path;
    }
    /// Chooses `path` in the open dialog and runs Load; `mode` answers frmSelect.
    void Load(const QString& path, int mode = 2) {
        // The path becomes the answer to the next open dialog, and the stub stands in for
        // frmSelect by counting each ask and answering `mode` as a SendMode; if no dialog opens,
        // as while busy, the queued answer stays unused.
        rig.dialogs.openAnswers << path;
        wiring->Image().AskTransferMode = [this, mode] {
            ++askedMode;
            return SendMode(mode);
        };
        main->ToolbarClick("OpenHexFile");
    }
    ProgrammerBuffer& Buffer() { return wiring->Buffer(); }
    // The status bar is the label named Text1; tests compare its full text, "Status: " prefix
    // included.
    QString Status() const { return main->findChild<QLabel*>("Text1")->text(); }
    // A loaded buffer disables both load commands and enables Clear and Program in both the menu
    // and the toolbar.
    bool Loaded() const {
        return !Enabled("mnuLoadFile") && !Enabled("OpenHexFile") && Enabled("mnuClear") &&
               Enabled("ClearBuffer") && Enabled("mnuProgram") && Enabled("SendHexFile");
    }
    // Checks fewer commands than Loaded; clearReturnsToEmpty checks the toolbar Clear and Send
    // buttons on their own.
    bool Empty() const {
        return Enabled("mnuLoadFile") && Enabled("OpenHexFile") && !Enabled("mnuClear") &&
               !Enabled("mnuProgram");
    }
    // Field 1 is Device Start, field 2 Device End, field 4 the buffer end, and field 5 shows the
    // format text.
    QLineEdit* Field(int n) { return wiring->ProgramForm().Field(n); }
};

// The name record selects the Fast image, one S2 record puts `data` at `address`, and a fixed S9
// record ends the file, each line ending in CR LF.
QByteArray FastFile(const QByteArray& name, int address, const QByteArray& data) {
    return NameRecord(name) + "\r\n" + S2(address, data) + "\r\n" + "S9030000FC\r\n";
}

/// A program file for the serial line: a name record naming a .out file, then data records.
QByteArray ProgramText(int records) {
    // The S0 record carries two zero address bytes ahead of the name.
    QByteArray text = Record('0', QByteArray("\x00\x00", 2) + "app.out") + "\r\n";
    // Record i holds 16 bytes at 0x010000 + 16·i, all one letter cycling A to Z; record 27, for
    // example, is all 'B' at 0x0101B0.
    for (int i = 0; i < records; ++i)
        text += S2(0x010000 + 16 * i, QByteArray(16, char('A' + i % 26))) + "\r\n";
    return text;
}

} // namespace

// Each slot builds a fresh Rig and drives the real main window; a slot ending in _data feeds the
// slot of the same name its rows through QFETCH.
class ImageCommandsTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the transport (1 serial, 2 network, any other taken as the network), the mode
    // frmSelect answers, the file name and content, and either the one expected message or, when
    // that is empty, the loaded length and first bytes.
    void load_data() {
        QTest::addColumn<int>("transport");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message"); // empty: loaded
        QTest::addColumn<int>("dataLength");
        QTest::addColumn<QByteArray>("head"); // the first data bytes of the buffer
        // 0x160000 bytes is the largest file the serial path takes; the next row adds one byte and
        // is refused.
        const QByteArray big = Bytes(0x160000);
        QTest::addRow("serial, largest file")
            << 1 << 0 << "big.bin" << big << "" << 0x160000 << big.left(300);
        QTest::addRow("serial, one byte too large") << 1 << 0 << "big.bin" << big + "x"
                                                    << "File is too large." << 0 << QByteArray();
        // 129 bytes is one past a lone header: the header fuzz target requires HeaderCheck to say
        // TooShort below 129 bytes, and the 128-byte rows below are refused.
        QTest::addRow("serial, 129 bytes")
            << 1 << 0 << "a.bin" << Bytes(129) << "" << 129 << Bytes(129);
        const QByteArray setting = Bytes(0x10000);
        // The header's length matches the 0x10000 bytes behind it, so the header is dropped and
        // only the setting data is held.
        QTest::addRow("serial, setting file behind its header")
            << 1 << 0 << "s.txb" << Header(0x90000, 0x9FFFF, 0x10000) + setting << "" << 0x10000
            << setting.left(200);
        // Same header with only 100 bytes behind it, so the length check fails.
        QTest::addRow("serial, header of the wrong length")
            << 1 << 0 << "s.txb" << Header(0x90000, 0x9FFFF, 0x10000) + Bytes(100)
            << "File-Head error." << 0 << QByteArray();
        QTest::addRow("serial, program text held as it is")
            << 1 << 0 << "app.hex" << ProgramText(20) << "" << int(ProgramText(20).size())
            << ProgramText(20);
        QTest::addRow("serial, text of 128 bytes")
            << 1 << 0 << "a.hex" << QByteArray(128, 'S') << "File-Head error." << 0 << QByteArray();
        QTest::addRow("serial, empty file")
            << 1 << 0 << "a.bin" << QByteArray() << "File is empty." << 0 << QByteArray();
        // Over the serial line the content decides what a file is, not its name.
        QTest::addRow("serial, any extension")
            << 1 << 0 << "a.txt" << Bytes(300) << "" << 300 << Bytes(300);
        QTest::addRow("serial, setting file under another name")
            << 1 << 0 << "SET65536.DAT" << setting << "" << 0x10000 << setting.left(200);
        // Over the network the extension names the file on the scale: an unknown one is refused.
        QTest::addRow("network, unknown extension")
            << 2 << 0 << "a.txt" << Bytes(300) << "File Open Error" << 0 << QByteArray();
        QTest::addRow("serial, upper-case folder and name")
            << 1 << 0 << "Anna/Firmware/TX300.BIN" << Bytes(300) << "" << 300 << Bytes(300);
        const QByteArray text = ProgramText(3) + "\n" + S2(0x10, "\x01") + "\r"; // mixed line ends
        // In the Standard mode over the network the text is held with its mixed line ends
        // untouched.
        QTest::addRow("network, standard: held byte for byte")
            << 2 << 2 << "app.hex" << text << "" << int(text.size()) << text;
        // With a matching header only the 0x100 data bytes are held.
        QTest::addRow("network, bitmap behind its header")
            << 2 << 0 << "b.bin" << Header(0xA0000, 0xA00FF, 0x100) + Bytes(0x100) << "" << 0x100
            << Bytes(0x100);
        QTest::addRow("network, bitmap without header")
            << 2 << 0 << "b.bin" << Bytes(1000) << "" << 1000 << Bytes(1000);
        // The header's end lies before its start and its length is 0, which the check refuses.
        QTest::addRow("network, broken header")
            << 2 << 0 << "b.bin" << Header(0xA0001, 0xA0000, 0) + Bytes(10) << "File-Head error."
            << 0 << QByteArray();
        // A stored transport other than 1 or 2 is the network for Load too, as it is at start.
        QTest::addRow("stored transport 3, broken header")
            << 3 << 0 << "b.bin" << Header(0xA0001, 0xA0000, 0) + Bytes(10) << "File-Head error."
            << 0 << QByteArray();
        QTest::addRow("network, setting of 128 bytes")
            << 2 << 0 << "s.txb" << Bytes(128) << "File-Head error." << 0 << QByteArray();
        // A Fast file fills a whole image: dataLength is the image size (0xA0000 for tx300_3_m,
        // 0x80000 for tx300_2_m, 0x10000 for tx300_1_b) and bytes no record writes stay 0xFF.
        QTest::addRow("network, fast tx300_3_m")
            << 2 << 1 << "m.hex" << FastFile("tx300_3_m", 0x010000, "\x01\x02") << "" << 0xA0000
            << QByteArray("\x01\x02\xFF");
        // Main images start at 0x010000, so the byte at 0x010001 lands at buffer index 1 between
        // two 0xFF bytes.
        QTest::addRow("network, fast tx300_2_m")
            << 2 << 1 << "m.hex" << FastFile("tx300_2_m", 0x010001, "\x03") << "" << 0x80000
            << QByteArray("\xFF\x03\xFF");
        // The boot image starts at address 0, so its byte lands at index 0.
        QTest::addRow("network, fast tx300_1_b")
            << 2 << 1 << "b.hex" << FastFile("tx300_1_b", 0x000000, "\x04") << "" << 0x10000
            << QByteArray("\x04\xFF");
        // Only known image names are taken; tx301_1_b is refused by its name.
        QTest::addRow("network, fast tx301_1_b")
            << 2 << 1 << "b.hex" << FastFile("tx301_1_b", 0, "\x04") << "File name error." << 0
            << QByteArray();
        // A second record writing 0x010000 again is a decode error, not an overwrite.
        QTest::addRow("network, fast overlapping records")
            << 2 << 1 << "m.hex"
            << FastFile("tx300_3_m", 0x010000, "\x01") + S2(0x010000, "\x02") + "\r\n"
            << "Motorola decode error." << 0 << QByteArray();
        // A line in another record format inside a Fast file stops the decode.
        QTest::addRow("network, fast line not an S-record")
            << 2 << 1 << "m.hex" << FastFile("tx300_3_m", 0x010000, "\x01") + ":020000040000FA\r\n"
            << "Motorola decode error." << 0 << QByteArray();
    }
    void load() {
        QFETCH(int, transport);
        QFETCH(int, mode);
        QFETCH(QString, name);
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QFETCH(int, dataLength);
        QFETCH(QByteArray, head);
        Rig r(transport);
        const QString path = r.Write(name, file);
        // Kept to show a failed load leaves the buffer bytes as they were.
        const QByteArray before = r.Buffer().data;
        r.Load(path, mode);
        // Success or failure, the busy flag, the progress window Form1 and Timer5 are all back off
        // when Load returns.
        QVERIFY(!r.app.BusyFlag);
        QVERIFY(!r.main->Form1().IsShown());
        QVERIFY(!r.main->Timer5().Enabled());
        // Only a network load of a .hex file asks for a mode; serial loads and other extensions
        // never call AskTransferMode.
        QCOMPARE(r.askedMode, transport == 2 && name.endsWith(".hex") ? 1 : 0);
        // A failure shows exactly one exclamation box titled Flashkit, leaves the window empty and
        // the DataLength at 0.
        if (!message.isEmpty()) {
            QCOMPARE(r.rig.dialogs.Texts(), QStringList{message});
            QCOMPARE(r.rig.dialogs.shown[0].icon, MsgIcon::Exclamation);
            QCOMPARE(r.rig.dialogs.shown[0].title, QStringLiteral("Flashkit"));
            QVERIFY(r.Empty());
            QCOMPARE(r.Buffer().data, before);
            QCOMPARE(r.Buffer().DataLength, 0);
            return;
        }
        // The shown texts are joined into the failure message so an unexpected box is named.
        QVERIFY2(r.rig.dialogs.shown.isEmpty(), qPrintable(r.rig.dialogs.Texts().join('|')));
        QVERIFY(r.Loaded());
        QVERIFY(r.ConnectedShown());
        const ProgrammerBuffer& b = r.Buffer();
        QCOMPARE(b.DataLength, dataLength);
        // Blocks are 128 bytes rounded up: 129 bytes give (129 + 127) / 128 = 2 blocks.
        QCOMPARE(b.BlockCount, (dataLength + 127) / 128);
        QCOMPARE(b.data.left(head.size()), head);
        if (transport == 1) {
            // Block layout: whole blocks, the last one padded with zeros.
            QCOMPARE(b.data.size(), qsizetype(b.BlockCount) * 128);
            // For 129 bytes the buffer is 256 bytes, the 127 behind the data all zero.
            QVERIFY(b.data.mid(dataLength).count('\0') == b.data.size() - dataLength);
            // The serial line always uses Standard mode, marks .hex files seven-bit, and counts
            // progress once per block.
            QCOMPARE(r.app.TransferMode, SendMode::Standard);
            QCOMPARE(b.SevenBitFlag, name.endsWith(".hex"));
            QCOMPARE(r.app.ProgressCounter, b.BlockCount);
        } else {
            // Over the network the buffer is flat: exactly dataLength bytes, no padding.
            QCOMPARE(b.data.size(), qsizetype(dataLength));
            // A file without the .hex extension gets mode 0 whatever frmSelect would answer.
            QCOMPARE(int(r.app.TransferMode), name.endsWith(".hex") ? mode : 0);
        }
        // The title puts two spaces after Flashkit and shows the path lower-cased.
        QCOMPARE(r.main->windowTitle(),
                 QStringLiteral("Flashkit  - ") + r.dir.filePath(name).toLower());
        QCOMPARE(r.app.LoadedPath, r.dir.filePath(name));
        // The opened message counts the whole file, header included, not dataLength.
        QCOMPARE(r.Status(), QStringLiteral("Status: ") + OpenedText(file.size()));
        // 3000 ms of simulated time clears the message back to the bare prefix.
        r.rig.loop.Advance(3000);
        QCOMPARE(r.Status(), QStringLiteral("Status: "));
    }

    // Failures found after the title is set: the serial header check keeps the new title, decode
    // failures reset it to plain Flashkit, and either way the status is left at its prefix.
    void failuresAfterTheTitleLeaveTheStatusPrefix_data() {
        QTest::addColumn<int>("transport");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("titleReset");
        QTest::addRow("header") << 1 << QByteArray(10, 'x') << "File-Head error." << false;
        QTest::addRow("decode") << 2 << FastFile("tx301_1_b", 0, "\x01") << "File name error."
                                << true;
        // A record at 0x010000 lies past the 0x10000-byte boot image; the load fails without a
        // box.
        QTest::addRow("outside the window, no message of its own")
            << 2 << FastFile("tx300_1_b", 0x010000, "\x01") << "" << true;
    }
    void failuresAfterTheTitleLeaveTheStatusPrefix() {
        QFETCH(int, transport);
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QFETCH(bool, titleReset);
        Rig r(transport);
        // The name is f.hex in every row, so the network rows ask for mode 1 and decode, while the
        // serial row never asks.
        const QString path = r.Write("f.hex", file);
        r.Load(path, 1);
        QCOMPARE(r.rig.dialogs.Texts(), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(r.Status(), QStringLiteral("Status: "));
        QCOMPARE(r.main->windowTitle(),
                 titleReset ? QStringLiteral("Flashkit") : "Flashkit  - " + path.toLower());
        QVERIFY(r.Empty());
        QVERIFY(!r.app.BusyFlag);
    }

    // 200 records of 32 bytes from 0x010000 make a file long enough for the decode to yield to the
    // loop.
    void fastLoadShowsItsProgress() {
        Rig r(2);
        QByteArray text = NameRecord("tx300_3_m") + "\r\n";
        for (int i = 0; i < 200; ++i)
            text += S2(0x010000 + 32 * i, QByteArray(32, char(i))) + "\r\n";
        const QString path = r.Write("m.hex", text);
        int maxSeen = -1;
        bool shownWhileDecoding = false;
        // Samples the progress window's maximum and whether it is up while BusyFlag is set.
        r.rig.loop.At(3, [&] { // a yield within the decode
            maxSeen = r.main->Form1().Maximum();
            shownWhileDecoding = r.main->Form1().IsShown() && r.app.BusyFlag;
        });
        // Taken before the load to show the decode writes into the existing image.
        const quint8* image = r.Buffer().FastMain640Image.data();
        r.Load(path, 1);
        QCOMPARE(r.Buffer().FastMain640Image.data(), image); // decoded in place, never reallocated
        QCOMPARE(r.Buffer().FastMain640Image.size(), size_t(0xA0000));
        // The progress maximum is the file size in bytes.
        QCOMPARE(maxSeen, int(text.size()));
        QVERIFY(shownWhileDecoding);
        QCOMPARE(r.app.ProgressCounter, int(text.size())); // every line with its two line-end bytes
        // The last record, at 0x010000 + 32·199, lands at buffer offset 32·199 = 6368, since the
        // main image starts at 0x010000.
        QCOMPARE(r.Buffer().data.mid(32 * 199, 32), QByteArray(32, char(199)));
    }

    void serialLoadLeavesTheIndicatorToThePort() {
        // Under RS232 the indicator says whether the port is open; a file in the buffer does not
        // make a closed port connected.
        Rig r(1);
        // Closing the port first makes the indicator show disconnected before anything is loaded.
        r.main->Handlers.ClosePort();
        QVERIFY(!r.ConnectedShown());
        r.Load(r.Write("logo.bin", QByteArray(300, '\x80')));
        QVERIFY(r.Loaded());
        QVERIFY(!r.ConnectedShown());
    }

    void serialLoadShowsItsProgress() {
        Rig r(1);
        // 128·40 + 1 bytes need 41 blocks, the extra byte taking a block of its own.
        const QString path = r.Write("a.bin", Bytes(128 * 40 + 1));
        QList<int> seen;
        // Samples progress at three yields, only while both Form1 and Timer5 are on.
        for (int at : {5, 15, 30})
            r.rig.loop.At(at, [&] {
                if (r.main->Form1().IsShown() && r.main->Timer5().Enabled())
                    seen << r.app.ProgressCounter;
            });
        r.Load(path);
        QCOMPARE(r.main->Form1().Maximum(), 41);
        QCOMPARE(seen.size(), 3); // the window is up and moving while the blocks are copied
        // Progress grows strictly between samples and never passes the block count.
        QVERIFY(seen[0] < seen[1] && seen[1] < seen[2] && seen[2] <= 41);
        QVERIFY(!r.main->Form1().IsShown());
    }

    void frmSelectChoosesTheMode() {
        // Unlike Rig::Load this leaves AskTransferMode alone, so the real TransferModeDialog opens
        // as a modal.
        Rig r(2);
        const QString path = r.Write("app.hex", ProgramText(3));
        r.rig.dialogs.openAnswers << path;
        // The real frmSelect: pick Standard and press Ok.
        WhileModal<TransferModeDialog> select([](TransferModeDialog& d) {
            d.findChild<QRadioButton*>("Op1_1")->setChecked(true);
            d.findChild<QPushButton*>("cmdOk")->click();
        });
        r.main->ToolbarClick("OpenHexFile");
        QVERIFY2(select.Done(), select.Why());
        QCOMPARE(r.app.TransferMode, SendMode::Standard);
        // The Standard mode holds the program text byte for byte.
        QCOMPARE(r.Buffer().data, ProgramText(3));
    }

    void cancelAndBusyChangeNothing() {
        Rig r(1);
        r.main->ToolbarClick("OpenHexFile"); // no scripted answer: cancelled
        // Exactly one open dialog was requested, with the parameters checked below.
        QCOMPARE(r.rig.dialogs.openRequests.size(), 1);
        const FileDialogRequest req = r.rig.dialogs.openRequests[0];
        QCOMPARE(req.title, QStringLiteral("Load"));
        // The filter is pipe-separated pairs of label and pattern.
        QCOMPARE(
            req.filter,
            QStringLiteral(
                "hex format (*.hex)|*.hex|bitmap format (*.bin)|*.bin|setting file (*.txb)|*.txb"));
        QCOMPARE(req.initialName, QStringLiteral("*.hex"));
        QCOMPARE(req.initialDir, QDir::currentPath());
        QCOMPARE(req.filterIndex, 0);
        QVERIFY(req.fileMustExist);
        QVERIFY(!r.app.BusyFlag);
        QVERIFY(r.Empty());
        // The title still names the model, as nothing was loaded.
        QCOMPARE(r.main->windowTitle(), QStringLiteral("Flashkit - TX300"));

        // With BusyFlag set Load returns before any dialog, so the request count stays 1 and the
        // queued answer is never taken.
        r.app.BusyFlag = true;
        r.Load(r.Write("a.bin", Bytes(300)));
        QCOMPARE(r.rig.dialogs.openRequests.size(), 1); // no dialog while busy
        QCOMPARE(r.Buffer().DataLength, 0);
        // Clear while busy leaves the status alone.
        r.main->ToolbarClick("ClearBuffer");
        QCOMPARE(r.Status(), QStringLiteral("Status: "));
    }

    void unreadableChoicesAreRefused() {
        Rig r(2);
        // A folder named like a bitmap passes the dialog but cannot be read as a file.
        QVERIFY(QDir().mkpath(r.dir.filePath("folder.bin")));
        r.Load(r.dir.filePath("folder.bin"));
        r.Load(r.dir.filePath("gone.txb")); // deleted after it was chosen
        // Each refusal shows its own box; neither changes the title or the buffer.
        QCOMPARE(r.rig.dialogs.Texts(), (QStringList{"File Open Error", "File Open Error"}));
        QVERIFY(r.Empty());
        QVERIFY(!r.app.BusyFlag);
        QCOMPARE(r.main->windowTitle(), QStringLiteral("Flashkit - TX300"));
    }

    void failedLoadKeepsTheBufferItHeld() {
        Rig r(1);
        r.Load(r.Write("a.bin", Bytes(300)));
        QVERIFY(r.Loaded());
        // Clear empties the window but not the buffer, whose bytes the failed load below must
        // leave as they are.
        r.main->ToolbarClick("ClearBuffer");
        const QByteArray held = r.Buffer().data;
        // Five data bytes behind a header promising 0x10000 fail the header check.
        r.Load(r.Write("b.txb", Header(0x90000, 0x9FFFF, 0x10000) + Bytes(5)));
        QCOMPARE(r.rig.dialogs.Texts(), QStringList{"File-Head error."});
        QCOMPARE(r.Buffer().data, held);
        // The length and header length from before both stay; the failed load writes neither.
        QCOMPARE(r.Buffer().DataLength, 300);
        QCOMPARE(r.Buffer().HeaderLength, 0);
        QVERIFY(r.Empty());
    }

    void clearReturnsToEmpty() {
        Rig r(1, 2);
        r.Load(r.Write("a.bin", Bytes(300)));
        // 5000 ms lets the opened message expire first, so the status checked below comes from
        // Clear alone.
        r.rig.loop.Advance(5000);
        r.main->Command("mnuClear")->trigger();
        QVERIFY(r.Empty());
        QVERIFY(!r.Enabled("ClearBuffer"));
        QVERIFY(!r.Enabled("SendHexFile"));
        QCOMPARE(r.main->windowTitle(), QStringLiteral("Flashkit - KD30"));
        QCOMPARE(r.Status(), QStringLiteral("Status: File is closed."));
        // Clear also returns the file handle number to 0.
        QCOMPARE(r.app.FileHandleNumber, 0);
        QCOMPARE(r.Buffer().DataLength, 300); // still readable until the next load
        QCOMPARE(r.Buffer().data.left(300), Bytes(300));
        // Like the opened message, the closed one is cleared after 3000 ms.
        r.rig.loop.Advance(3000);
        QCOMPARE(r.Status(), QStringLiteral("Status: "));
    }

    // Each row loads `length` bytes and saves over a 5000-byte file; written says whether that
    // file ends up exactly the loaded bytes.
    void save_data() {
        QTest::addColumn<int>("transport");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("written");
        // The serial buffer is padded to 256 bytes, yet only the 200 loaded bytes are saved.
        QTest::addRow("200 bytes from the block layout") << 1 << 200 << "out.hex" << true;
        QTest::addRow("flat layout") << 2 << 1000 << "out.hex" << true;
        // Every target starts 5000 bytes long, so a written file is cut to the loaded length
        // rather than overlaid.
        QTest::addRow("over a longer file") << 1 << 200 << "long.hex" << true;
        // untitled.hex is the dialog's initial name; choosing it saves nothing and leaves the old
        // bytes.
        QTest::addRow("untitled.hex saves nothing") << 1 << 200 << "untitled.hex" << false;
    }
    void save() {
        QFETCH(int, transport);
        QFETCH(int, length);
        QFETCH(QString, target);
        QFETCH(bool, written);
        Rig r(transport);
        r.Load(r.Write("a.bin", Bytes(length)));
        const QString out = r.Write(target, Bytes(5000, false));
        r.rig.dialogs.saveAnswers << out;
        QVERIFY(!r.main->Command("mnuSaveFile")->isVisible()); // no way to it in the window
        // With the menu item hidden, Save is reached through its handler.
        r.main->Handlers.Save();
        // value(0) yields a default request when no dialog was asked for, so the comparisons fail
        // instead of indexing past the end.
        const FileDialogRequest req = r.rig.dialogs.saveRequests.value(0);
        QCOMPARE(req.title, QStringLiteral("Save"));
        QCOMPARE(req.filter, QStringLiteral("hex format (*.hex)|*.hex"));
        QCOMPARE(req.initialName, QStringLiteral("untitled.hex"));
        QVERIFY(req.overwritePrompt);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), written ? Bytes(length) : Bytes(5000, false));
        QVERIFY(!r.app.BusyFlag);
        QVERIFY(!r.main->Form1().IsShown());
        if (written)
            QCOMPARE(r.Status(), QStringLiteral("Status: Saving file..."));
    }

    void saveThatCannotWriteSaysSo() {
        Rig r(1);
        r.Load(r.Write("a.bin", Bytes(200)));
        // A path inside folders that don't exist cannot be opened for writing.
        r.rig.dialogs.saveAnswers << r.dir.filePath("no/such/folder/out.hex");
        r.main->Handlers.Save();
        QCOMPARE(r.rig.dialogs.Texts(), QStringList{"File Open Error"});
        QVERIFY(!r.app.BusyFlag);
    }

    // Each row is CR LF, a space, a ten-figure label, " | ", then words of four hex figures each
    // followed by a space.
    void dump_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("rows");
        // A lone byte gives its two figures, two blanks for the missing byte, then the separating
        // space.
        QTest::addRow("one byte: one word and two blanks")
            << QByteArray("\x0A") << "\r\n 0000000000 | 0A   ";
        // 34 bytes make a full row of 16 words and a second of one word; the second label is
        // 0000000010, the word count 16 in hex, not the byte offset 32.
        QTest::addRow("two rows")
            << QByteArray::fromHex(
                   "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021")
            << "\r\n 0000000000 | 0001 0203 0405 0607 0809 0A0B 0C0D 0E0F 1011 1213 1415 1617 1819 "
               "1A1B 1C1D 1E1F "
               "\r\n 0000000010 | 2021 ";
    }
    void dump() {
        QFETCH(QByteArray, data);
        QFETCH(QString, rows);
        Rig r(1);
        // Zeros pad every row's file to 300 bytes, the size the status reports after the dump.
        r.Load(r.Write("a.bin", data + QByteArray(300 - data.size(), '\0')));
        r.Buffer().DataLength = int(data.size()); // what a read leaves
        r.Buffer().BlockCount = 1;
        r.wiring->ShowBufferDump();
        // The heading is 25 spaces and sixteen column labels, then a second line of 92
        // underscores.
        const QString title = QString(25, ' ') +
                              "00     01     02     03     04     05     06     07     08     09   "
                              "  0A     0B     0C     0D     0E     0F  "
                              "\r\n " +
                              QString(92, '_');
        const QString expected = title + rows;
        QCOMPARE(BufferDumpText(r.wiring->Image(), 2, 300), expected);
        QVERIFY(r.wiring->DumpWindow().isVisible());
        // The dump window shows the same text with LF line ends.
        QCOMPARE(r.wiring->DumpWindow().Dump(), QString(expected).replace("\r\n", "\n"));
        // The dump leaves the status at the load's opened message.
        QCOMPARE(r.Status(), QStringLiteral("Status: File is opened(300bytes)"));
        QVERIFY(!r.main->Form1().IsShown());
        // 20 a block, 13 a piece of eight blocks, one a row of the chosen file's 32 bytes, and 2.
        QCOMPARE(r.main->Form1().Maximum(), 20 * 1 + 13 * 1 + 300 / 32 + 2);
        // For the one-byte row this is 20 + (1 + 31) / 32 − 1 = 20; for the 34-byte row 20 + 2 − 1
        // = 21.
        QCOMPARE(r.app.ProgressCounter, 20 + 13 * 0 + int(data.size() + 31) / 32 - 1);
    }

    void dumpRowLabelsCountWords() {
        Rig r(2);
        // 18 full rows of 32 bytes each.
        r.Load(r.Write("a.bin", Bytes(32 * 18)));
        const QString dump = BufferDumpText(r.wiring->Image(), 2, 32 * 18);
        const QStringList lines = dump.split("\r\n");
        // The split gives the heading line, the underscore line, then one line per row.
        QCOMPARE(lines.size(), 2 + 18);
        // Row 17 starts at word 17·16 = 272 = 0x110.
        QVERIFY(lines[2 + 17].startsWith(" 0000000110 | A0A1 "));
        // A full row is the 14-character prefix and 16 words of five characters.
        QCOMPARE(lines[2 + 17].size(), 14 + 16 * 5);
    }

    // Each row loads a file and presses Send; format is the text expected in field 5, empty when
    // Program refuses.
    void programPreparation_data() {
        QTest::addColumn<int>("transport");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("fields"); // Text1, Text2, Text3, Text4
        QTest::addColumn<int>("bufferFormat");
        // A bitmap defaults to 0A0000, its end 0x0A0000 + 1000 − 1 = 0A03E7, and buffer bounds 0
        // to 999.
        QTest::addRow("serial bitmap of 1,000 bytes")
            << 1 << "a.bin" << Bytes(1000) << "Bitmap Format."
            << QStringList{"0A0000", "0A03E7", "000000", "0003E7"} << 2;
        // Setting files go at 090000; 0x10000 bytes end at 09FFFF.
        QTest::addRow("serial setting file")
            << 1 << "a.txb" << Bytes(0x10000) << "Setting File."
            << QStringList{"090000", "09FFFF", "000000", "00FFFF"} << 2;
        // A header places the setting file where the plain one goes.
        QTest::addRow("serial setting behind a header")
            << 1 << "a.txb" << Header(0x90000, 0x9FFFF, 0x10000) + Bytes(0x10000) << "Setting File."
            << QStringList{"090000", "09FFFF", "000000", "00FFFF"} << 2;
        // A program file shows the whole range 000000 to 1FFFFF and BufferFormat 1.
        QTest::addRow("serial program file")
            << 1 << "app.hex" << ProgramText(10) << "Motorola Format."
            << QStringList{"000000", "1FFFFF", "000000", SixHex(ProgramText(10).size() - 1)} << 1;
        // A .bin holding S-record text is refused over the serial line.
        QTest::addRow("serial text .bin refused")
            << 1 << "t.bin" << ProgramText(10) << "" << QStringList() << 2;
        QTest::addRow("network setting of 70,000 refused")
            << 2 << "a.txb" << Bytes(70000) << "" << QStringList() << 0;
        // On the network a header may place a bitmap above 1FFFFF, and BufferFormat stays 0 on the
        // network in every row.
        QTest::addRow("network bitmap behind a header above the top")
            << 2 << "a.bin" << Header(0x1F0000, 0x20FFFF, 0x20000) + Bytes(0x20000)
            << "Bitmap Format." << QStringList{"1F0000", "20FFFF", "000000", "01FFFF"} << 0;
    }
    void programPreparation() {
        QFETCH(int, transport);
        QFETCH(QString, name);
        QFETCH(QByteArray, file);
        QFETCH(QString, format);
        QFETCH(QStringList, fields);
        Rig r(transport);
        r.Load(r.Write(name, file));
        QVERIFY(r.Loaded());
        r.main->ToolbarClick("SendHexFile");
        QTEST(int(r.Buffer().BufferFormat), "bufferFormat");
        // Send and About are disabled whether or not the dialog opens.
        QVERIFY(!r.Enabled("SendHexFile"));
        QVERIFY(!r.Enabled("mnuAbout"));
        ProgramDialog& dialog = r.wiring->ProgramForm();
        if (format.isEmpty()) {
            // A refusal shows one File Open Error, keeps the main window and re-enables Clear.
            QCOMPARE(r.rig.dialogs.Texts(), QStringList{"File Open Error"});
            QVERIFY(r.Enabled("ClearBuffer"));
            QVERIFY(r.main->isVisible());
            QVERIFY(!dialog.isVisible());
            return;
        }
        QVERIFY(r.rig.dialogs.shown.isEmpty());
        QVERIFY(!r.Enabled("ClearBuffer"));
        // The main window hides while the program dialog is up.
        QVERIFY(!r.main->isVisible());
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.findChild<QGroupBox*>("Frame2")->isVisible());
        QCOMPARE(r.Field(5)->text(), format);
        QCOMPARE((QStringList{r.Field(1)->text(), r.Field(2)->text(), r.Field(3)->text(),
                              r.Field(4)->text()}),
                 fields);
        // The address fields are editable only for bitmap and setting files; an S-record program
        // places itself.
        const bool raw = format != "Motorola Format.";
        for (int n = 1; n <= 4; ++n)
            QCOMPARE(r.Field(n)->isEnabled(), raw);

        // Run hands the fields over and stops the transfer progress display afterwards.
        QList<ProgramJob> jobs;
        dialog.OnRun = [&](const ProgramJob& job) {
            jobs << job;
            r.main->Timer3().SetEnabled(true);
        };
        dialog.findChild<QPushButton*>("Command1")->click();
        QCOMPARE(jobs.size(), 1);
        // The job carries field 1 as DeviceStart and field 4 as BufferEnd, with the path
        // lower-cased.
        QCOMPARE(jobs[0].DeviceStart, fields[0]);
        QCOMPARE(jobs[0].BufferEnd, fields[3]);
        QCOMPARE(jobs[0].BufferFormat, r.Buffer().BufferFormat);
        QCOMPARE(jobs[0].FilePath, r.dir.filePath(name).toLower());
        QVERIFY(!r.main->Timer3().Enabled());

        r.app.BusyFlag = true; // as a transfer that has ended leaves it to Close
        // Close hides the dialog, shows the main window, clears BusyFlag and enables Send, Clear
        // and About again.
        dialog.findChild<QPushButton*>("Command2")->click();
        QVERIFY(!dialog.isVisible());
        QVERIFY(r.main->isVisible());
        QVERIFY(!r.app.BusyFlag);
        for (const char* n : {"SendHexFile", "ClearBuffer", "mnuAbout"})
            QVERIFY2(r.Enabled(n), n);
    }

    // The buffer holds 0xB0000 bytes in every row, so Device End is start + 0xAFFFF.
    void deviceStartRules_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("boxes");
        // 0x150000 + 0xAFFFF = 0x1FFFFF, the device top, is still accepted.
        QTest::addRow("end at the device top") << "150000"
                                               << "150000"
                                               << "1FFFFF" << QStringList();
        // Figures are upper-cased; 0x0B00FF + 0xAFFFF = 0x1600FE.
        QTest::addRow("lower-case figures") << "0b00ff"
                                            << "0B00FF"
                                            << "1600FE" << QStringList();
        // 0x160000 + 0xAFFFF = 0x20FFFF passes the top, so Out Range! is shown and the start falls
        // back to 0A0000, end 14FFFF.
        QTest::addRow("Out Range! resets the start") << "160000"
                                                     << "0A0000"
                                                     << "14FFFF" << QStringList{"Out Range!"};
        // Only hex figures get through, giving 12345 and end 0x12345 + 0xAFFFF = 0x0C2344.
        QTest::addRow("other keys are held back") << "1x2-3g4 5"
                                                  << "12345"
                                                  << "0C2344" << QStringList();
    }
    void deviceStartRules() {
        QFETCH(QString, typed);
        Rig r(1);
        r.Load(r.Write("a.bin", Bytes(0xB0000)));
        r.main->ToolbarClick("SendHexFile");
        QLineEdit* text1 = r.Field(1);
        QCOMPARE(r.Field(4)->text(), QStringLiteral("0AFFFF"));
        // Selecting all makes the first typed key replace the default start.
        text1->selectAll();
        // keyClicks types one key at a time, so every prefix is checked too; in the Out Range! row
        // only the full 160000 passes the top.
        QTest::keyClicks(text1, typed);
        QTEST(text1->text(), "start");
        QTEST(r.Field(2)->text(), "end");
        QTEST(r.rig.dialogs.Texts(), "boxes");
        // After Out Range! the reset start is left selected.
        if (!r.rig.dialogs.shown.isEmpty()) {
            QCOMPARE(r.rig.dialogs.shown[0].icon, MsgIcon::Exclamation);
            QCOMPARE(text1->selectedText(), QStringLiteral("0A0000"));
        }
    }

    // Only printable characters that are not hexadecimal figures are held back: the keys that
    // edit a field and move the focus work in Device Start as anywhere else.
    void deviceStartEditingKeys_data() {
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("focusStays");
        const int none = Qt::NoModifier;
        // Backspace at the end removes the last figure.
        QTest::addRow("Backspace") << 5 << int(Qt::Key_Backspace) << none << "0B00"
                                   << "" << true;
        // Delete at the front removes the first figure.
        QTest::addRow("Delete") << 0 << int(Qt::Key_Delete) << none << "B000"
                                << "" << true;
        // Tab moves the focus out of the field.
        QTest::addRow("Tab leaves") << 5 << int(Qt::Key_Tab) << none << "0B000"
                                    << "" << false;
        QTest::addRow("Ctrl+A selects")
            << 5 << int(Qt::Key_A) << int(Qt::ControlModifier) << "0B000"
            << "0B000" << true;
        // The clipboard holds "C", set in the test, and is pasted at the cursor.
        QTest::addRow("Ctrl+V pastes")
            << 5 << int(Qt::Key_V) << int(Qt::ControlModifier) << "0B000C"
            << "" << true;
        // Key_C without a modifier types a lower-case c, which the field holds as C.
        QTest::addRow("lower-case figure") << 5 << int(Qt::Key_C) << none << "0B000C"
                                           << "" << true;
        // A letter beyond F and a space are held back without a box.
        QTest::addRow("letter beyond F") << 5 << int(Qt::Key_G) << none << "0B000"
                                         << "" << true;
        QTest::addRow("space") << 5 << int(Qt::Key_Space) << none << "0B000"
                               << "" << true;
    }
    void deviceStartEditingKeys() {
        QFETCH(int, cursor);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, focusStays);
        Rig r(1);
        r.Load(r.Write("a.bin", Bytes(0x1000)));
        r.main->ToolbarClick("SendHexFile");
        QLineEdit* text1 = r.Field(1);
        // Set before the key so the Ctrl+V row has something to paste.
        QGuiApplication::clipboard()->setText("C");
        text1->setText("0B000");
        text1->setFocus();
        text1->setCursorPosition(cursor);
        QTest::keyClick(text1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTEST(text1->text(), "text");
        QTEST(text1->selectedText(), "selected");
        QCOMPARE(text1->window()->focusWidget() == text1, focusStays);
        // None of these keys shows a box.
        QVERIFY(r.rig.dialogs.shown.isEmpty());
    }

    void outOfRangeHeaderStartIsSaidOnce() {
        Rig r(1);
        // The header places 0x20000 bytes from 1F0000 to 20FFFF.
        r.Load(r.Write("a.bin", Header(0x1F0000, 0x20FFFF, 0x20000) + Bytes(0x20000)));
        r.main->ToolbarClick("SendHexFile");
        r.Field(1)->selectAll();
        // The prefixes typed on the way fit; one box is shown for 1F0001, and the start returns to
        // the header's 1F0000, not the bitmap default 0A0000.
        QTest::keyClicks(r.Field(1), "1F0001");
        QCOMPARE(r.rig.dialogs.Texts(), QStringList{"Out Range!"});
        QCOMPARE(r.Field(1)->text(), QStringLiteral("1F0000"));
    }

    // Every ASCII code is tried; only the 22 figures of both cases pass.
    void isHex() {
        QString accepted;
        for (char16_t c = 0; c < 128; ++c)
            if (IsHex(c))
                accepted += QChar(c);
        QCOMPARE(accepted, QStringLiteral("0123456789ABCDEFabcdef"));
    }

    // The window's body tells what is loaded, as the Program command will take it, and that
    // nothing is once the buffer is cleared.
    void loadedFilePanel_data() {
        QTest::addColumn<int>("transport");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("shown"); // kind, size, flash
        // A mixed-case extension is still taken as a bitmap; sizes are shown with thousands
        // separators.
        QTest::addRow("serial bitmap, name in mixed case")
            << 1 << "LOGO.Bin" << Bytes(1000) << 2
            << QStringList{"Bitmap", "1,000 bytes",
                           "0A0000 to 0A03E7 (the usual place for bitmaps)"};
        QTest::addRow("serial setting file with header")
            << 1 << "Scale.TXB" << Header(0x90000, 0x9FFFF, 0x10000) + Bytes(0x10000) << 2
            << QStringList{"Setting file with header", "65,536 bytes",
                           "090000 to 09FFFF (from its header)"};
        QTest::addRow("serial S-record program")
            << 1 << "App.hex" << ProgramText(10) << 2
            << QStringList{"S-record program", ByteCountText(ProgramText(10).size()) + " bytes",
                           "where its S-records say"};
        // For Fast images the size shown is the whole image, not the file.
        QTest::addRow("network Fast main image 2")
            << 2 << "m.hex" << FastFile("tx300_2_m", 0x010001, "\x03") << 1
            << QStringList{"S-record program, Fast main (512 KiB) image 2", "524,288 bytes",
                           "the scale places the main (512 KiB) image itself"};
        QTest::addRow("network Fast boot image 1")
            << 2 << "b.hex" << FastFile("tx300_1_b", 0x000000, "\x04") << 1
            << QStringList{"S-record program, Fast boot image 1", "65,536 bytes",
                           "the scale places the boot image itself"};
        QTest::addRow("network bitmap with header above the top")
            << 2 << "a.bin" << Header(0x1F0000, 0x20FFFF, 0x20000) + Bytes(0x20000) << 2
            << QStringList{"Bitmap with header", "131,072 bytes",
                           "1F0000 to 20FFFF (from its header)"};
        // The panel says in advance that Program will refuse this file.
        QTest::addRow("serial text in a .bin: Program will refuse it")
            << 1 << "t.bin" << ProgramText(10) << 2
            << QStringList{"Not a file the scale takes this way",
                           ByteCountText(ProgramText(10).size()) + " bytes",
                           "none: Program will refuse it"};
    }
    void loadedFilePanel() {
        QFETCH(int, transport);
        QFETCH(QString, name);
        QFETCH(QByteArray, file);
        QFETCH(int, mode);
        QFETCH(QStringList, shown);
        Rig r(transport);
        // Before any load the panel has no values and shows the nothing-loaded label.
        QCOMPARE(r.main->LoadedFileValues(), QStringList{});
        QVERIFY(r.main->findChild<QLabel*>("lblNothingLoaded")->isVisible());
        const QString path = r.Write(name, file);
        r.Load(path, mode);
        QVERIFY(r.Loaded());
        const QStringList values = r.main->LoadedFileValues();
        QCOMPARE(values.value(0), name); // as on disk, not lower-cased like the title
        // The second value is the folder in native separators.
        QCOMPARE(values.value(1), QDir::toNativeSeparators(r.dir.path()));
        QCOMPARE(values.mid(2), shown);
        QVERIFY(r.main->findChild<QLabel*>("lblLoadedName")->isVisible());
        QVERIFY(!r.main->findChild<QLabel*>("lblNothingLoaded")->isVisible());
        QVERIFY(r.main->windowTitle().endsWith(path.toLower())); // the title as it always was

        // Clearing returns the panel to its nothing-loaded state.
        r.main->Command("mnuClear")->trigger();
        QVERIFY(r.Empty());
        QCOMPARE(r.main->LoadedFileValues(), QStringList{});
        QVERIFY(r.main->findChild<QLabel*>("lblNothingLoaded")->isVisible());
    }

    void loadedFilePanelKeepsAFailedLoadOut() {
        Rig r(1);
        // An empty file fails to load, so the panel stays empty.
        r.Load(r.Write("empty.bin", QByteArray()));
        QVERIFY(r.Empty());
        QCOMPARE(r.main->LoadedFileValues(), QStringList{});
    }
};

// QTEST_MAIN builds the application and runs every private slot with its _data rows; the moc
// include supplies the meta-object Q_OBJECT needs.
QTEST_MAIN(ImageCommandsTest)
#include "tst_image_commands.moc"
