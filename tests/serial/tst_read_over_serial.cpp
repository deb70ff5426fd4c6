// The read transfer and the read dialog's Run in simulated time against the simulated scale.
#include "FailingDevice.h"
#include "SerialRig.h"
#include "serial/ReadOverSerial.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

namespace {

// Adds a temporary directory for received files and a count of dump callbacks to the rig.
struct Fixture : SerialRig {
    QTemporaryDir dir;
    int dumps = 0;

    Fixture() {
        // The scale's flash gets 0x60000 bytes. The i >> 9 term changes the pattern every 512
        // bytes, so data read from a shifted address does not match.
        scale.flash.resize(0x60000);
        for (int i = 0; i < scale.flash.size(); ++i)
            scale.flash[i] = char((i * 13 + (i >> 9)) & 0xFF);
    }
    /// Reads `frames` frames from 0x020000 into `path` (answering the save dialog with it).
    TransferEnd Read(int frames, const QString& name = "read.hex") {
        // The save dialog answers with a path in the temporary directory.
        rig.dialogs.saveAnswers = {dir.filePath(name)};
        // Each call of the dump callback is counted; tests expect one only after a completed read.
        const TransferEnd end =
            RunRead(link, "020000", SixHexEnd(frames), [this](const QString&) { ++dumps; });
        // Lets the last replies reach the scale before the test inspects it.
        rig.loop.Advance(50);
        return end;
    }
    // Last address of frames * 128 bytes from 0x020000, in six upper-case hex digits. For example,
    // 5 frames give 0x020000 + 640 - 1 = "02027F".
    static QString SixHexEnd(int frames) {
        return QStringLiteral("%1")
            .arg(0x020000 + frames * 128 - 1, 6, 16, QLatin1Char('0'))
            .toUpper();
    }
    // Returns "<no file>" when the file cannot be opened, so a missing file differs from an empty
    // one.
    QByteArray FileData(const QString& name = "read.hex") const {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
    }
};

/// While it lives, no file of this process can grow past `bytes`: a write beyond fails with EFBIG,
/// as one on a full disk fails, wherever the file is. SIGXFSZ, which would end the process, is
/// ignored meanwhile so that the write reports the error instead.
class FileSizeLimit {
public:
    // std::signal returns the previous SIGXFSZ disposition, kept for the destructor. Only the soft
    // limit is lowered.
    explicit FileSizeLimit(rlim_t bytes) : m_handler(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        // The test checks set, so a limit that could not be applied fails the test instead of
        // passing without effect.
        set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Restores the file size limit and the earlier signal handling.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool set = false;

private:
    // The SIGXFSZ handler in force before construction.
    void (*m_handler)(int);
    rlimit m_old{};
};

// Parses "n=a,b" entries into a map from frame number to its list of faults. A later entry for the
// same frame replaces the earlier one.
QMap<int, QList<QString>> Faults(const QStringList& entries) {
    QMap<int, QList<QString>> faults;
    for (const QString& e : entries)
        faults[e.section('=', 0, 0).toInt()] = e.section('=', 1).split(',');
    return faults;
}

} // namespace

class ReadOverSerialTest : public QObject {
    Q_OBJECT
private slots:
    // Each row names the frame count and per-frame faults, then the outcome, the single box text,
    // one status that must have shown up and the last replies sent to the scale.
    void frames_data() {
        QTest::addColumn<int>("frames");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<QString>("statusSeen");   ///< a status the read showed on the way
        QTest::addColumn<QByteArray>("replyTail"); ///< the last replies we sent the scale

        const QString ok = "Transmission is succeed.", err = "Transmission is error.";
        // Two ACKs end a completed read; they answer the EOT.
        const QByteArray ack2 = QByteArray::fromHex("0606");
        QTest::addRow("healthy") << 5 << QStringList{} << true << ok << " Receiving is in gear."
                                 << ack2;
        // The repeated frame 3 is acknowledged, and the file still holds its data once.
        QTest::addRow("repeated frame: acknowledged, not written")
            << 5 << QStringList{"3=repeat"} << true << ok << " Rereceiving current package.(1times)"
            << ack2;
        QTest::addRow("bad checksum, then good") << 5 << QStringList{"2=bad,bad"} << true << ok
                                                 << " Rereceiving current package.(2times)" << ack2;
        QTest::addRow("sequence copy differs") << 5 << QStringList{"4=copy"} << true << ok
                                               << " Rereceiving current package.(1times)" << ack2;
        // Frames 1 and 5 arrive in two pieces, split after 40 and 131 bytes. They still count as
        // single frames, with no resend.
        QTest::addRow("frame split across notifications")
            << 5 << QStringList{"1=split:40", "5=split:131"} << true << ok
            << " Receiving is in gear." << ack2;
        QTest::addRow("silence, then the frame")
            << 5 << QStringList{"2=silent,silent,good"} << true << ok
            << " Rereceiving current package.(2times)" << ack2;
        QTest::addRow("short frame is not data") << 4 << QStringList{"2=short"} << true << ok
                                                 << " Rereceiving current package.(1times)" << ack2;
        QTest::addRow("noise instead of a frame")
            << 4 << QStringList{"2=noise"} << true << ok << " Rereceiving current package.(1times)"
            << ack2;
        // A frame out of sequence ends the read with CAN; no resend is asked for.
        QTest::addRow("wrong sequence: CAN")
            << 5 << QStringList{"3=wrongseq"} << false << err << " Receiving is in gear."
            << QByteArray::fromHex("18");
        QTest::addRow("CAN from the scale")
            << 5 << QStringList{"2=can"} << false << err << " Receiving is in gear."
            << QByteArray::fromHex("18");
        // Sixteen bad frames: the status reaches 15 resends, and the 16th failure ends the read.
        QTest::addRow("sixteen bad frames give up")
            << 3 << QStringList{"2=" + QStringList(16, "bad").join(',')} << false << err
            << " Rereceiving current package.(15times)" << QByteArray::fromHex("18");
        // Twenty silences are scripted but the read gives up at the same 15-resend count.
        QTest::addRow("silent scale gives up")
            << 3 << QStringList{"1=" + QStringList(20, "silent").join(',')} << false << err
            << " Rereceiving current package.(15times)" << QByteArray::fromHex("18");
        // A frame that stops after 100 bytes ends the read with CAN and no resend.
        QTest::addRow("frame that stops after 100 bytes")
            << 3 << QStringList{"2=trunc:100"} << false << err << " Receiving is in gear."
            << QByteArray::fromHex("18");
        QTest::addRow("noise, then a frame that stops")
            << 3 << QStringList{"2=noise,trunc:100"} << false << err
            << " Rereceiving current package.(1times)" << QByteArray::fromHex("18");
        // 130 frames take the sequence past 127 back to 0. Frame 128 fails once, then arrives
        // good.
        QTest::addRow("sequence wraps at 128") << 130 << QStringList{"128=bad"} << true << ok
                                               << " Rereceiving current package.(1times)" << ack2;
    }
    void frames() {
        QFETCH(int, frames);
        QFETCH(QStringList, faults);
        QFETCH(bool, completed);
        QFETCH(QString, boxText);
        QFETCH(QString, statusSeen);
        QFETCH(QByteArray, replyTail);

        Fixture f;
        f.scale.frameFaults = Faults(faults);
        const TransferEnd end = f.Read(frames);
        QCOMPARE(end, completed ? TransferEnd::Completed : TransferEnd::Failed);
        QCOMPARE(f.rig.dialogs.Texts(), QStringList{boxText});
        // The box carries the exclamation icon on success as well as on failure.
        QCOMPARE(f.rig.dialogs.shown[0].icon, MsgIcon::Exclamation);
        QVERIFY2(f.host.statuses.contains("Status: " + statusSeen),
                 qPrintable(f.host.statuses.join('|')));
        QCOMPARE(f.scale.replies.right(replyTail.size()).toHex(), replyTail.toHex());
        QVERIFY(!f.app.BusyFlag);
        QCOMPARE(f.dumps, completed ? 1 : 0);
        if (completed) {
            // Exactly the data of the frames, each once, in order.
            QCOMPARE(f.FileData().toHex(), f.scale.flash.left(frames * 128).toHex());
            QCOMPARE(f.host.statuses.last(), QStringLiteral("Status:  File has been received."));
        } else {
            // A failed read leaves no file at the chosen path.
            QCOMPARE(f.FileData(), QByteArray("<no file>"));
            QVERIFY(!f.host.statuses.contains("Status:  File has been received."));
        }
    }

