// SpecialCommand: the batch on real sockets, its slot events as lines, and a stop on signals.
#include "SpecialCommand.h"

#include "ExitStatus.h"

#include "core/HeadlessHost.h"
#include "core/ScaleAddresses.h"
#include "image/ProgrammerBuffer.h"
#include "net/SpecialBatch.h"
#include "net/SpecialFiles.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtTcpSocket.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

QTextStream& Err() {
    static QTextStream err(stderr);
    return err;
}

QTextStream& Out() {
    static QTextStream out(stdout);
    return out;
}

int Fail(int status, const QString& text) {
    Err() << "flashkit-cli: " << text << Qt::endl;
    return status;
}
int Fail(const QString& text) {
    return Fail(ExitStatus::Refused, text);
}

/// Message boxes become lines on standard error.
class SpecialConsoleDialogs : public Dialogs {
public:
    MsgAnswer Message(const QString& text, const QString&, MsgIcon, MsgButtons) override {
        Err() << text << Qt::endl;
        return MsgAnswer::Ok;
    }
    std::optional<QString> OpenFile(const FileDialogRequest&) override { return std::nullopt; }
    std::optional<QString> SaveFile(const FileDialogRequest&) override { return std::nullopt; }
};

// SIGINT and SIGTERM only write their number into a pipe; the event loop reads it, so the batch
// can end between two slot steps and close its connections.
int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int signal) {
    const char number = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &number, 1);
}

/// The batch's report as lines: slot, scale, event, file, bytes, seconds (and a reason).
class SlotLines : public SlotReport {
public:
    SlotLines(Clock& clock, QStringList hosts) : m_clock(clock), m_hosts(std::move(hosts)) {}

    void SlotStatus(int slot, const QString& text) override {
        static const std::pair<const char*, const char*> kEvents[] = {
            {"Connectting... ", "connecting"},
            {"Connected,", "connected"},
            {"USER", "user"},
            {"PASS", "pass"},
            {"PORT", "port"},
            {"Downloading file-", "sending"},
            {"Download finish.", "finish"},
        };
        for (const auto& [prefix, event] : kEvents)
            if (text.startsWith(QLatin1String(prefix))) {
                if (QLatin1String(event) == QLatin1String("connecting"))
                    m_roundStart[slot] = m_clock.Seconds();
                Line(slot, QLatin1String(event),
                     QLatin1String(event) == QLatin1String("sending")
                         ? text.mid(int(qstrlen(prefix)))
                         : QStringLiteral("-"),
                     m_bytes[slot]);
                return;
            }
    }
    void SlotProgress(int slot, qint64 value, qint64) override { m_bytes[slot] = value; }
    void SlotTimes(int, const QString&, const QString&, const QString&) override {}
    void SlotStored(int slot, const QString& name, qint64 bytes, qint64) override {
        Line(slot, QStringLiteral("stored"), name, bytes);
    }
    void SlotThroughput(int slot, const QString& name, const Throughput& t) override {
        Line(slot, QStringLiteral("throughput"), name, t.bytes, ThroughputText(t));
    }
    void SlotRoundEnded(int slot, bool ok, const QString& why) override {
        ++rounds[slot];
        lastOk[slot] = ok;
        Line(slot, ok ? QStringLiteral("round-ok") : QStringLiteral("round-failed"),
             QStringLiteral("-"), m_bytes[slot], why);
        if (onRound)
            onRound();
    }

    std::array<int, 11> rounds{};
    std::array<bool, 11> lastOk{};
    std::function<void()> onRound;

private:
    void Line(int slot, const QString& event, const QString& file, qint64 bytes,
              const QString& why = {}) {
        Out() << slot << ' ' << m_hosts.value(slot - 1) << ' ' << event << ' ' << file << ' '
              << bytes << ' ' << (m_clock.Seconds() - m_roundStart[slot]);
        if (!why.isEmpty())
            Out() << ' ' << why;
        Out() << Qt::endl;
    }

