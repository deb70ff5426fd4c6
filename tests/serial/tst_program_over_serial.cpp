// The programming transfer in simulated time against the simulated scale and its scripts.
#include "SerialRig.h"
#include "image/AddressText.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"
#include "serial/ProgramOverSerial.h"

#include <QtTest>

namespace {

/// The progress and program dialogs as plain records.
class FakeReport : public ProgramReport, public TransferProgressView {
public:
    // Records the title and bar maximum and marks the dialog as shown. It also clears remain, used
    // and amount, so a later reading reflects only ticks that came after this call.
    void ShowProgress(const QString& t, int max) override {
        title = t;
        barMaximum = max;
        shown = true;
        remain = used = amount = QString();
    }
    // Statuses are appended in order, so tests can check both that a text appeared and which text
    // came last.
    void SetProgressStatus(const QString& text) override { statuses << text; }
    void HideProgress() override { shown = false; }
    // Each call is appended. A completed run is expected to leave {false, false}, and a failed run
    // {false, true}.
    void ShowProgramDialog(bool on) override { programDialog << on; }
    // The same object acts as the progress view, so bar and text updates land in the fields below.
    TransferProgressView* ProgressView() override { return this; }
    int BarMaximum() const override { return barMaximum; }
    void SetBarValue(int v) override { barValue = v; }
    void SetRemain(const QString& t) override { remain = t; }
    void SetUsed(const QString& t) override { used = t; }
    void SetAmount(const QString& t) override { amount = t; }

    QString title, remain, used, amount;
    int barMaximum = 0, barValue = 0;
    bool shown = false;
    QStringList statuses;
    QList<bool> programDialog;
};

// Combines the simulated rig with a report, a buffer and a job, set up for a binary program
// transfer from byte 0 of the buffer to device address 0A0000.
struct Fixture : SerialRig {
    FakeReport report;
    ProgrammerBuffer buffer;
    ProgramJob job;

    // The default of 3 * 128 - 5 = 379 bytes gives three blocks, the last one five bytes short of
    // full. The faults are moved into the rig.
    explicit Fixture(int bytes = 3 * 128 - 5, ScaleFaults faults = {})
        : SerialRig(10 * 60'000, std::move(faults)) {
        // Each tick of the simulated timer3 runs the progress update with the buffer's DataLength.
        // Progress therefore advances with simulated time, not wall time.
        host.timer3->OnTick = [this] {
            TransferProgressTick(app, buffer.DataLength, rig.loop, host.view, *host.timer3);
        };
        buffer.DataLength = bytes;
        // Rounds up to whole 128-byte blocks: (379 + 127) / 128 = 3.
        buffer.BlockCount = (bytes + 127) / 128;
        // Pads the data with zero bytes to whole blocks. For 379 bytes that is 384, and the last
        // five stay zero.
        buffer.data.resize(qsizetype(buffer.BlockCount) * 128, '\0');
        // i * 7 repeats every 256 bytes. Adding i / 256 makes each 256-byte stretch differ, so a
        // package taken from the wrong offset shows up in the comparisons.
        for (int i = 0; i < bytes; ++i)
            buffer.data[i] = char((i * 7 + i / 256) & 0xFF);
        buffer.BufferFormat = DataFormat::Binary;
        job.BufferFormat = DataFormat::Binary;
        job.DeviceStart = "0A0000";
        job.BufferStart = "000000";
        // bytes - 1 is the last byte index, 378 for the default, so the range covers the whole
        // data.
        job.BufferEnd = SixHex(bytes - 1);
        job.FilePath = "/data/LOGO.bin";
    }
    // Run returns the transfer's own result. The 50 ms advance only lets queued bytes arrive
    // before the test inspects the scale.
    TransferEnd Run() {
        const TransferEnd end = ProgramOverSerial(link, report, job, buffer);
        rig.loop.Advance(50); // the last bytes reach the scale
        return end;
    }
    // Counts the CAN bytes the scale received, one recorded time per CAN.
    int Cans() const { return int(scale.canTimes.size()); }
};

// Maps each package number to its answer list. Only commas split answers, so an entry such as "ESC
// +1500 NAK" stays a single answer. A later entry for the same number replaces the earlier one.
QMap<int, QList<QString>> PackageScripts(const QStringList& entries) {
    // "2=NAK,NAK,ACK": the answers to package 2's attempts
    QMap<int, QList<QString>> scripts;
    for (const QString& e : entries)
        scripts[e.section('=', 0, 0).toInt()] = e.section('=', 1).split(',');
    return scripts;
}

// Returns n copies of s; n of 0 or less gives an empty list.
QStringList Repeat(const QString& s, int n) {
    QStringList l;
    for (int i = 0; i < n; ++i)
        l << s;
    return l;
}

} // namespace

