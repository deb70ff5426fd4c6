// SerialCommand: the serial session on the real port, its transfers and their exit statuses.
#include "SerialCommand.h"

#include "Console.h"
#include "ExitStatus.h"
#include "JobFromFile.h"
#include "JobsCommand.h"
#include "StopSignals.h"
#include "core/FailureCauses.h"
#include "core/HeadlessHost.h"
#include "image/AddressText.h"
#include "image/ImageCommands.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"
#include "platform/MapSettingsStore.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSerialPort.h"
#include "serial/ProgramOverSerial.h"
#include "serial/ReadOverSerial.h"
#include "serial/SerialSession.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <utility>

QString ReadBoundError(const QString& option, const QString& text, ReadBound bound) {
    switch (CheckReadBound(bound, text)) {
    case ReadBoundFault::None:
        return {};
    case ReadBoundFault::NotAddress:
        return QStringLiteral("--%1 wants one to six hexadecimal figures, not \"%2\"")
            .arg(option, text);
    case ReadBoundFault::OutOfRange:
        break;
    }
    return QStringLiteral("Out Range! --%1 %2 is not in %3 to %4")
        .arg(option, SixHex(AddressValue(text).value_or(0)), SixHex(ReadLowest(bound)),
             SixHex(kReadBeyond - 1));
}

int RunSerial(const QCommandLineParser& parser, const SerialOptions& options,
              const SerialRequest& request, Console& console, StopSignals& stopSignals) {
    if (!parser.isSet(options.port))
        return console.Fail(ExitStatus::Refused, QStringLiteral("--port DEVICE is needed"));
    const bool reading = request.reading;

    QtClock clock;
    QtEventLoop loop;
    MapSettingsStore settings; // nothing is stored: the chosen device is "Com1" for this run
    const Services services{clock, loop, console};
    QtSerialPort port(settings);
    port.SetDeviceFor(1, parser.value(options.port));
    AppState app;
    app.TransportType = Transport::RS232;
    app.Recorder = CliRecorder();
    RxState rx;
    HeadlessHost host(loop);
    host.OnStatus = [&console](const QString& s) { console.Status(s); };
    SerialSession session(services, port, app, rx, host);
    // A line error that ends the program in the window ends the transfer here; the handler has
    // told why.
    bool lineFailed = false;
    session.Receiver().EndProgram = [&] {
        lineFailed = true;
        app.RetryGiveUp = true;
    };
    SerialLink& link = session.Link();
    ConsoleProgress progress(console, ConsoleProgress::Counting::Packages);

    // What a stop signal does depends on what runs: a programming transfer stops as on the
    // progress dialog's Cancel (two CANs a second apart, then the transfer's own CAN); a read
    // gives up, which ends it with CAN. Both drain their CANs before the port closes.
    enum class Running { Nothing, Program, Read } running = Running::Nothing;
    QTimer keepGivingUp; // a read clears the give-up flag as it starts: set it until it ends
    keepGivingUp.setInterval(200);
    QObject::connect(&keepGivingUp, &QTimer::timeout, [&] {
        if (running == Running::Read) {
            app.RetryGiveUp = true;
            link.stopCause = FailureCauses::StoppedByOperator();
        }
    });
    stopSignals.OnStop = [&](int signal) {
        console.Stopping(signal);
        if (running == Running::Program && app.BusyFlag) {
            console.stopping = true;
            CancelTransfer(link, progress);
        } else if (running == Running::Read) {
            app.RetryGiveUp = true;
            link.stopCause = FailureCauses::StoppedByOperator();
            keepGivingUp.start();
        }
    };

    if (const QString e = port.SetSettings(parser.value(options.settings)); !e.isEmpty())
        return console.Fail(ExitStatus::Refused, e);
    port.SetPortNumber(1);

    // Everything that can be refused is refused before the port is opened: exit status 1 means
    // nothing reached the scale.
    ProgrammerBuffer buffer;
    ProgramJob job;
    if (reading) {
        if (!parser.isSet(options.out))
            return console.Fail(ExitStatus::Refused, QStringLiteral("--out FILE is needed"));
        const QString out = QFileInfo(parser.value(options.out)).absoluteFilePath();
        if (QFileInfo(out).fileName() == QLatin1String("untitled.hex"))
            return console.Fail(ExitStatus::Refused,
                                QStringLiteral("--out: untitled.hex is the save dialog's "
                                               "proposal, which reads nothing; choose another "
                                               "name"));
        for (const auto& [option, bound] :
             {std::pair{&options.start, ReadBound::Start}, {&options.end, ReadBound::End}})
            if (const QString e =
                    ReadBoundError(option->names().first(), parser.value(*option), bound);
                !e.isEmpty())
                return console.Fail(ExitStatus::Refused, e);
        console.savePath = out;
    } else {
        ImageContext image{services, app, host, buffer, [] { return SendMode::Standard; }, [] {}};
        if (const QString e = JobFromFile(image, request.file, request.deviceStartGiven,
                                          request.deviceStart, job);
            !e.isEmpty())
            return console.Fail(ExitStatus::Refused, e);
    }
    if (stopSignals.Received() != 0)
        return console.Stopped(stopSignals.Received());

    if (const QString e = port.Open(); !e.isEmpty())
        return console.Fail(ExitStatus::PortNotOpened, e);

    QElapsedTimer wall;
    wall.start();
    TransferEnd end = TransferEnd::Refused;
    if (reading) {
        running = Running::Read;
        const qint64 first = AddressValue(parser.value(options.start)).value_or(0);
        link.FrameReceived = [&console, first](int frames) {
            console.Emit(QStringLiteral("frame"),
                         {{QStringLiteral("frame"), frames},
                          {QStringLiteral("address"), ReadCounterText(first, frames)}});
        };
        end = RunRead(link, parser.value(options.start), parser.value(options.end), {});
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

    if (stopSignals.Received() != 0)
        return console.Stopped(stopSignals.Received());
    if (end == TransferEnd::Completed)
        return console.Completed(link.throughput, QString::number(wall.elapsed() / 1000.0, 'f', 3));
    if (portLost || lineFailed)
        return console.Fail(ExitStatus::PortLost,
                            QStringLiteral("the port failed during the transfer"));
    if (end == TransferEnd::Refused)
        return console.Fail(ExitStatus::Refused, reading ? QStringLiteral("nothing was read")
                                                         : QStringLiteral("nothing was sent"));
    switch (link.failure) {
    case TransferFailure::NoAnswer:
        return console.Fail(ExitStatus::NoAnswer, QStringLiteral("no answer from the scale"),
                            link.cause);
    case TransferFailure::ScaleCancelled:
        return console.Fail(ExitStatus::ScaleCancelled,
                            QStringLiteral("the scale cancelled the transfer"), link.cause);
    case TransferFailure::NoEndConfirmation:
        return console.Fail(ExitStatus::NoEndConfirmation,
                            QStringLiteral("the scale did not confirm the end of the transfer"),
                            link.cause);
    case TransferFailure::ReceiveFile:
    case TransferFailure::None:
        break;
    }
    return console.Fail(ExitStatus::Refused,
                        QStringLiteral("the receive file could not be written"), link.cause);
}
