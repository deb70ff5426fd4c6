// serial_wait: a programming transfer on a real serial port whose scale never answers, to measure
// what waiting costs. Prints the transfer's CPU time over its wall time as wait-cpu-percent.
// --answering and --read are check runs of the same code against a scale that answers.
#include "core/HeadlessHost.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"
#include "platform/MapSettingsStore.h"
#include "platform/Platform.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSerialPort.h"
#include "serial/ProgramOverSerial.h"
#include "serial/ReadOverSerial.h"
#include "serial/SerialSession.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMap>
#include <QTextStream>

#include <sys/resource.h>

namespace {

// Every message box is written to stderr as "box: " plus its text and answered Ok, so a run never
// stops for an operator; both file dialogs answer with no file.
class QuietDialogs : public Dialogs {
public:
    MsgAnswer Message(const QString& text, const QString&, MsgIcon, MsgButtons) override {
        QTextStream(stderr) << "box: " << text << '\n';
        return MsgAnswer::Ok;
    }
    std::optional<QString> OpenFile(const FileDialogRequest&) override { return std::nullopt; }
    std::optional<QString> SaveFile(const FileDialogRequest&) override { return std::nullopt; }
};

// Drops every progress and status call; ProgressView hands back nullptr, so the transfer runs with
// no view attached.
class NullReport : public ProgramReport {
public:
    void ShowProgress(const QString&, int) override {}
    void SetProgressStatus(const QString&) override {}
    void HideProgress() override {}
    void ShowProgramDialog(bool) override {}
    TransferProgressView* ProgressView() override { return nullptr; }
};

// User plus system CPU time of this process: the seconds and the microseconds are summed apart and
// then joined, e.g. 1 s 600000 µs user and 0 s 500000 µs system give 1 + 1.1 = 2.1 s.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication qapp(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: serial_wait DEVICE [--answering | --read]\n";
        return 2;
    }
    QtClock clock;
    QtEventLoop loop;
    MapSettingsStore settings;
    QuietDialogs dialogs;
    QtSerialPort port(settings);
    // Argument one is bound to port number 1, and the SetPortNumber(1) below selects that same
    // number before Open.
    port.SetDeviceFor(1, QString::fromLocal8Bit(argv[1]));
    AppState app;
    RxState rx;
    HeadlessHost host(loop);
    host.StartClock(); // the clock line ticks as it does in the window
    SerialSession session({clock, loop, dialogs}, port, app, rx, host);
    SerialLink& link = session.Link();

    port.SetPortNumber(1);
    // Open reports failure as a non-empty text; it goes to stderr and the run exits with 1 before
    // any timing starts.
    if (const QString e = port.Open(); !e.isEmpty()) {
        QTextStream(stderr) << e << '\n';
        return 1;
    }
    ProgrammerBuffer buffer;
    // A 64 KiB payload of one repeated byte, with DataLength matching the array size.
    buffer.data = QByteArray(0x10000, '\x5a');
    buffer.DataLength = 0x10000;
    buffer.BlockCount = 512;
    buffer.BufferFormat = DataFormat::Binary;
    // Both address pairs span 0x10000 bytes, the same length as the buffer.
    const ProgramJob job{DataFormat::Binary, "090000", "09FFFF",
                         "000000",           "00FFFF", QString::fromLocal8Bit(argv[1])};
    NullReport report;

    // Wall and CPU clocks start before the branch, so the --read figures also include sending the
    // read command.
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = CpuSeconds();
    const QStringList args = qapp.arguments();
    if (args.contains(QStringLiteral("--read"))) {
        // A check run of the receiving side: 0x020000 to 0x02FFFF into memory.
        BuildCommandPackage(port, loop, clock, CommandCode::Read, QStringLiteral("020000"),
                            QStringLiteral("010000"));
        QByteArray data;
        QBuffer sink(&data);
        sink.open(QIODevice::WriteOnly);
        const TransferEnd end = ReadOverSerial(link, sink);
        QTextStream(stdout) << "read " << data.size() << " bytes in "
                            << QString::number(double(wall.elapsed()) / 1000.0, 'f', 2)
                            << " s, md5 "
                            << QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()
                            << '\n';
        // Exit code 0 only for a read that completed.
        return end == TransferEnd::Completed ? 0 : 1;
    }
    const TransferEnd end = ProgramOverSerial(link, report, job, buffer);
    // CPU spent from the start mark to the end of the transfer, waiting included.
    const double cpu = CpuSeconds() - cpu0;
    const double seconds = double(wall.elapsed()) / 1000.0;
    QTextStream out(stdout);
    out << "transfer " << (end == TransferEnd::Failed ? "failed" : "completed") << " after "
        << QString::number(seconds, 'f', 1) << " s of waiting, " << QString::number(cpu, 'f', 3)
        << " s of CPU\n";
    if (args.contains(QStringLiteral("--answering"))) {
        // A check run against a scale that answers: the same code path must complete.
        out << "payload-bytes-per-second: " << QString::number(0x10000 / seconds, 'f', 0) << '\n';
        return end == TransferEnd::Completed ? 0 : 1;
    }
    // CPU as a share of wall time, e.g. 0.05 s of CPU over 20.0 s of waiting prints 0.25.
    out << "wait-cpu-percent: " << QString::number(100.0 * cpu / seconds, 'f', 2) << '\n';
    // The polarity is inverted here: against a scale that never answers, Failed is the expected
    // end and exits 0, and any other end exits 1.
    return end == TransferEnd::Failed ? 0 : 1;
}