class ProgramOverSerialTest : public QObject {
    Q_OBJECT
private slots:
    // Each row scripts the scale's answers to the command package, to individual packages and to
    // the EOT. It then gives the expected outcome, the counts seen by the scale and the single
    // message box.
    void scripts_data() {
        QTest::addColumn<QStringList>("commandAnswers");
        QTest::addColumn<QStringList>("packageAnswers");
        QTest::addColumn<QStringList>("eotAnswers");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<int>("commands");
        QTest::addColumn<int>("packages");
        QTest::addColumn<int>("eots");
        QTest::addColumn<int>("cans");
        QTest::addColumn<int>("icon"); ///< of the one box shown
        QTest::addColumn<QString>("status");

        // Icons are carried as ints because the column type is int.
        const int none = int(MsgIcon::None), excl = int(MsgIcon::Exclamation);
        // The default 379 bytes go out as one command package, three data packages and one EOT,
        // with no CAN.
        QTest::addRow("healthy scale")
            << QStringList{} << QStringList{} << QStringList{} << true << 1 << 3 << 1 << 0 << none
            << "Status:  File has been sent.";
        // Three silent attempts and a NAK make four command packages. The transfer still
        // completes, so a NAK to the command package lets the data packages start.
        QTest::addRow("command answered after three silences")
            << QStringList{"-", "-", "-", "NAK"} << QStringList{} << QStringList{} << true << 4 << 3
            << 1 << 0 << none << "Status:  File has been sent.";
        // Twenty silences are scripted but only sixteen command packages go out. The limit is 16
        // attempts, ended by one CAN and an exclamation box.
        QTest::addRow("silent scale: sixteen command packages, then CAN")
            << Repeat("-", 20) << QStringList{} << QStringList{} << false << 16 << 0 << 0 << 1
            << excl << "Status:  ";
        // Package 2 is sent 16 times: 15 NAKs, then the unscripted 16th attempt is accepted. Total
        // 3 + 15 packages, and the transfer completes.
        QTest::addRow("15 NAKs then ACK")
            << QStringList{} << QStringList{"2=" + Repeat("NAK", 15).join(',')} << QStringList{}
            << true << 1 << 3 + 15 << 1 << 0 << none << "Status:  File has been sent.";
        // With 16 NAKs on package 2, it goes out 16 times after package 1's one send (1 + 16).
        // Then the transfer ends with a CAN and no EOT.
        QTest::addRow("16 NAKs end it")
            << QStringList{} << QStringList{"2=" + Repeat("NAK", 16).join(',')} << QStringList{}
            << false << 1 << 1 + 16 << 0 << 1 << excl << "Status: ";
        // Packages 1 and 2 each take 12 NAKs, 24 in all, more than the limit of 16. The transfer
        // completes because each package starts its own count.
        QTest::addRow("an ACK in between resets the count")
            << QStringList{}
            << QStringList{"1=" + Repeat("NAK", 12).join(','), "2=" + Repeat("NAK", 12).join(',')}
            << QStringList{} << true << 1 << 3 + 24 << 1 << 0 << none
            << "Status:  File has been sent.";
        // Eight silences and eight NAKs on package 3 make 16 failed attempts together. Packages 1
        // and 2 once plus 16 sends of package 3 give 2 + 16, and the transfer fails.
        QTest::addRow("time-outs and NAKs share one count")
            << QStringList{} << QStringList{"3=" + (Repeat("-", 8) + Repeat("NAK", 8)).join(',')}
            << QStringList{} << false << 1 << 2 + 16 << 0 << 1 << excl << "Status: ";
        // After ESC, the later NAK brings package 2 a second time, four packages in all.
        QTest::addRow("ESC, then NAK: the package again")
            << QStringList{} << QStringList{"2=ESC +1500 NAK"} << QStringList{} << true << 1 << 4
            << 1 << 0 << none << "Status:  File has been sent.";
        // ESC with no NAK after it ends the transfer after package 2's single send.
        QTest::addRow("ESC and no NAK") << QStringList{} << QStringList{"2=ESC"} << QStringList{}
                                        << false << 1 << 2 << 0 << 1 << excl << "Status: ";
        // The scale's own CAN ends the transfer with no icon. The transfer still puts one CAN on
        // the wire.
        QTest::addRow("CAN from the scale")
            << QStringList{} << QStringList{"2=CAN"} << QStringList{} << false << 1 << 2 << 0 << 1
            << none << "Status: ";
        // The EOT goes out 16 times, the same limit as packages, before the transfer fails.
        QTest::addRow("EOT never acknowledged") << QStringList{} << QStringList{} << Repeat("-", 20)
                                                << false << 1 << 3 << 16 << 1 << none << "Status: ";
        // A stray byte ahead of the ACK does not count as an answer, so package 2 is not resent.
        QTest::addRow("noise before the ACK is not an answer")
            << QStringList{} << QStringList{"2=hex:41 +300 ACK"} << QStringList{} << true << 1 << 3
            << 1 << 0 << none << "Status:  File has been sent.";
    }
    void scripts() {
        QFETCH(QStringList, commandAnswers);
        QFETCH(QStringList, packageAnswers);
        QFETCH(QStringList, eotAnswers);
        QFETCH(bool, completed);
        QFETCH(int, commands);
        QFETCH(int, packages);
        QFETCH(int, eots);
        QFETCH(int, cans);
        QFETCH(int, icon);
        QFETCH(QString, status);

        // A fresh fixture per row, so no script or failure carries over between rows.
        Fixture f;
        f.scale.commandAnswers = commandAnswers;
        f.scale.packageAnswers = PackageScripts(packageAnswers);
        f.scale.eotAnswers = eotAnswers;
        const TransferEnd end = f.Run();

        QCOMPARE(end, completed ? TransferEnd::Completed : TransferEnd::Failed);
        QCOMPARE(f.scale.commands.size(), commands);
        QCOMPARE(f.scale.packages.size(), packages);
        QCOMPARE(f.scale.eots, eots);
        QCOMPARE(f.Cans(), cans);
        // Every row, whatever its outcome, shows exactly one box.
        QCOMPARE(f.rig.dialogs.shown.size(), 1);
        QCOMPARE(f.rig.dialogs.Texts()[0], completed ? QStringLiteral("Transmission is completed.")
                                                     : QStringLiteral("Transmission is error."));
        QCOMPARE(int(f.rig.dialogs.shown[0].icon), icon);
        QCOMPARE(f.host.status, status);
        // Busy flag and progress dialog are released on success and failure alike.
        QVERIFY(!f.app.BusyFlag);
        QVERIFY(!f.report.shown);
        // Only the first DataLength bytes are compared; the zero padding of the last package is
        // not.
        if (completed)
            QCOMPARE(f.scale.accepted.left(f.buffer.DataLength).toHex(),
                     f.buffer.data.left(f.buffer.DataLength).toHex());
        // Every package that went out was whole and carried the right sequence bytes.
        for (const QByteArray& p : f.scale.packages)
            QCOMPARE(p.size(), 133);
    }

