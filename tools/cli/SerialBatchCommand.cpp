// SerialBatchCommand: the serial batch on real ports, its lines, its summary and its exit status.
#include "SerialBatchCommand.h"

#include "Console.h"
#include "ExitStatus.h"
#include "JobFromFile.h"
#include "JobsCommand.h"
#include "StopSignals.h"
#include "core/HeadlessHost.h"
#include "image/AddressText.h"
#include "image/ImageCommands.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"
#include "platform/MapSettingsStore.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtFibers.h"
#include "platform/qt/QtSerialPort.h"
#include "serial/SerialBatch.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <deque>
#include <utility>

namespace {

// Maps a port's failure to its process exit status; Refused, ReceiveFile and Stopped all end as
// ExitStatus::Refused.
int ExitFor(BatchFailure failure) {
    switch (failure) {
    case BatchFailure::None:
        return ExitStatus::Completed;
    case BatchFailure::NotOpened:
        return ExitStatus::PortNotOpened;
    case BatchFailure::NoAnswer:
        return ExitStatus::NoAnswer;
    case BatchFailure::ScaleCancelled:
        return ExitStatus::ScaleCancelled;
    case BatchFailure::NoEndConfirmation:
        return ExitStatus::NoEndConfirmation;
    case BatchFailure::PortLost:
        return ExitStatus::PortLost;
    case BatchFailure::Refused:
    case BatchFailure::ReceiveFile:
    case BatchFailure::Stopped:
        break;
    }
    // A Stopped port also lands here, but when a signal was received, the check after the result
    // loop replaces the whole status anyway.
    return ExitStatus::Refused;
}

QString Seconds(double s) {
    return QString::number(s, 'f', 3);
}

// A port succeeds only if it finished at least one round and failed none: 3 done and 1 failed is a
// failure, and 0 done with 0 failed is one too.
bool Succeeded(const BatchPortState& s) {
    return s.roundsDone > 0 && s.roundsFailed == 0;
}

// A port that did not succeed is called "stopped" only when its failure is Stopped, and "failed"
// otherwise.
QString ResultWord(const BatchPortState& s) {
    if (Succeeded(s))
        return QStringLiteral("ok");
    return s.failure == BatchFailure::Stopped ? QStringLiteral("stopped")
                                              : QStringLiteral("failed");
}

/// The summary: a table whose columns fit their widest cell.
void PrintSummary(const std::vector<BatchPortState>& states, bool rounds) {
    QList<QStringList> rows{{QStringLiteral("port"), QStringLiteral("result"),
                             QStringLiteral("bytes"), QStringLiteral("seconds"),
                             QStringLiteral("bytes/s"), QStringLiteral("cause")}};
    // The rounds column goes at index 2, after "result", in the header and in every row alike;
    // "2/3" means 2 rounds done out of 3 tried (done plus failed).
    if (rounds)
        rows[0].insert(2, QStringLiteral("rounds"));
    for (const BatchPortState& s : states) {
        QStringList row{s.port,
                        ResultWord(s),
                        QString::number(s.bytes),
                        Seconds(s.seconds),
                        QString::number(s.BytesPerSecond()),
                        Succeeded(s) ? QString() : s.cause};
        if (rounds)
            row.insert(
                2, QStringLiteral("%1/%2").arg(s.roundsDone).arg(s.roundsDone + s.roundsFailed));
        rows << row;
    }
    // Each column is as wide as its longest cell, header included; for example, "port" next to
    // "/dev/ttyUSB0" gives that column width 12.
    QList<qsizetype> widths(rows[0].size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], row[c].size());
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        Console::Out() << line.trimmed() << Qt::endl;
    }
}

} // namespace

void AddSerialBatchOptions(QCommandLineParser& parser, const SerialBatchOptions& options) {
    parser.addOptions({options.portsFrom, options.untilStopped, options.pause, options.outPattern});
}

