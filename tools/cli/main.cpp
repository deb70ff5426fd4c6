// flashkit-cli: programs a scale (serial line or Ethernet) or reads its flash from the command
// line, with the same loaders and transfers as the window; for production lines, tests and
// benchmarks.
#include "ExitStatus.h"
#include "JobFromFile.h"
#include "JsonLines.h"
#include "NetworkCommand.h"
#include "SpecialCommand.h"
#include "StopSignals.h"
#include "core/FailureCauses.h"
#include "core/HeadlessHost.h"
#include "core/Texts.h"
#include "image/AddressText.h"
#include "image/ImageCommands.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"
#include "platform/MapSettingsStore.h"
#include "platform/Platform.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSerialPort.h"
#include "serial/ProgramOverSerial.h"
#include "serial/ReadOverSerial.h"
#include "serial/SerialSession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <utility>

namespace {

QTextStream& Err() {
    static QTextStream err(stderr);
    return err;
}

/// Message boxes become lines on standard error; the save dialog answers with --out. The only
/// question asked here, the stop's "Stop sending file?", comes after a stop signal and is
/// answered OK without a line.
class ConsoleDialogs : public Dialogs {
public:
    QString savePath;
    bool stopping = false;
    MsgAnswer Message(const QString& text, const QString&, MsgIcon, MsgButtons buttons) override {
        if (!(stopping && buttons == MsgButtons::OkCancel))
            Err() << text << Qt::endl;
        return MsgAnswer::Ok;
    }
    std::optional<QString> OpenFile(const FileDialogRequest&) override { return std::nullopt; }
    std::optional<QString> SaveFile(const FileDialogRequest&) override {
        return savePath.isEmpty() ? std::nullopt : std::optional<QString>(savePath);
    }
};

/// The progress dialog as a line on standard error, refreshed once a second.
class ConsoleProgress : public ProgramReport, public TransferProgressView {
public:
    bool quiet = false;
    void ShowProgress(const QString& title, int barMaximum) override {
        m_max = barMaximum;
        if (!quiet)
            Err() << title << Qt::endl;
        JsonLines::Emit(QStringLiteral("start"),
                        {{QStringLiteral("title"), title}, {QStringLiteral("packages"), m_max}});
    }
    void SetProgressStatus(const QString& text) override { m_status = text; }
    void HideProgress() override {
        if (!quiet && m_printed)
            Err() << Qt::endl;
    }
    void ShowProgramDialog(bool) override {}
    TransferProgressView* ProgressView() override { return this; }