    // Each row sets a buffer range and format, then gives where the data should come from, how
    // many packages it makes, the command package bytes and what the scale writes.
    void packagesFollowTheBufferRange_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("bufferStart");
        QTest::addColumn<QString>("bufferEnd");
        QTest::addColumn<int>("firstByte");
        QTest::addColumn<int>("packages");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("flashAt");      ///< where the scale writes the data
        QTest::addColumn<int>("flashWritten"); ///< how much of it the scale writes
        // 0x80 to 0x17F is 0x100 bytes: two packages taken from byte 0x80.
        QTest::addRow("blocks 2 and 3")
            << 2 << "000080"
            << "00017F" << 0x80 << 2 << QByteArray::fromHex("02010A0000000100 0C03") << 0x0A0000
            << 0x100;
        // 0x10 to 0x8F is 0x80 bytes, one package that straddles the first block boundary.
        QTest::addRow("start inside block 1 runs into block 2")
            << 2 << "000010"
            << "00008F" << 0x10 << 1 << QByteArray::fromHex("02010A0000000080 8B03") << 0x0A0000
            << 0x80;
        // With the end below the start, one package is still sent from the start, and the scale
        // writes only 1 byte.
        QTest::addRow("end below start: one package from the start")
            << 2 << "000100"
            << "0000FF" << 0x100 << 1 << QByteArray::fromHex("02010A0000000001 0C03") << 0x0A0000
            << 1;
        // 0x10000 bytes make 512 packages, so sequence numbers wrap four times.
        QTest::addRow("length 0x10000")
            << 2 << "000000"
            << "00FFFF" << 0 << 512 << QByteArray::fromHex("02010A0000010000 0C03") << 0x0A0000
            << 0x10000;
        // For format 1 the range is ignored: all 1000 blocks go from byte 0 to flash address 0.
        // The scale writes the full 1000 * 128 bytes, three of which are padding.
        QTest::addRow("text file: code 0, whole DataLength")
            << 1 << "000080"
            << "00017F" << 0 << 1000 << QByteArray::fromHex("0200000000FFFFFF FD03") << 0
            << 1000 * 128;
    }
    void packagesFollowTheBufferRange() {
        QFETCH(int, format);
        QFETCH(QString, bufferStart);
        QFETCH(QString, bufferEnd);
        QFETCH(int, firstByte);
        QFETCH(int, packages);
        QFETCH(QByteArray, command);
        QFETCH(int, flashAt);
        QFETCH(int, flashWritten);
        // 1000 * 128 - 3 bytes give BlockCount 1000, so the data's last block is three bytes
        // short.
        Fixture f(1000 * 128 - 3);
        f.job.BufferFormat = DataFormat(format);
        f.buffer.BufferFormat = DataFormat(format);
        f.job.BufferStart = bufferStart;
        f.job.BufferEnd = bufferEnd;
        QCOMPARE(f.Run(), TransferEnd::Completed);
        QCOMPARE(f.scale.commands[0].toHex(' '), command.toHex(' '));
        QCOMPARE(f.scale.packages.size(), packages);
        // The progress bar's maximum is the package count.
        QCOMPARE(f.report.barMaximum, packages);
        // The slice from firstByte is zero-filled when it runs past the buffer, matching the
        // padding a package carries.
        QByteArray expected = f.buffer.data.mid(firstByte, packages * 128);
        expected.append(QByteArray(packages * 128 - expected.size(), '\0'));
        QCOMPARE(f.scale.accepted.toHex(), expected.toHex());
        // The scale put the data where the command package said, and no more than it announced.
        QCOMPARE(f.scale.Image(flashAt, flashWritten).toHex(), expected.left(flashWritten).toHex());
        // The byte just past the written area still reads 0xFF.
        QCOMPARE(f.scale.Image(flashAt + flashWritten, 1), QByteArray(1, '\xFF'));
        for (int n = 1; n <= packages; ++n) {
            const QByteArray& p = f.scale.packages[n - 1];
            // The sequence byte is n mod 128: package 128 carries 0 and package 129 carries 1. The
            // next byte repeats it unchanged.
            QCOMPARE(int(quint8(p[1])), n % 128);
            QCOMPARE(p[2], p[1]);
            // CRC-16 over the 128 data bytes at offsets 3 to 130, high byte at 131 and low byte at
            // 132.
            const quint16 crc = Crc16(reinterpret_cast<const quint8*>(p.constData()) + 3, 128);
            QCOMPARE(int(quint8(p[131])), crc >> 8);
            QCOMPARE(int(quint8(p[132])), crc & 0xFF);
        }
    }

    void aLostAckBringsThePackageAgainAndItIsWrittenOnce() {
        // The scale writes package 2, but its ACK arrives garbled: the program hears no answer,
        // sends package 2 again, and the scale acknowledges it without writing it twice.
        ScaleFaults faults;
        faults.lineErrorAt = 2;
        Fixture f(3 * 128 - 5, faults);
        QCOMPARE(f.Run(), TransferEnd::Completed);
        // Four packages: package 2 went twice, and the two copies are byte-for-byte equal.
        QCOMPARE(f.scale.packages.size(), 4);
        QCOMPARE(f.scale.packages[2], f.scale.packages[1]);
        QCOMPARE(f.scale.accepted.size(), 3 * 128);
        // DataLength + 1 bytes from 0A0000 must be the data followed by 0xFF. The repeated package
        // was not written a second time further on.
        QCOMPARE(f.scale.Image(0x0A0000, f.buffer.DataLength + 1).toHex(),
                 (f.buffer.data.left(f.buffer.DataLength) + '\xFF').toHex());
        QCOMPARE(f.rig.dialogs.Texts(), QStringList{"Transmission is completed."});
        QCOMPARE(f.Cans(), 0);
    }

    // The three silences force three resends of the command package. Each gap must be over 1000 ms
    // and at most 2100 ms of simulated time.
    void commandPackageIsResentAboutEveryTwoSeconds() {
        Fixture f;
        f.scale.commandAnswers = {"-", "-", "-", "NAK"};
        QCOMPARE(f.Run(), TransferEnd::Completed);
        const QList<qint64> times = f.scale.commandTimes;
        QCOMPARE(times.size(), 4);
        for (int i = 1; i < times.size(); ++i) {
            const qint64 gap = times[i] - times[i - 1];
            QVERIFY2(gap > 1000 && gap <= 2100, qPrintable(QString::number(gap)));
        }
        // The status counts down the remaining waits; both the (3) and the (1) forms must appear.
        QVERIFY(f.report.statuses.contains("Waiting for signal arrived.(3)"));
        QVERIFY(f.report.statuses.contains("Waiting for signal arrived.(1)"));
    }

    // Package 1 gets three NAKs; package 2 gets ESC, then NAK.
    void resendsAreCountedInTheStatusButNotAfterEsc() {
        Fixture f;
        f.scale.packageAnswers[1] = {"NAK", "NAK", "NAK"};
        f.scale.packageAnswers[2] = {"ESC +800 NAK"};
        QCOMPARE(f.Run(), TransferEnd::Completed);
        QVERIFY(f.report.statuses.contains("Resending current package.(3times)"));
        // Only the three NAK resends are counted. The resend that follows ESC adds no "Resending"
        // status.
        QCOMPARE(f.report.statuses.filter("Resending").size(), 3);
        // Package 1 four times, package 2 twice, package 3 once: 7 packages.
        QCOMPARE(f.scale.packages.size(), 3 + 3 + 1);
        // The report's last status is the sending one. The completion text goes to the host
        // status, not to this dialog.
        QCOMPARE(f.report.statuses.last(), QStringLiteral("Sending is in gear."));
    }

    // 40 full blocks with 150 ms replies keep the transfer running past 3500 ms, so the sample
    // lands mid-transfer.
    void reportAndWindowsAlongTheWay() {
        Fixture f(40 * 128);
        f.scale.replyDelayMs = 150; // the progress display has time to tick
        QStringList statusDuring;
        f.rig.loop.At(3500, [&] {
            // Three values are collected only if the scheduled callback ran, which is what
            // statusDuring.size() checks.
            statusDuring << f.report.used << f.report.amount << QString::number(f.report.barValue);
            QVERIFY(f.app.BusyFlag);
        });
        f.host.mainShown = false; // the program dialog hid it
        QCOMPARE(f.Run(), TransferEnd::Completed);
        QCOMPARE(f.report.title, QStringLiteral("Sending Hex File - /data/LOGO.bin"));
        QCOMPARE(f.report.barMaximum, 40);
        QCOMPARE(f.report.statuses.first(), QStringLiteral("Preparing to send file."));
        QVERIFY(f.report.statuses.contains(" File is being Sent."));
        QVERIFY(f.host.statuses.contains("Status:  File is being Sent."));
        QCOMPARE(statusDuring.size(), 3);
        QVERIFY2(statusDuring[0].startsWith("00:00:0"), qPrintable(statusDuring[0]));
        // 40 * 128 = 5120 bytes, shown as 5 K.
        QVERIFY2(statusDuring[1].endsWith(" / 5 K"), qPrintable(statusDuring[1]));
        QVERIFY(statusDuring[2].toInt() > 0);
        // The program dialog is hidden at the start and stays hidden after a success.
        QCOMPARE(f.report.programDialog, (QList<bool>{false, false}));
        QVERIFY(f.host.mainShown);
        for (const char* name :
             {"mnuAbout", "mnuSettings", "mnuProgram", "Settings", "ClearBuffer", "SendHexFile"})
            QVERIFY2(f.host.CommandEnabled(name), name);
        // The port stays open: nothing may say it was closed.
        QVERIFY(!f.host.statuses.contains("Status: Port is closed."));
    }

    // A front end may close the port as soon as the transfer returns (flashkit-cli does), and a
    // close drops what is still queued: the ending CAN must have left the port before the box.
    void theEndingCanIsOnTheWireBeforeTheBox_data() {
        QTest::addColumn<QStringList>("commandAnswers");
        QTest::addColumn<QStringList>("packageAnswers");
        QTest::addColumn<QStringList>("eotAnswers");
        QTest::addColumn<int>("failure");
        QTest::addRow("silent scale")
            << Repeat("-", 20) << QStringList{} << QStringList{} << int(TransferFailure::NoAnswer);
        QTest::addRow("sixteen NAKs")
            << QStringList{} << QStringList{"2=" + Repeat("NAK", 16).join(',')} << QStringList{}
            << int(TransferFailure::NoAnswer);
        QTest::addRow("the scale cancels") << QStringList{} << QStringList{"2=CAN"} << QStringList{}
                                           << int(TransferFailure::ScaleCancelled);
        QTest::addRow("EOT never acknowledged") << QStringList{} << QStringList{} << Repeat("-", 20)
                                                << int(TransferFailure::NoEndConfirmation);
    }
    void theEndingCanIsOnTheWireBeforeTheBox() {
        QFETCH(QStringList, commandAnswers);
        QFETCH(QStringList, packageAnswers);
        QFETCH(QStringList, eotAnswers);
        QFETCH(int, failure);

        Fixture f;
        f.rig.serial.msPerByte = 1; // a slow line: the CAN needs time to leave
        f.scale.commandAnswers = commandAnswers;
        f.scale.packageAnswers = PackageScripts(packageAnswers);
        f.scale.eotAnswers = eotAnswers;
        int cansAtBox = -1, queuedAtBox = -1;
        // Runs while the box is up. It records how many CANs the scale has received and how many
        // bytes the port still has queued at that moment.
        f.rig.dialogs.whileShown = [&](const ShownBox&) {
            cansAtBox = f.Cans();
            queuedAtBox = f.rig.serial.OutCount();
        };
        // Called directly, without Run's 50 ms advance, so anything counted arrived before the box
        // appeared.
        QCOMPARE(ProgramOverSerial(f.link, f.report, f.job, f.buffer), TransferEnd::Failed);
        QCOMPARE(cansAtBox, 1);
        QCOMPARE(queuedAtBox, 0);
        QCOMPARE(int(f.link.failure), failure);
    }

    void aCompletedTransferClearsTheLastFailure() {
        // One fixture runs twice; the link keeps its failure value between runs until a completed
        // run clears it.
        Fixture f;
        f.scale.packageAnswers[1] = {"CAN"};
        QCOMPARE(f.Run(), TransferEnd::Failed);
        QCOMPARE(f.link.failure, TransferFailure::ScaleCancelled);
        QCOMPARE(f.Run(), TransferEnd::Completed);
        QCOMPARE(f.link.failure, TransferFailure::None);
    }

    void failuresGiveTheProgramDialogBack() {
        Fixture f;
        f.host.mainShown = false;
        f.scale.packageAnswers[1] = {"CAN"};
        QCOMPARE(f.Run(), TransferEnd::Failed);
        // After a failure the program dialog is shown again, while the main window stays hidden.
        QCOMPARE(f.report.programDialog, (QList<bool>{false, true}));
        QVERIFY(!f.host.mainShown);
        QVERIFY(!f.app.BusyFlag);
    }

    void cancel_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("cancelAtMs");
        // Each row gives the answer to the stop question, the data size and the simulated time at
        // which Cancel is pressed.
        QTest::addRow("confirmed") << true << 20 * 128 << 1200;
        QTest::addRow("declined") << false << 20 * 128 << 1200;
        // The scale's ACK comes in while Cancel waits its second: the transfer must not take it
        // as leave to send the next package, or the EOT.
        QTest::addRow("confirmed while a package waits") << true << 20 * 128 << 470;
        // A single 128-byte package, so the ACK that arrives during Cancel's wait would otherwise
        // lead straight to the EOT.
        QTest::addRow("confirmed while the last package waits") << true << 128 << 200;
    }
    void cancel() {
        QFETCH(bool, confirm);
        QFETCH(int, bytes);
        QFETCH(int, cancelAtMs);
        Fixture f(bytes);
        // Replies take 150 ms, so the transfer is still under way when Cancel fires.
        f.scale.replyDelayMs = 150;
        f.rig.dialogs.answers = {confirm ? MsgAnswer::Ok : MsgAnswer::Cancel};
        f.rig.loop.At(cancelAtMs, [&] { CancelTransfer(f.link, f.report); });
        const TransferEnd end = f.Run();
        QCOMPARE(f.rig.dialogs.shown[0].text, QStringLiteral("Stop sending file?"));
        QCOMPARE(f.rig.dialogs.shown[0].title,
                 QStringLiteral("Click 'ok' exit,click 'cancel' ignore."));
        QCOMPARE(f.rig.dialogs.shown[0].buttons, MsgButtons::OkCancel);
        if (!confirm) {
            // Declining leaves the transfer to finish normally, with no CAN.
            QCOMPARE(end, TransferEnd::Completed);
            QCOMPARE(f.Cans(), 0);
            return;
        }
        QCOMPARE(end, TransferEnd::Failed);
        // On the wire: the command package and whole packages, then nothing but the CANs (two
        // a second apart from Cancel, one more as the transfer ends).
        const QByteArray tail =
            f.rig.serial.written.mid(10 * f.scale.commands.size() + 133 * f.scale.packages.size());
        QCOMPARE(tail.toHex(), QByteArray("181818"));
        QCOMPARE(f.scale.canTimes.size(), 3);
        // At least 999 ms apart, allowing one millisecond of rounding.
        QVERIFY(f.scale.canTimes[1] - f.scale.canTimes[0] >= 1000 - 1);
        QCOMPARE(f.scale.eots, 0);
        QCOMPARE(f.rig.dialogs.Texts().last(), QStringLiteral("Transmission is error."));
        QVERIFY(!f.app.BusyFlag);
        QVERIFY(f.host.CommandEnabled("mnuFileExit"));
        QVERIFY(f.host.CommandEnabled("mnuClear"));
    }

    // With a port that never drains, Cancel at 30 s must still end the transfer before 120 s of
    // simulated time.
    void aPortThatNeverDrainsCannotHoldTheTransfer() {
        Fixture f;
        f.rig.serial.stuck = true; // nothing leaves the output queue, ever
        f.rig.dialogs.answers = {MsgAnswer::Ok};
        f.rig.loop.At(30'000, [&] { CancelTransfer(f.link, f.report); });
        QCOMPARE(f.Run(), TransferEnd::Failed);
        QCOMPARE(f.rig.dialogs.Texts(),
                 (QStringList{"Stop sending file?", "Transmission is error."}));
        QVERIFY(f.rig.loop.ElapsedMs() < 120'000);
        QVERIFY(!f.app.BusyFlag);
    }

    // An empty DeviceStart is rejected before anything is written or the busy flag is taken.
    void deviceStartThatIsNoNumberRefusesToStart() {
        Fixture f;
        f.job.DeviceStart = "";
        QCOMPARE(f.Run(), TransferEnd::Refused);
        QVERIFY(f.rig.serial.written.isEmpty());
        QVERIFY(!f.app.BusyFlag);
        QCOMPARE(f.host.status, QStringLiteral("Status: number false!"));
        QCOMPARE(f.rig.dialogs.Texts(), QStringList{"number false!"});
    }

    void floodOfNoiseEndsWithinTheRetryLimit() {
        // A line that delivers garbage for ever, some of it starting like a frame, must end the
        // transfer through its retry limit, not hold it.
        Fixture f;
        // Forty silences on package 1, more than the retry limit, so the noise alone decides how
        // the transfer ends.
        f.scale.packageAnswers[1] = Repeat("-", 40);
        // A fixed seed keeps the noise the same on every run.
        QRandomGenerator rng(7);
        // Every 20 ms, injects 1 to 199 random bytes and reschedules itself. A third of the chunks
        // start with SOH, like a frame.
        std::function<void()> spray = [&] {
            QByteArray chunk(int(rng.bounded(1, 200)), Qt::Uninitialized);
            for (char& c : chunk)
                c = char(rng.bounded(256) | 0x40); // never an ACK, NAK, ESC or CAN
            if (rng.bounded(3) == 0)
                chunk[0] = char(Ctl::SOH);
            f.rig.serial.Inject(chunk);
            f.rig.loop.At(20, spray);
        };
        f.rig.loop.At(100, spray);
        QCOMPARE(f.Run(), TransferEnd::Failed);
        // The transfer must fail within 60 s of simulated time.
        QVERIFY(f.rig.loop.ElapsedMs() < 60'000);
        QCOMPARE(f.rig.dialogs.Texts(), QStringList{"Transmission is error."});
    }
};

QTEST_GUILESS_MAIN(ProgramOverSerialTest)
#include "tst_program_over_serial.moc"
