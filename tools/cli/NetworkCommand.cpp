// NetworkCommand: the window's network loaders and ProgramOverNetwork on real sockets, reporting
// on standard error.
#include "NetworkCommand.h"

#include "ExitStatus.h"
#include "JobFromFile.h"
#include "JsonLines.h"
#include "StopSignals.h"
#include "core/FailureCauses.h"

#include "core/HeadlessHost.h"
#include "core/ScaleAddresses.h"
#include "image/ImageCommands.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"
#include "net/ProgramOverNetwork.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtTcpSocket.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>

namespace {

QTextStream& Err() {
    static QTextStream err(stderr);
    return err;
}

int Fail(int status, const QString& text) {
    Err() << "flashkit-cli: " << text << Qt::endl;
    JsonLines::EmitFailed(status, text);
    return status;
}

/// Message boxes become lines on standard error; the open dialog answers with the file given.
class NetworkConsoleDialogs : public Dialogs {
public:
    QString openPath;
    MsgAnswer Message(const QString& text, const QString&, MsgIcon, MsgButtons) override {
        Err() << text << Qt::endl;
        return MsgAnswer::Ok;
    }
    std::optional<QString> OpenFile(const FileDialogRequest&) override {
        return openPath.isEmpty() ? std::nullopt : std::optional<QString>(openPath);
    }
    std::optional<QString> SaveFile(const FileDialogRequest&) override { return std::nullopt; }
};

/// The progress dialog as one line on standard error, refreshed once a second: bytes, not
/// packages, since the network sends the buffer in one piece.
class NetworkConsoleProgress : public ProgramReport, public TransferProgressView {
public:
    bool quiet = false;
    void ShowProgress(const QString& title, int barMaximum) override {
        m_max = barMaximum;
        if (!quiet)
            Err() << title << Qt::endl;
        JsonLines::Emit(QStringLiteral("start"),
                        {{QStringLiteral("title"), title}, {QStringLiteral("bytes"), m_max - 1}});
    }
    void SetProgressStatus(const QString& text) override {
        if (text != m_status)
            JsonLines::Emit(QStringLiteral("status"), {{QStringLiteral("text"), text.trimmed()}});
        if (!quiet && text != m_status)
            Err() << text.trimmed() << Qt::endl;
        m_status = text;
    }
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
        JsonLines::Emit(QStringLiteral("progress"),
                        {{QStringLiteral("sent"), m_value},
                         {QStringLiteral("bytes"), m_max - 1},
                         {QStringLiteral("used"), text.trimmed()},
                         {QStringLiteral("remain"), m_remain.trimmed()}});
        if (quiet)
            return;
        Err() << QStringLiteral("\r%1/%2 bytes  used %3 remain %4 ")
                     .arg(m_value)
                     .arg(m_max - 1)
                     .arg(text.trimmed(), m_remain.trimmed())
              << Qt::flush;
        m_printed = true;
    }
    void SetAmount(const QString&) override {}

private:
    int m_max = 0, m_value = 0;
    bool m_printed = false;
    QString m_status, m_remain = QStringLiteral("--:--:--");
};

} // namespace

void AddNetworkOptions(QCommandLineParser& parser, const NetworkOptions& options) {
    parser.addOption(options.ethernet);
    parser.addOption(options.standard);
    parser.addOption(options.fast);
}

int RunNetworkProgram(const QCommandLineParser& parser, const NetworkOptions& options,
                      const QString& file, bool deviceStartGiven, const QString& deviceStart,
                      bool quiet, StopSignals& stopSignals) {
    if (parser.isSet(options.standard) && parser.isSet(options.fast))
        return Fail(ExitStatus::Refused, QStringLiteral("say --standard or --fast, not both"));

    QtClock clock;
    QtEventLoop loop;
    NetworkConsoleDialogs dialogs;
    const Services services{clock, loop, dialogs};
    AppState app;
    app.TransportType = Transport::ETHERNET;
    QStringList ignored;
    app.Addresses = ScaleAddressesFromEnvironment(&ignored);
    for (const QString& problem : ignored)
        Err() << "flashkit-cli: " << problem << Qt::endl;
    HeadlessHost host(loop);
    host.OnStatus = [quiet](const QString& s) {
        if (s.trimmed() == QLatin1String("Status:"))
            return;
        if (!quiet)
            Err() << s << Qt::endl;
        JsonLines::Emit(QStringLiteral("status"), {{QStringLiteral("text"), s}});
    };

    // The window's Load: the loader the extension and the transfer mode call for.
    ProgrammerBuffer buffer;
    const SendMode mode = parser.isSet(options.standard) ? SendMode::Standard : SendMode::Fast;
    ImageContext image{services, app, host, buffer, [mode] { return mode; }, [] {}};
    ProgramJob job;
    if (const QString e = JobFromFile(image, file, deviceStartGiven, deviceStart, job);
        !e.isEmpty())
        return Fail(ExitStatus::Refused, e);

    QtTcpSocket command, data;
    FtpClient client(clock, loop, command, data, app.ProgressCounter);
    NetworkLink link{services, app, host, client,
                     [quiet](const QString& kind, const QString& text) {
                         // The transcript, with the password masked; why a transfer failed
                         // is shown even when quiet. The cause comes on the error line.
                         if (kind == QLatin1String("cause"))
                             return;
                         if (!quiet || text.startsWith(QLatin1String("Sending ended")))
                             Err() << "ftp: " << text << Qt::endl;
                     }};
    NetworkConsoleProgress progress;
    progress.quiet = quiet;
    host.Timer3().OnTick = [&] {
        TransferProgressTick(app, buffer.DataLength, clock, progress.ProgressView(), host.Timer3());
    };
    // A stop signal does what the progress dialog's Cancel does under ETHERNET: both connections
    // are closed, so the step that waits fails at once and the transfer ends there.
    int stopSignal = 0;
    stopSignals.OnSignal = [&](int signal) {
        if (stopSignal != 0)
            return;
        stopSignal = signal;
        Err() << "flashkit-cli: " << (signal == SIGINT ? "SIGINT" : "SIGTERM") << ": stopping"
              << Qt::endl;
        app.RetryGiveUp = true;
        command.Close();
        data.Close();
    };

    QElapsedTimer wall;
    wall.start();
    const TransferEnd end = ProgramOverNetwork(link, progress, job, buffer);
    host.Timer3().SetEnabled(false);
    stopSignals.OnSignal = {};
    if (stopSignal != 0)
        return Fail(
            ExitStatus::SignalBase + stopSignal,
            QStringLiteral("stopped by %1").arg(stopSignal == SIGINT ? "SIGINT" : "SIGTERM"));
    if (end == TransferEnd::Refused)
        return Fail(ExitStatus::Refused, QStringLiteral("nothing was sent"));
    if (end != TransferEnd::Completed)
        return Fail(ExitStatus::NetworkFailed, link.cause.isEmpty()
                                                   ? QStringLiteral("the transfer failed")
                                                   : FailureCauses::OneLine(link.cause));
    if (JsonLines::Enabled()) {
        JsonLines::EmitCompleted(link.throughput);
        return 0;
    }
    QTextStream(stdout) << "transfer-seconds: "
                        << QString::number(double(wall.nsecsElapsed()) / 1e9, 'f', 6) << Qt::endl
                        << "throughput: " << ThroughputText(link.throughput) << Qt::endl;
    return 0;
}