    // The CAN that ends a read leaves the port before the box: a front end that closes the port
    // after the read must not drop it.
    void theEndingCanIsOnTheWireBeforeTheBox_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("failure");
        QTest::addRow("silent scale") << QStringList{"1=" + QStringList(20, "silent").join(',')}
                                      << int(TransferFailure::NoAnswer);
        QTest::addRow("wrong sequence")
            << QStringList{"2=wrongseq"} << int(TransferFailure::NoAnswer);
        QTest::addRow("CAN from the scale")
            << QStringList{"2=can"} << int(TransferFailure::ScaleCancelled);
    }
    void theEndingCanIsOnTheWireBeforeTheBox() {
        QFETCH(QStringList, faults);
        QFETCH(int, failure);
        Fixture f;
        // One millisecond per byte gives the ending CAN time to sit in the output queue.
        f.rig.serial.msPerByte = 1;
        f.scale.frameFaults = Faults(faults);
        int cansAtBox = -1, queuedAtBox = -1;
        f.rig.dialogs.whileShown = [&](const ShownBox&) {
            cansAtBox = int(f.scale.canTimes.size());
            queuedAtBox = f.rig.serial.OutCount();
        };
        f.rig.dialogs.saveAnswers = {f.dir.filePath("read.hex")};
        // Called directly with no dump callback and no extra advance, so the sampled counts are
        // those at the box.
        QCOMPARE(RunRead(f.link, "020000", Fixture::SixHexEnd(3), {}), TransferEnd::Failed);
        QCOMPARE(cansAtBox, 1);
        QCOMPARE(queuedAtBox, 0);
        QCOMPARE(int(f.link.failure), failure);
    }

