// What the operator is told during and after a transfer, offscreen with the real dialogs: the
// cause of each kind of failure in the box's details and the session log, the progress dialog's
// last state, the read dialog's Counter and the dump of a read beside the read dialog.
#include "FakeHost.h"
#include "MainWindowRig.h"
#include "SimulatedScale.h"
#include "core/FailureCauses.h"
#include "image/AddressText.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"
#include "image/forms/DumpView.h"
#include "platform/LoggingDialogs.h"
#include "platform/SessionLog.h"
#include "platform/widgets/QtDialogs.h"
#include "serial/ProgramOverSerial.h"
#include "serial/ReadOverSerial.h"
#include "serial/SerialSession.h"
#include "serial/forms/CancelSendDialog.h"
#include "serial/forms/ReadDialog.h"
#include "serial/forms/SerialLinkUi.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

/// Answers every real message box as it comes up (OK where it has one), keeping what it showed.
/// `onBox` runs first, while the box is still open.
class BoxAnswerer {
public:
    struct Seen {
        QString text, details;
    };
    BoxAnswerer() {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
        m_poll.start(5);
    }
    QList<Seen> seen;
    std::function<void(const Seen&)> onBox;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        seen << Seen{box->text(), box->detailedText()};
        if (onBox)
            onBox(seen.last());
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }
    QTimer m_poll;
};

/// The serial link in simulated time with the real message boxes behind the session log's
/// wrapper, the real progress dialog and the simulated scale.
struct Rig {
    SimLoop loop;
    FakeSerialPort port{loop};
    SessionLog log{loop, QString()};
    QtDialogs qtDialogs;
    LoggingDialogs dialogs{qtDialogs, log};
    AppState app;
    RxState rx;
    FakeHost host{loop};
    SerialSession session{Services{loop, loop, dialogs}, port, app, rx, host};
    SerialLink& link = session.Link();
    SimulatedScale scale{loop, port};
    CancelSendDialog progress;
    ProgrammerBuffer buffer;
    ProgramJob job;

    explicit Rig(int packages = 3) {
        port.open = true;
        loop.SetGuard(10 * 60'000);
        loop.SetSteadyBase(250);
        const int bytes = packages * 128;
        buffer.DataLength = bytes;
        buffer.BlockCount = packages;
        buffer.data = QByteArray(bytes, '\x3c');
        buffer.BufferFormat = DataFormat::Binary;
        job = ProgramJob{DataFormat::Binary,       "0A0000",          SixHex(0x0A0000 + bytes - 1),
                         QStringLiteral("000000"), SixHex(bytes - 1), "/data/logo.bin"};
        host.timer3->OnTick = [this] {
            TransferProgressTick(app, buffer.DataLength, loop, host.view, *host.timer3);
        };
        scale.flash.resize(0x1000);
        for (int i = 0; i < scale.flash.size(); ++i)
            scale.flash[i] = char(i * 7);
        scale.frameCountOverride = 3;
    }
    TransferEnd Program() { return ProgramOverSerial(link, progress, job, buffer); }
    TransferEnd Read() {
        BuildCommandPackage(port, loop, loop, CommandCode::Read, "020000", "000180");
        QByteArray data;
        QBuffer sink(&data);
        sink.open(QIODevice::WriteOnly);
        return ReadOverSerial(link, sink);
    }
};

QList<QString> Times(int n, const QString& token) {
    return QList<QString>(n, token);
}

} // namespace

