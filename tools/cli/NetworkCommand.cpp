// NetworkCommand: the window's network loaders and ProgramOverNetwork on real sockets, reporting
// on standard error.
#include "NetworkCommand.h"

#include "Console.h"
#include "ExitStatus.h"
#include "JobFromFile.h"
#include "JobsCommand.h"
#include "StopSignals.h"
#include "core/FailureCauses.h"
#include "core/HeadlessHost.h"
#include "core/ScaleAddresses.h"
#include "image/ImageCommands.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"
#include "net/NetworkSession.h"
#include "platform/qt/PosixTcpSocket.h"
#include "platform/qt/QtEventLoop.h"

#include <QElapsedTimer>

void AddNetworkOptions(QCommandLineParser& parser, const NetworkOptions& options) {
    parser.addOption(options.ethernet);
    parser.addOption(options.standard);
    parser.addOption(options.fast);
}

int RunNetworkProgram(const QCommandLineParser& parser, const NetworkOptions& options,
                      const QString& file, bool deviceStartGiven, const QString& deviceStart,
                      Console& console, StopSignals& stopSignals) {
    if (parser.isSet(options.standard) && parser.isSet(options.fast))
        return console.Fail(ExitStatus::Refused,
                            QStringLiteral("say --standard or --fast, not both"));

    QtClock clock;
    QtEventLoop loop;
    const Services services{clock, loop, console};
    AppState app;
    app.TransportType = Transport::ETHERNET;
    app.Recorder = CliRecorder();
    QStringList ignored;
    app.Addresses = ScaleAddressesFromEnvironment(&ignored);
    for (const QString& problem : ignored)
        console.Warn(problem);
    HeadlessHost host(loop);
    host.OnStatus = [&console](const QString& s) { console.Status(s); };

    // The window's Load: the loader the extension and the transfer mode call for.
    ProgrammerBuffer buffer{ProgrammerBuffer::WithoutFastImages{}};
    const SendMode mode = parser.isSet(options.standard) ? SendMode::Standard : SendMode::Fast;
    ImageContext image{services, app, host, buffer, [mode] { return mode; }, [] {}};
    ProgramJob job;
    if (const QString e = JobFromFile(image, file, deviceStartGiven, deviceStart, job);
        !e.isEmpty())
        return console.Fail(ExitStatus::Refused, e);
    // A signal during the load stops before the scale is reached.
    if (stopSignals.Received() != 0)
        return console.Stopped(stopSignals.Received());

    // The transcript, with the password masked; why a transfer failed is shown even when quiet.
    // The cause comes on the error line.
    NetworkSession session(
        services, [] { return std::make_unique<PosixTcpSocket>(); }, app, host,
        [&console](const QString& kind, const QString& text) {
            if (kind == QLatin1String("cause"))
                return;
            if (!console.Quiet() || text.startsWith(QLatin1String("Sending ended")))
                Console::Err() << "ftp: " << Console::Printable(text) << Qt::endl;
        });
    NetworkLink& link = session.Link();
    ConsoleProgress progress(console, ConsoleProgress::Counting::Bytes);
    host.Timer3().OnTick = [&] {
        TransferProgressTick(app, buffer.DataLength, clock, progress.ProgressView(), host.Timer3());
    };
    // A stop signal does what the progress dialog's Cancel does under ETHERNET, without its
    // question: the client aborts, so the step that waits fails at once and the transfer ends
    // there.
    stopSignals.OnStop = [&](int signal) {
        console.Stopping(signal);
        app.RetryGiveUp = true;
        session.Client().Abort();
    };

    QElapsedTimer wall;
    wall.start();
    const TransferEnd end = ProgramOverNetwork(link, progress, job, buffer);
    host.Timer3().SetEnabled(false);
    stopSignals.OnStop = {};
    if (stopSignals.Received() != 0)
        return console.Stopped(stopSignals.Received());
    if (end == TransferEnd::Refused)
        return console.Fail(ExitStatus::Refused, QStringLiteral("nothing was sent"));
    if (end != TransferEnd::Completed)
        return console.Fail(ExitStatus::NetworkFailed, link.cause.isEmpty()
                                                           ? QStringLiteral("the transfer failed")
                                                           : FailureCauses::OneLine(link.cause));
    return console.Completed(link.throughput,
                             QString::number(double(wall.nsecsElapsed()) / 1e9, 'f', 6));
}