bool WantsSerialBatch(const QCommandLineParser& parser, const SerialOptions& serial,
                      const SerialBatchOptions& options) {
    // Batch mode is chosen by more than one --port or by any of --ports-from, --rounds,
    // --until-stopped or --out-pattern; a single --port with none of these returns false.
    return parser.values(serial.port).size() > 1 || parser.isSet(options.portsFrom) ||
           parser.isSet(QStringLiteral("rounds")) || parser.isSet(options.untilStopped) ||
           parser.isSet(options.outPattern);
}

int RunSerialBatch(const QCommandLineParser& parser, const SerialOptions& serial,
                   const SerialBatchOptions& options, const SerialRequest& request,
                   Console& console, StopSignals& stopSignals) {
    const bool reading = request.reading;
    // The --port values come first, followed by the --ports-from entries in file order; that order
    // is the order of the summary and of the exit status decision.
    QStringList ports = parser.values(serial.port);
    if (parser.isSet(options.portsFrom)) {
        QFile list(parser.value(options.portsFrom));
        if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
            return console.Fail(
                ExitStatus::Refused,
                QStringLiteral("--ports-from %1: %2").arg(list.fileName(), list.errorString()));
        // One device a line; blank lines and # comments are for the people who keep the list.
        for (const QString& line : QString::fromLocal8Bit(list.readAll()).split(QLatin1Char('\n')))
            if (const QString device = line.trimmed();
                !device.isEmpty() && !device.startsWith(QLatin1Char('#')))
                ports << device;
    }
    if (ports.isEmpty())
        return console.Fail(ExitStatus::Refused,
                            QStringLiteral("--port DEVICE or --ports-from FILE is needed"));
    // indexOf finds the first occurrence, so any later repeat has a different index: for
    // ["a","b","a"], i=2 gives 0 and the command is refused. The names are compared as plain
    // strings.
    for (qsizetype i = 0; i < ports.size(); ++i)
        if (ports.indexOf(ports[i]) != i)
            return console.Fail(
                ExitStatus::Refused,
                QStringLiteral("%1 is named twice: one session a port").arg(ports[i]));
    SerialBatchJob job;
    bool ok = false;
    const QString rounds = parser.value(QStringLiteral("rounds"));
    // With no --rounds the count is 1; text that is not a number, or is below 1 (such as "0"), is
    // refused. The isEmpty test comes first because ok stays false when the value is empty.
    job.rounds = rounds.isEmpty() ? 1 : rounds.toInt(&ok);
    if (!rounds.isEmpty() && (!ok || job.rounds < 1))
        return console.Fail(
            ExitStatus::Refused,
            QStringLiteral("--rounds wants a number from 1, not \"%1\"").arg(rounds));
    job.untilStopped = parser.isSet(options.untilStopped);
    // ok is reused for the pause; for example, 1.5 seconds gives pauseMs 1500, and the int cast
    // truncates, so 0.0005 gives 0.
    const double pause = parser.value(options.pause).toDouble(&ok);
    if (!ok || pause < 0 || pause > 3600)
        return console.Fail(ExitStatus::Refused,
                            QStringLiteral("--pause wants seconds from 0 to 3600, not \"%1\"")
                                .arg(parser.value(options.pause)));
    job.pauseMs = int(pause * 1000);

    // The line settings are checked once, before any port opens.
    {
        // The probe port and its store exist only inside this block and are gone before any
        // session is created.
        MapSettingsStore store;
        QtSerialPort probe(store);
        if (const QString e = probe.SetSettings(parser.value(serial.settings)); !e.isEmpty())
            return console.Fail(ExitStatus::Refused, e);
    }

    QtClock clock;
    QtEventLoop loop;
    ProgrammerBuffer buffer;
    ProgramJob program;
    if (reading) {
        job.reading = true;
        if (!parser.isSet(options.outPattern))
            return console.Fail(ExitStatus::Refused,
                                QStringLiteral("--out-pattern PATTERN is needed, with {port} in "
                                               "it (out-{port}.bin)"));
        // The pattern is made absolute from the current directory here, so every port's output
        // path is fixed before the batch starts.
        job.outPattern = QFileInfo(parser.value(options.outPattern)).absoluteFilePath();
        // With a single port the pattern may leave out {port}; with several, the placeholder is
        // what keeps the files apart.
        if (ports.size() > 1 && !job.outPattern.contains(QLatin1String("{port}")))
            return console.Fail(ExitStatus::Refused,
                                QStringLiteral("--out-pattern wants {port} in it: every port "
                                               "reads into a file of its own"));
        // Each port's resolved path is checked against the save dialog's default name and against
        // every other port's path, so two ports can never write the same file.
        for (const QString& port : ports) {
            const QString out = SerialBatch::OutPath(job.outPattern, port);
            if (QFileInfo(out).fileName() == QLatin1String("untitled.hex"))
                return console.Fail(ExitStatus::Refused,
                                    QStringLiteral("--out-pattern: untitled.hex is the save "
                                                   "dialog's proposal, which reads nothing"));
            for (const QString& other : ports)
                if (other != port && SerialBatch::OutPath(job.outPattern, other) == out)
                    return console.Fail(ExitStatus::Refused,
                                        QStringLiteral("--out-pattern gives %1 and %2 the same "
                                                       "file %3")
                                            .arg(port, other, out));
        }
        // Both bounds go through ReadBoundError, which is given the option's first name for its
        // message; the first error refuses the command.
        for (const auto& [option, bound] :
             {std::pair{&serial.start, ReadBound::Start}, {&serial.end, ReadBound::End}})
            if (const QString e =
                    ReadBoundError(option->names().first(), parser.value(*option), bound);
                !e.isEmpty())
                return console.Fail(ExitStatus::Refused, e);
        // The bounds are stored as the text given, once it has been checked.
        job.readStart = parser.value(serial.start);
        job.readEnd = parser.value(serial.end);
    } else {
        // Loaded, checked and prepared once for every port.
        AppState app;
        // app and host live only inside this branch; only app.LoadedPath is copied out of it.
        HeadlessHost host(loop);
        host.OnStatus = [&console](const QString& s) { console.Status(s); };
        const Services services{clock, loop, console};
        ImageContext image{services, app, host, buffer, [] { return SendMode::Standard; }, [] {}};
        if (const QString e = JobFromFile(image, request.file, request.deviceStartGiven,
                                          request.deviceStart, program);
            !e.isEmpty())
            return console.Fail(ExitStatus::Refused, e);
        // program and buffer are declared outside the branch, so the pointers in job stay valid
        // for the whole batch run.
        job.program = &program;
        job.filePath = app.LoadedPath;
        job.buffer = &buffer;
    }
    // A signal that arrived during the checks or the load ends the command before any port is
    // opened.
    if (stopSignals.Received() != 0)
        return console.Stopped(stopSignals.Received());

    // Each port object keeps its own store, where its device is "Com1".
    std::deque<MapSettingsStore> stores;
    const QString settings = parser.value(serial.settings);
    QtFibers fibers;
    SerialBatch batch(
        clock, fibers,
        [&stores, &settings](const QString& device, QString& error) -> std::unique_ptr<SerialPort> {
            // A deque never moves its existing elements when one is added at the back, so each
            // port's store stays where it is as later ports are created.
            auto port = std::make_unique<QtSerialPort>(stores.emplace_back());
            // Inside its own store each port binds device number 1 to its path; when the settings
            // fail, the factory returns null with error filled in, and the port number is set only
            // after they succeed.
            port->SetDeviceFor(1, device);
            error = port->SetSettings(settings);
            if (!error.isEmpty())
                return nullptr;
            port->SetPortNumber(1);
            return port;
        });
    // Every session records into the process-wide recorder, which is null if CliJobs has not been
    // made.
    batch.Recorder = CliRecorder();
    const bool json = parser.isSet(QStringLiteral("json"));
    // With --json every event is emitted, including Started and Progress. In text mode those two
    // are dropped when quiet; otherwise a line reads like "/dev/ttyUSB0 NAME 4096 1.250", where
    // NAME is the event name from BatchEventName.
    batch.OnEvent = [&console, json](const BatchEvent& e) {
        const bool chatty =
            e.kind == BatchEvent::Kind::Started || e.kind == BatchEvent::Kind::Progress;
        if (json) {
            QJsonObject o{{QStringLiteral("port"), e.port},
                          {QStringLiteral("round"), e.round},
                          {QStringLiteral("bytes"), double(e.bytes)},
                          {QStringLiteral("seconds"), e.seconds}};
            if (!e.cause.isEmpty())
                o.insert(QStringLiteral("cause"), e.cause);
            console.Emit(BatchEventName(e.kind), o);
            return;
        }
        if (chatty && console.Quiet())
            return;
        QString line =
            QStringLiteral("%1 %2 %3 %4")
                .arg(e.port, BatchEventName(e.kind), QString::number(e.bytes), Seconds(e.seconds));
        if (!e.cause.isEmpty())
            line += QLatin1Char(' ') + e.cause;
        Console::Out() << line << Qt::endl;
    };
    // index selects the port's state so that each stderr message is prefixed with its port; quiet
    // drops these messages entirely.
    batch.OnMessage = [&console, &batch](int index, const QString& text) {
        if (!console.Quiet())
            Console::Err() << batch.States()[size_t(index)].port << ": " << text << Qt::endl;
    };
    // A signal only asks the batch to stop and sets console.stopping; the sessions end on their
    // own, and the wait below returns once the batch reports Finished.
    stopSignals.OnStop = [&console, &batch](int signal) {
        console.Stopping(signal);
        console.stopping = true;
        batch.Stop();
    };

    batch.Start(ports, job);
    // Runs the event loop until batch.Finished() is true, so the states read below are final.
    loop.WaitUntil([&batch] { return batch.Finished(); }, 1000);

    const std::vector<BatchPortState>& states = batch.States();
    // The table appears only in text mode, and it gets the rounds column when more than one round
    // is possible.
    if (!json)
        PrintSummary(states, job.untilStopped || job.rounds > 1);
    // The exit status comes from the first failing port in port order; later failures still get
    // their stderr line and JSON entry but do not change the status.
    int status = ExitStatus::Completed;
    QJsonArray results;
    for (const BatchPortState& s : states) {
        QJsonObject r{{QStringLiteral("port"), s.port},
                      {QStringLiteral("result"), ResultWord(s)},
                      {QStringLiteral("bytes"), double(s.bytes)},
                      {QStringLiteral("seconds"), s.seconds},
                      {QStringLiteral("bytes_per_second"), double(s.BytesPerSecond())},
                      {QStringLiteral("rounds"), s.roundsDone + s.roundsFailed},
                      {QStringLiteral("rounds_ok"), s.roundsDone}};
        if (!Succeeded(s)) {
            r.insert(QStringLiteral("cause"), s.cause);
            Console::Err() << "flashkit-cli: " << s.port << ": " << ResultWord(s) << ": " << s.cause
                           << Qt::endl;
            if (status == ExitStatus::Completed)
                status = ExitFor(s.failure);
        }
        results.append(r);
    }
    // A received signal overrides any port's status with SignalBase plus the signal number.
    if (const int signal = stopSignals.Received(); signal != 0)
        status = ExitStatus::SignalBase + signal;
    // "ok" is true only when the final status is 0, whatever the individual ports reported.
    console.Emit(QStringLiteral("result"), {{QStringLiteral("ok"), status == 0},
                                            {QStringLiteral("exit"), status},
                                            {QStringLiteral("ports"), results}});
    // Subtracting SignalBase recovers the signal number that the check above added in, so its name
    // can be printed.
    if (status >= ExitStatus::SignalBase)
        Console::Err() << "flashkit-cli: stopped by "
                       << Console::SignalName(status - ExitStatus::SignalBase) << Qt::endl;
    return status;
}