class OperatorFeedbackTest : public QObject {
    Q_OBJECT
private slots:
    // Every kind of failure keeps its box text; the box's details name the cause, and the session
    // log has the same cause beside the box's line.
    void failureBoxesNameTheirCause_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("cause");
        QTest::addRow("silent at the command") << "command silent"
                                               << "at the command";
        QTest::addRow("silent at a package") << "package silent"
                                             << "at package 2 of 3";
        QTest::addRow("package refused") << "package NAK"
                                         << "refused package 2 of 3";
        QTest::addRow("scale cancels") << "package CAN"
                                       << "cancelled the transfer (CAN) at package 2 of 3";
        QTest::addRow("no end confirmation") << "eot silent"
                                             << "did not confirm the end";
        QTest::addRow("operator stops") << "stop"
                                        << "Stopped by the operator";
        QTest::addRow("adapter pulled") << "vanish"
                                        << "adapter was removed or the line hung up (The "
                                           "serial port has gone.)";
        QTest::addRow("read: frame out of sequence")
            << "read wrongseq"
            << "frame 7 arrived where frame 2 was expected";
        QTest::addRow("read: scale cancels") << "read can"
                                             << "cancelled the read (CAN) after 1";
        QTest::addRow("read: silent") << "read silent"
                                      << "(1 frames had arrived)";
    }
    void failureBoxesNameTheirCause() {
        QFETCH(QString, fault);
        QFETCH(QString, cause);
        Rig r;
        BoxAnswerer boxes;
        if (fault == "command silent")
            r.scale.commandAnswers = Times(20, "-");
        else if (fault == "package silent")
            r.scale.packageAnswers[2] = Times(20, "-");
        else if (fault == "package NAK")
            r.scale.packageAnswers[2] = Times(20, "NAK");
        else if (fault == "package CAN")
            r.scale.packageAnswers[2] = {"CAN"};
        else if (fault == "eot silent")
            r.scale.eotAnswers = Times(20, "-");
        else if (fault == "stop") {
            r.scale.packageAnswers[2] = Times(20, "-");
            r.loop.At(3000, [&r] { CancelTransfer(r.link, r.progress); });
        } else if (fault == "vanish")
            r.port.vanishAfterBytes = 200; // inside the first package
        else if (fault == "read wrongseq")
            r.scale.frameFaults[2] = {"wrongseq"};
        else if (fault == "read can")
            r.scale.frameFaults[2] = {"can"};
        else if (fault == "read silent")
            r.scale.frameFaults[2] = Times(20, "silent");

        const bool reading = fault.startsWith("read");
        QCOMPARE(reading ? r.Read() : r.Program(), TransferEnd::Failed);

        QVERIFY(!boxes.seen.isEmpty());
        const BoxAnswerer::Seen last = boxes.seen.last();
        QCOMPARE(last.text, reading ? ReadTexts::Error : ProgramTexts::Error);
        QVERIFY2(last.details.contains(cause), qPrintable(last.details));
        QCOMPARE(last.details, r.link.cause);
        const QStringList& lines = r.log.Lines();
        const auto boxLine = std::find_if(lines.begin(), lines.end(), [&](const QString& l) {
            return l.endsWith(QStringLiteral("message: [Flashkit] ") + last.text);
        });
        QVERIFY2(boxLine != lines.end(), qPrintable(lines.join('\n')));
        QVERIFY2(std::next(boxLine) != lines.end() &&
                     std::next(boxLine)->endsWith("cause: " + FailureCauses::OneLine(last.details)),
                 qPrintable(lines.join('\n')));
        QVERIFY(!r.link.throughput.Measured());
    }

    // When the scale has confirmed the end, the bar is full and the amount at the total before
    // the completion box comes, and the transfer knows its throughput.
    void progressDialogEndsAtTheTotal() {
        Rig r(40); // 5 K in 40 packages
        BoxAnswerer boxes;
        int bar = -1, maximum = 0;
        QString amount;
        boxes.onBox = [&](const BoxAnswerer::Seen&) {
            const auto* p = r.progress.findChild<QProgressBar*>("ProgressBar1");
            bar = p->value();
            maximum = p->maximum();
            amount = r.progress.findChild<QLineEdit*>("Text5")->text();
        };
        r.scale.replyDelayMs = 60; // long enough for the display to tick on the way
        QCOMPARE(r.Program(), TransferEnd::Completed);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, ProgramTexts::Completed);
        QCOMPARE(boxes.seen[0].details, QString());
        QCOMPARE(maximum, 40);
        QCOMPARE(bar, 40);
        QCOMPARE(amount, QStringLiteral(" 5 / 5 K"));
        QCOMPARE(r.link.throughput.bytes, 40 * 128);
        QVERIFY(r.link.throughput.ms > 0);
        QVERIFY(r.link.cause.isEmpty());
    }

    // Through the real window: the Counter follows the frames, the dump of the read can be used
    // while the read dialog stays open, and the log has the read's throughput.
    void readDialogCounterAndDump() {
        MainWindowRig w(0, true);
        w.rig.Store("Transtype", "1");
        w.Load();
        SimulatedScale scale(w.rig.loop, w.rig.serial);
        scale.flash = QByteArray(0x1000, '\x5a');
        QTemporaryDir dir;
        w.rig.dialogs.saveAnswers = {dir.filePath("flash.hex")};
        w.main->Handlers.Read();
        ReadDialog* d = w.wiring->Serial().ReadWindow();
        QVERIFY(d);
        QLineEdit* counter = d->Field(6);
        QCOMPARE(counter->text(), QStringLiteral("000000"));
        QStringList counted;
        QObject::connect(counter, &QLineEdit::textChanged,
                         [&](const QString& text) { counted << text; });
        d->Field(2)->setText("02017F");
        d->findChild<QPushButton*>("Command1")->click();
        QCOMPARE(w.rig.dialogs.Texts(), QStringList{"Transmission is succeed."});
        QCOMPARE(counted, (QStringList{"02007F", "0200FF", "02017F"}));

        QVERIFY(w.wiring->Serial().ReadWindow()); // still open
        QVERIFY(!w.main->isEnabled());
        DumpView& dump = w.wiring->DumpWindow();
        QVERIFY(dump.isVisible());
        QVERIFY(dump.isEnabled());
        QVERIFY(dump.findChild<QWidget*>("txtDump")->isEnabled());
        QVERIFY(dump.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!dump.Dump().isEmpty());

        const QStringList throughput = w.rig.log.Lines().filter(" throughput: ");
        QCOMPARE(throughput.size(), 1);
        QVERIFY2(throughput[0].contains("read 020000 to 02017F: 384 bytes in "),
                 qPrintable(throughput[0]));
    }
};

QTEST_MAIN(OperatorFeedbackTest)
#include "tst_operator_feedback.moc"