    int BarMaximum() const override { return m_max; }
    void SetBarValue(int value) override { m_value = value; }
    void SetRemain(const QString& text) override { m_remain = text; }
    void SetUsed(const QString& text) override {
        m_used = text;
        JsonLines::Emit(QStringLiteral("progress"),
                        {{QStringLiteral("package"), m_value},
                         {QStringLiteral("packages"), m_max},
                         {QStringLiteral("status"), m_status.trimmed()},
                         {QStringLiteral("used"), m_used.trimmed()},
                         {QStringLiteral("remain"), m_remain.trimmed()}});
        if (quiet)
            return;
        Err() << QStringLiteral("\r%1  %2/%3 packages  used %4 remain %5 ")
                     .arg(m_status.trimmed())
                     .arg(m_value)
                     .arg(m_max)
                     .arg(m_used.trimmed(), m_remain.trimmed())
              << Qt::flush;
        m_printed = true;
    }
    void SetAmount(const QString&) override {}

private:
    int m_max = 0, m_value = 0;
    bool m_printed = false;
    QString m_status, m_used, m_remain = QStringLiteral("--:--:--");
};

/// The error line, with the cause when the transfer knows one, and the same as --json's result.
int Fail(int status, const QString& text, const QString& cause = {}) {
    Err() << "flashkit-cli: " << text;
    if (!cause.isEmpty())
        Err() << ": " << FailureCauses::OneLine(cause);
    Err() << Qt::endl;
    JsonLines::EmitFailed(status, text, FailureCauses::OneLine(cause));
    return status;
}

const char* SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

/// The read dialog's own rules for its two fields: Device Start from 020000 to 07FFFF, Device
/// End below 080000. The reason a field is refused, or nothing.
QString ReadFieldError(const QString& option, const QString& text, bool isStart) {
    const std::optional<qint64> value = AddressValue(text);
    if (!value)
        return QStringLiteral("--%1 wants one to six hexadecimal figures, not \"%2\"")
            .arg(option, text);
    if (*value >= 0x080000 || (isStart && *value < 0x020000))
        return QStringLiteral("Out Range! --%1 %2 is not in %3 to 07FFFF")
            .arg(option, SixHex(*value),
                 isStart ? QStringLiteral("020000") : QStringLiteral("000000"));
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flashkit-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FLASHKIT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Programs a scale's flash over the serial line or Ethernet, or reads a "
                       "range of it over the serial line.\n\n"
                       "  flashkit-cli program --port DEVICE FILE [--device-start HEX]\n"
                       "  flashkit-cli read --port DEVICE --start HEX --end HEX --out FILE\n"
                       "  flashkit-cli program --ethernet FILE [--standard|--fast] "
                       "[--device-start HEX]\n"
                       "  flashkit-cli special [--main F.hex] [--const F.txb] [--bitmap F.bin] "
                       "[--rounds N]\n\n"
                       "FILE is an S-record program (*.hex), a bitmap (*.bin) or a setting file "
                       "(*.txb), loaded and checked as the window does; Device Start and the "
                       "read range follow the program and read dialogs' rules.\n\n") +
        kExitStatusHelp);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("program or read"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("the file to program"));
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Serial device."),
                                     QStringLiteral("DEVICE"));
    const QCommandLineOption settingsOpt(QStringLiteral("settings"),
                                         QStringLiteral("Line settings (default 38400,n,8,1)."),
                                         QStringLiteral("TEXT"), QStringLiteral("38400,n,8,1"));
    const QCommandLineOption startOpt(QStringLiteral("device-start"),
                                      QStringLiteral("Device Start for a bitmap or setting file, "
                                                     "up to six hexadecimal figures (default: the "
                                                     "file's header or the usual address); the "
                                                     "data must end below 200000."),
                                      QStringLiteral("HEX"));
    const QCommandLineOption readStart(QStringLiteral("start"),
                                       QStringLiteral("First address to read, 020000 to 07FFFF."),
                                       QStringLiteral("HEX"), QStringLiteral("020000"));
    const QCommandLineOption readEnd(QStringLiteral("end"),
                                     QStringLiteral("Last address to read, below 080000."),
                                     QStringLiteral("HEX"), QStringLiteral("07FFFF"));
    const QCommandLineOption outOpt(QStringLiteral("out"),
                                    QStringLiteral("File the data read goes to (any name but "
                                                   "untitled.hex)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption quietOpt(QStringLiteral("quiet"),
                                      QStringLiteral("No progress line (errors are still told)."));
    const QCommandLineOption jsonOpt(
        QStringLiteral("json"),
        QStringLiteral("Progress and the result as JSON, one object per line on standard output "
                       "(the last one: \"result\" with exit, throughput or cause)."));
    parser.addOptions(
        {portOpt, settingsOpt, startOpt, readStart, readEnd, outOpt, quietOpt, jsonOpt});
    const NetworkOptions networkOpts;
    AddNetworkOptions(parser, networkOpts);
    const SpecialOptions specialOpts;
    AddSpecialOptions(parser, specialOpts);
    parser.process(qapp);
    if (parser.isSet(jsonOpt))
        JsonLines::Enable();

    // The special mode keeps its own stop handling: it ends its ten slots on a signal.
    if (parser.positionalArguments().value(0) == QLatin1String("special"))
        return RunSpecial(parser, specialOpts);

    // From here on Ctrl-C and SIGTERM end a transfer as the operator's stop does.
    StopSignals stopSignals;
    int stopSignal = 0;

    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    const bool reading = command == QLatin1String("read");
    if (command != QLatin1String("program") && !reading)
        return Fail(ExitStatus::Refused,
                    QStringLiteral("say program, read or special (see --help)"));
    if (!reading && parser.isSet(networkOpts.ethernet))
        return RunNetworkProgram(parser, networkOpts, args.value(1), parser.isSet(startOpt),
                                 parser.value(startOpt), parser.isSet(quietOpt), stopSignals);
    if (!parser.isSet(portOpt))
        return Fail(ExitStatus::Refused, QStringLiteral("--port DEVICE is needed"));

    QtClock clock;
    QtEventLoop loop;
    MapSettingsStore settings; // nothing is stored: the chosen device is "Com1" for this run
    ConsoleDialogs dialogs;
    const Services services{clock, loop, dialogs};
    QtSerialPort port(settings);
    port.SetDeviceFor(1, parser.value(portOpt));
    AppState app;
    app.TransportType = Transport::RS232;
    RxState rx;
    HeadlessHost host(loop);
    const bool quiet = parser.isSet(quietOpt);
    host.OnStatus = [quiet](const QString& s) {
        if (s.trimmed() == QLatin1String("Status:"))
            return;
        if (!quiet)
            Err() << s << Qt::endl;
        JsonLines::Emit(QStringLiteral("status"), {{QStringLiteral("text"), s}});
    };
    SerialSession session(services, port, app, rx, host);
    // A line error that ends the program in the window ends the transfer here; the handler has
    // told why.
    bool lineFailed = false;
    session.Receiver().EndProgram = [&] {
        lineFailed = true;
        app.RetryGiveUp = true;
    };
    SerialLink& link = session.Link();
    ConsoleProgress progress;
    progress.quiet = quiet;

    // What a stop signal does depends on what runs: a programming transfer stops as on the
    // progress dialog's Cancel (two CANs a second apart, then the transfer's own CAN); a read
    // gives up, which ends it with CAN. Both drain their CANs before the port closes.
    enum class Running { Nothing, Program, Read } running = Running::Nothing;
    QTimer keepGivingUp; // a read clears the give-up flag as it starts: set it until it ends
    keepGivingUp.setInterval(200);
    QObject::connect(&keepGivingUp, &QTimer::timeout, [&] {
        if (running == Running::Read)
            app.RetryGiveUp = true;
    });
    stopSignals.OnSignal = [&](int signal) {
        if (stopSignal != 0)
            return; // already stopping
        stopSignal = signal;
        Err() << "flashkit-cli: " << SignalName(signal) << ": stopping" << Qt::endl;
        if (running == Running::Program && app.BusyFlag) {
            dialogs.stopping = true;
            CancelTransfer(link, progress);
        } else if (running == Running::Read) {
            app.RetryGiveUp = true;
            keepGivingUp.start();
        }
    };
    const auto stopped = [&] {
        return Fail(ExitStatus::SignalBase + stopSignal,
                    QStringLiteral("stopped by %1").arg(QLatin1String(SignalName(stopSignal))));
    };

    if (const QString e = port.SetSettings(parser.value(settingsOpt)); !e.isEmpty())
        return Fail(ExitStatus::Refused, e);
    port.SetPortNumber(1);

    // Everything that can be refused is refused before the port is opened: exit status 1 means
    // nothing reached the scale.
    ProgrammerBuffer buffer;
    ProgramJob job;
    if (reading) {
        if (!parser.isSet(outOpt))
            return Fail(ExitStatus::Refused, QStringLiteral("--out FILE is needed"));
        const QString out = QFileInfo(parser.value(outOpt)).absoluteFilePath();
        if (QFileInfo(out).fileName() == QLatin1String("untitled.hex"))
            return Fail(ExitStatus::Refused,
                        QStringLiteral("--out: untitled.hex is the save dialog's proposal, which "
                                       "reads nothing; choose another name"));
        for (const auto& [option, isStart] : {std::pair{&readStart, true}, {&readEnd, false}})
            if (const QString e =
                    ReadFieldError(option->names().first(), parser.value(*option), isStart);
                !e.isEmpty())
                return Fail(ExitStatus::Refused, e);
        dialogs.savePath = out;
    } else {
        ImageContext image{services, app, host, buffer, [] { return SendMode::Standard; }, [] {}};
        if (const QString e = JobFromFile(image, args.value(1), parser.isSet(startOpt),
                                          parser.value(startOpt), job);
            !e.isEmpty())
            return Fail(ExitStatus::Refused, e);
    }
    if (stopSignal != 0)
        return stopped();

    if (const QString e = port.Open(); !e.isEmpty())
        return Fail(ExitStatus::PortNotOpened, e);

    QElapsedTimer wall;
    wall.start();
    TransferEnd end = TransferEnd::Refused;
    if (reading) {
        running = Running::Read;
        const qint64 first = AddressValue(parser.value(readStart)).value_or(0);
        link.FrameReceived = [first](int frames) {
            JsonLines::Emit(QStringLiteral("frame"),
                            {{QStringLiteral("frame"), frames},
                             {QStringLiteral("address"), ReadCounterText(first, frames)}});
        };
        end = RunRead(link, parser.value(readStart), parser.value(readEnd), {});
    } else {
        host.Timer3().OnTick = [&] {
            TransferProgressTick(app, buffer.DataLength, clock, progress.ProgressView(),
                                 host.Timer3());
        };
        running = Running::Program;
        end = ProgramOverSerial(link, progress, job, buffer);
    }
    running = Running::Nothing;
    keepGivingUp.stop();
    // The port can have gone during the transfer (the adapter pulled) or been closed by a line
    // error; otherwise whatever is still queued (a Cancel's CANs) goes out before it closes.
    const bool portLost = !port.IsOpen();
    link.Drain();
    port.Close();

    if (stopSignal != 0)
        return stopped();
    if (end == TransferEnd::Completed) {
        if (JsonLines::Enabled()) {
            JsonLines::EmitCompleted(link.throughput);
        } else {
            QTextStream(stdout) << "transfer-seconds: "
                                << QString::number(wall.elapsed() / 1000.0, 'f', 3) << Qt::endl
                                << "throughput: " << ThroughputText(link.throughput) << Qt::endl;
        }
        return ExitStatus::Completed;
    }
    if (portLost || lineFailed)
        return Fail(ExitStatus::PortLost, QStringLiteral("the port failed during the transfer"));
    if (end == TransferEnd::Refused)
        return Fail(ExitStatus::Refused, reading ? QStringLiteral("nothing was read")
                                                 : QStringLiteral("nothing was sent"));
    switch (link.failure) {
    case TransferFailure::NoAnswer:
        return Fail(ExitStatus::NoAnswer, QStringLiteral("no answer from the scale"), link.cause);
    case TransferFailure::ScaleCancelled:
        return Fail(ExitStatus::ScaleCancelled, QStringLiteral("the scale cancelled the transfer"),
                    link.cause);
    case TransferFailure::NoEndConfirmation:
        return Fail(ExitStatus::NoEndConfirmation,
                    QStringLiteral("the scale did not confirm the end of the transfer"),
                    link.cause);
    case TransferFailure::ReceiveFile:
    case TransferFailure::None:
        break;
    }
    return Fail(ExitStatus::Refused, QStringLiteral("the receive file could not be written"),
                link.cause);
}