    void commandPackageOfTheRange_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QByteArray>("bytes");
        // Each row gives the start and end texts and the exact command package they must produce.
        QTest::addRow("the defaults") << "020000"
                                      << "07FFFF" << QByteArray::fromHex("02110200000600001903");
        QTest::addRow("end below start: length 1")
            << "030000"
            << "020000" << QByteArray::fromHex("02110300000000011503");
        QTest::addRow("lower-case, short texts")
            << "2abc0"
            << "2abff" << QByteArray::fromHex("021102ABC0000040BE03");
    }
    void commandPackageOfTheRange() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QByteArray, bytes);
        Fixture f;
        // The scale sends one frame, so the read ends quickly; only the first command package is
        // checked.
        f.scale.frameCountOverride = 1;
        f.rig.dialogs.saveAnswers = {f.dir.filePath("range.hex")};
        RunRead(f.link, start, end, {});
        QCOMPARE(f.scale.commands.value(0).toHex(' '), bytes.toHex(' '));
    }

    void eotIsAnsweredWithTwoAcksASecondApart() {
        Fixture f;
        QCOMPARE(f.Read(2), TransferEnd::Completed);
        // The EOT is answered with exactly two ACKs, at least 998 ms of simulated time apart.
        QCOMPARE(f.scale.ackTimesAfterEot.size(), 2);
        const qint64 gap = f.scale.ackTimesAfterEot[1] - f.scale.ackTimesAfterEot[0];
        QVERIFY2(gap >= 1000 - 2, qPrintable(QString::number(gap)));
        // The box comes after the second ACK.
        QCOMPARE(f.rig.dialogs.shown.size(), 1);
    }

    void nothingIsReadWithoutAChosenFile_data() {
        // An empty answer is turned into std::nullopt, the cancelled dialog.
        QTest::addColumn<QString>("answer"); ///< empty: the dialog was cancelled
        QTest::addRow("cancelled") << "";
        // Keeping the offered name "untitled.hex" also refuses the read, just as cancelling does.
        QTest::addRow("untitled.hex kept") << "untitled.hex";
    }
    void nothingIsReadWithoutAChosenFile() {
        QFETCH(QString, answer);
        Fixture f;
        if (answer.isEmpty())
            f.rig.dialogs.saveAnswers = {std::nullopt};
        else
            f.rig.dialogs.saveAnswers = {f.dir.filePath(answer)};
        QCOMPARE(RunRead(f.link, "020000", "07FFFF", [&](const QString&) { ++f.dumps; }),
                 TransferEnd::Refused);
        QVERIFY(f.rig.serial.written.isEmpty());
        QCOMPARE(f.dumps, 0);
        QVERIFY(!f.app.BusyFlag);
        // The save dialog was still asked for, with this title, initial name and filter.
        const FileDialogRequest& r = f.rig.dialogs.saveRequests.value(0);
        QCOMPARE(r.title, QStringLiteral("Save"));
        QCOMPARE(r.initialName, QStringLiteral("untitled.hex"));
        QCOMPARE(r.filter, QStringLiteral("hex format (*.hex)|*.hex"));
    }

    void fieldsThatAreNoNumbersRefuseToStart_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // A letter outside hex, a '-' or an empty field each refuse before the save dialog opens.
        QTest::addRow("start") << "02G000"
                               << "07FFFF";
        QTest::addRow("end") << "020000"
                             << "07FF-F";
        QTest::addRow("empty") << ""
                               << "07FFFF";
    }
    void fieldsThatAreNoNumbersRefuseToStart() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        Fixture f;
        QCOMPARE(RunRead(f.link, start, end, {}), TransferEnd::Refused);
        QVERIFY(f.rig.dialogs.saveRequests.isEmpty());
        QVERIFY(f.rig.serial.written.isEmpty());
        QCOMPARE(f.host.status, QStringLiteral("Status: number false!"));
        QCOMPARE(f.rig.dialogs.Texts(), QStringList{"number false!"});
    }

    void busyReadsNothing() {
        Fixture f;
        f.app.BusyFlag = true;
        // A read refused while busy leaves the flag as it found it.
        QCOMPARE(RunRead(f.link, "020000", "07FFFF", {}), TransferEnd::Refused);
        QVERIFY(f.rig.dialogs.saveRequests.isEmpty());
        QVERIFY(f.app.BusyFlag);
    }

    void busyFlagIsSetWhileReading() {
        Fixture f;
        bool busySeen = false;
        // Sampled 20 ms in, while the read is under way.
        f.rig.loop.At(20, [&] { busySeen = f.app.BusyFlag; });
        QCOMPARE(f.Read(3), TransferEnd::Completed);
        QVERIFY(busySeen);
        QVERIFY(!f.app.BusyFlag);
    }

    void aFailedReadKeepsTheFileThatWasThere() {
        Fixture f;
        {
            QFile old(f.dir.filePath("read.hex"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an earlier good read");
        }
        // The out-of-sequence frame 2 fails the read after frame 1 has already arrived.
        f.scale.frameFaults = Faults({"2=wrongseq"});
        QCOMPARE(f.Read(3), TransferEnd::Failed);
        QCOMPARE(f.FileData(), QByteArray("an earlier good read"));
    }

    void garbageNeverReachesTheFile() {
        // Frames with every kind of fault, mixed; whatever the outcome, the file holds only good
        // frames' data in order.
        for (int seed = 1; seed <= 12; ++seed) {
            Fixture f;
            QRandomGenerator rng(seed);
            // "good" is listed twice, so it is drawn twice as often as each fault.
            const QStringList kinds{"good",     "good",  "bad",   "copy",  "repeat",
                                    "split:70", "noise", "short", "silent"};
            QMap<int, QList<QString>> faults;
            // Each of the 20 frames gets three scripted attempts, each drawn from the kinds.
            for (int k = 1; k <= 20; ++k)
                for (int a = 0; a < 3; ++a)
                    faults[k] << kinds[int(rng.bounded(kinds.size()))];
            f.scale.frameFaults = faults;
            const TransferEnd end = f.Read(20);
            if (end == TransferEnd::Completed)
                QCOMPARE(f.FileData().toHex(), f.scale.flash.left(20 * 128).toHex());
            else
                QCOMPARE(f.FileData(), QByteArray("<no file>"));
        }
    }

    void aReceiveFileThatStopsTakingDataEndsTheRead_data() {
        QTest::addColumn<int>("capacity"); ///< bytes the receive file takes before it fails
        QTest::addColumn<int>("taken");    ///< frames it took whole
        // Each row gives the bytes the file takes before failing and how many frames it took
        // whole.
        QTest::addRow("full from the start") << 0 << 0;
        QTest::addRow("full after two frames") << 256 << 2;
        // 300 bytes hold two whole frames; the third frame's write is the one that fails.
        QTest::addRow("full within the third frame") << 300 << 2;
    }
    void aReceiveFileThatStopsTakingDataEndsTheRead() {
        QFETCH(int, capacity);
        QFETCH(int, taken);
        Fixture f;
        // The scale sends five frames; the command package is built directly and the read runs
        // into the failing device, skipping the save dialog.
        f.scale.frameCountOverride = 5;
        BuildCommandPackage(f.rig.serial, f.rig.loop, f.rig.loop, 17, "020000", "000280");
        FailingDevice file(capacity);
        QCOMPARE(ReadOverSerial(f.link, file), TransferEnd::Failed);
        f.rig.loop.Advance(50);

        QCOMPARE(f.rig.dialogs.Texts(),
                 QStringList{"Cannot write the receive file: No space left on device"});
        // What reached the scale: the start NAK, an ACK for each frame the file took, then CAN
        // for the one it did not; no frame was asked for after that.
        const QByteArray replies =
            QByteArray::fromHex("15") + QByteArray(taken, Ctl::ACK) + QByteArray::fromHex("18");
        QCOMPARE(f.scale.replies.toHex(' '), replies.toHex(' '));
        QCOMPARE(f.scale.framesSent, taken + 1);
        // Each frame was written whole and once, in order, and nothing after the failed one.
        QCOMPARE(file.writes, QList<qint64>(taken + 1, 128));
        // The device holds exactly capacity bytes of flash. With 300, part of the third frame was
        // taken before the write failed.
        QCOMPARE(file.accepted.toHex(), f.scale.flash.left(capacity).toHex());
    }

    void aReceiveFileThatCannotBeWrittenLeavesNothingBehind_data() {
        QTest::addColumn<QByteArray>("before"); ///< the file at the chosen path; empty: none
        QTest::addRow("new file") << QByteArray();
        QTest::addRow("file from an earlier read") << QByteArray("an earlier good read");
    }
    void aReceiveFileThatCannotBeWrittenLeavesNothingBehind() {
        // The disk fills up during the read: the temporary file written beside the chosen one
        // cannot grow past 16 KB, so a write fails after some frames have gone to the disk.
        QFETCH(QByteArray, before);
        Fixture f;
        if (!before.isEmpty()) {
            QFile old(f.dir.filePath("read.hex"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(before);
        }
        // 300 frames * 128 = 38400 bytes, more than twice the 16 KB limit.
        const int frames = 300; // 37.5 KB
        TransferEnd end;
        {
            // The limit lives only for this block, so the files are read back afterwards without
            // it.
            FileSizeLimit limit(16 * 1024);
            QVERIFY(limit.set);
            end = f.Read(frames);
        }
        QCOMPARE(end, TransferEnd::Failed);
        QCOMPARE(f.rig.dialogs.Texts(),
                 QStringList{"Cannot write the receive file: " + qt_error_string(EFBIG)});
        // The read ended at the failure with CAN, before the scale's end.
        QCOMPARE(f.scale.replies.right(1).toHex(), QByteArray("18"));
        // The scale stopped short of its 300 frames and never reached the EOT.
        QVERIFY2(f.scale.framesSent < frames, qPrintable(QString::number(f.scale.framesSent)));
        QVERIFY(f.scale.ackTimesAfterEot.isEmpty());
        // No partial file, temporary or not; a file that was there is as it was.
        const QStringList left = QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, before.isEmpty() ? QStringList() : QStringList{"read.hex"});
        if (!before.isEmpty())
            QCOMPARE(f.FileData(), before);
        // The dump callback never runs for a failed read.
        QCOMPARE(f.dumps, 0);
        QVERIFY(!f.app.BusyFlag);
    }

    void readIntoAnyDevice() {
        // The transfer itself only needs somewhere to write: here a memory buffer.
        Fixture f;
        // Three frames, with the command package built directly, so no save dialog is involved.
        f.scale.frameCountOverride = 3;
        BuildCommandPackage(f.rig.serial, f.rig.loop, f.rig.loop, 17, "020000", "000180");
        QByteArray data;
        QBuffer sink(&data);
        sink.open(QIODevice::WriteOnly);
        QCOMPARE(ReadOverSerial(f.link, sink), TransferEnd::Completed);
        QCOMPARE(data.toHex(), f.scale.flash.left(3 * 128).toHex());
        // The read announces it is ready to receive even when the sink is not a file.
        QVERIFY(f.host.statuses.contains("Status:  File is ready for being received."));
    }
};

QTEST_GUILESS_MAIN(ReadOverSerialTest)
#include "tst_read_over_serial.moc"