    Clock& m_clock;
    QStringList m_hosts;
    std::array<qint64, 11> m_bytes{};
    std::array<qint64, 11> m_roundStart{};
};

} // namespace

void AddSpecialOptions(QCommandLineParser& parser, const SpecialOptions& options) {
    parser.addOptions({options.main, options.setting, options.bitmap, options.rounds});
}

int RunSpecial(const QCommandLineParser& parser, const SpecialOptions& options) {
    int rounds = 0;
    if (parser.isSet(options.rounds)) {
        bool ok = false;
        rounds = parser.value(options.rounds).toInt(&ok);
        if (!ok || rounds < 1)
            return Fail(QStringLiteral("--rounds takes a number of 1 or more"));
    }

    QtClock clock;
    QtEventLoop loop;
    SpecialConsoleDialogs dialogs;
    AppState app;
    app.TransportType = Transport::ETHERNET;
    QStringList ignored;
    const ScaleAddresses addresses = ScaleAddressesFromEnvironment(&ignored);
    for (const QString& problem : ignored)
        Err() << "flashkit-cli: " << problem << Qt::endl;
    HeadlessHost host(loop);
    ProgrammerBuffer buffer;
    ImageContext image{{clock, loop, dialogs}, app, host, buffer, {}, {}};

    // The files, loaded and checked as the window's Open buttons do.
    BatchFiles files;
    const QCommandLineOption* kinds[] = {&options.main, &options.setting, &options.bitmap};
    for (int kind = 1; kind <= 3; ++kind) {
        if (!parser.isSet(*kinds[kind - 1]))
            continue;
        const QString path = parser.value(*kinds[kind - 1]);
        if (!QFileInfo(path).isFile())
            return Fail(QStringLiteral("%1: no such file").arg(path));
        if (LoadSpecialFile(image, kind, path, files) != FileChoice::Chosen)
            return Fail(QStringLiteral("%1 cannot be sent").arg(path));
        files.KindSelected[kind - 1] = true;
    }
    if (!StartAllowed(files))
        return Fail(QStringLiteral("special needs --main, --const or --bitmap (see --help)"));

    SlotLines lines(clock, addresses.BatchHosts);
    SpecialBatch batch(
        clock, loop, [] { return std::make_unique<QtTcpSocket>(); }, addresses.BatchHosts,
        addresses.CommandPort, lines);
    if (rounds > 0)
        lines.onRound = [&] {
            // A failed slot has had its last round.
            for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot)
                if (lines.rounds[slot] < rounds && batch.SlotState(slot) != SlotStates::Failed)
                    return;
            batch.RequestStop();
        };

    int stopSignal = 0;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return Fail(QStringLiteral("no pipe for the stop signals"));
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char number = 0;
        while (::read(g_signalPipe[0], &number, 1) == 1)
            if (stopSignal == 0)
                stopSignal = number;
        if (stopSignal != 0) {
            Err() << "flashkit-cli: " << (stopSignal == SIGINT ? "SIGINT" : "SIGTERM")
                  << ": stopping" << Qt::endl;
            batch.RequestStop();
        }
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    QElapsedTimer wall;
    wall.start();
    batch.Run(files);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    batch.CloseAll();
    // Let the closes reach the scales before the process ends.
    loop.Yield();

    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);

    if (stopSignal != 0)
        return ExitStatus::SignalBase + stopSignal;
    QStringList failed;
    for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot)
        if (!lines.lastOk[slot])
            failed << QStringLiteral("%1 (%2)").arg(slot).arg(addresses.BatchHosts.value(slot - 1));
    if (!failed.isEmpty())
        return Fail(ExitStatus::NetworkFailed, QStringLiteral("the last round failed on slot ") +
                                                   failed.join(QStringLiteral(", ")));
    // From Start to the last scale's logout: what a benchmark compares.
    Out() << "batch-seconds: " << QString::number(seconds, 'f', 6) << Qt::endl;
    return 0;
}
