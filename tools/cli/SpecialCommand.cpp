// SpecialCommand: the batch on real sockets, its slot events as lines, and a stop on signals.
#include "SpecialCommand.h"

#include "Console.h"
#include "ExitStatus.h"
#include "JobsCommand.h"
#include "StopSignals.h"
#include "core/HeadlessHost.h"
#include "core/ScaleAddresses.h"
#include "image/ProgrammerBuffer.h"
#include "net/SpecialBatch.h"
#include "net/SpecialFiles.h"
#include "platform/qt/PosixTcpSocket.h"
#include "platform/qt/QtEventLoop.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <array>

namespace {

/// The batch's report as lines: slot, scale, event, file, bytes, seconds (and a reason).
class SlotLines : public SlotReport {
public:
    // Slot numbers index the arrays directly, as the loops from 1 to kSlots read them, so entry 0
    // stays unused and m_hosts is read at slot - 1.
    SlotLines(Clock& clock, QStringList hosts) : m_clock(clock), m_hosts(std::move(hosts)) {}

    // The status text is matched by prefix against the table, and the first match wins; text that
    // matches no prefix prints no line at all.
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
                // A "connecting" status starts the slot's round clock, so every later line's
                // seconds count from the connection attempt of that round.
                if (QLatin1String(event) == QLatin1String("connecting"))
                    m_roundStart[slot] = m_clock.Seconds();
                // Only "sending" carries a file: the text after the prefix becomes the file field,
                // and every other event prints "-".
                Line(slot, QLatin1String(event),
                     QLatin1String(event) == QLatin1String("sending")
                         ? text.mid(int(qstrlen(prefix)))
                         : QStringLiteral("-"),
                     m_bytes[slot]);
                return;
            }
    }
    // Only the latest progress value is kept, and the slot's next status or round-end line prints
    // it.
    void SlotProgress(int slot, qint64 value, qint64) override { m_bytes[slot] = value; }
    void SlotTimes(int, const QString&, const QString&, const QString&) override {}
    void SlotStored(int slot, const QString& name, qint64 bytes, qint64) override {
        Line(slot, QStringLiteral("stored"), name, bytes);
    }
    void SlotThroughput(int slot, const QString& name, const Throughput& t) override {
        Line(slot, QStringLiteral("throughput"), name, t.bytes, ThroughputText(t));
    }
    // The round count and last result are updated before onRound runs, so the stop test sees this
    // round included.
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
    // The seconds are the clock's reading minus this slot's round start, which stays 0 until its
    // first "connecting" status; a slot beyond the host list prints an empty host.
    void Line(int slot, const QString& event, const QString& file, qint64 bytes,
              const QString& why = {}) {
        Console::Out() << slot << ' ' << m_hosts.value(slot - 1) << ' ' << event << ' ' << file
                       << ' ' << bytes << ' ' << (m_clock.Seconds() - m_roundStart[slot]);
        // Why a round failed may be the scale's own reply.
        if (!why.isEmpty())
            Console::Out() << ' ' << Console::Printable(why);
        Console::Out() << Qt::endl;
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

int RunSpecial(const QCommandLineParser& parser, const SpecialOptions& options, Console& console) {
    // Zero means no round limit: the batch then runs until a signal stops it.
    int rounds = 0;
    if (parser.isSet(options.rounds)) {
        bool ok = false;
        // Text that is not a number fails toInt and is refused like 0 or a negative count.
        rounds = parser.value(options.rounds).toInt(&ok);
        if (!ok || rounds < 1)
            return console.Fail(ExitStatus::Refused,
                                QStringLiteral("--rounds takes a number of 1 or more"));
    }

    QtClock clock;
    QtEventLoop loop;
    AppState app;
    app.TransportType = Transport::ETHERNET;
    QStringList ignored;
    // Unusable environment entries are only warned about; the batch goes on with the addresses
    // that were read.
    const ScaleAddresses addresses = ScaleAddressesFromEnvironment(&ignored);
    for (const QString& problem : ignored)
        console.Warn(problem);
    HeadlessHost host(loop);
    ProgrammerBuffer buffer;
    ImageContext image{{clock, loop, console}, app, host, buffer, {}, {}};

    // The files, loaded and checked as the window's Open buttons do.
    BatchFiles files;
    const QCommandLineOption* kinds[] = {&options.main, &options.setting, &options.bitmap};
    // Kinds 1 to 3 stand for --main, --const and --bitmap in that order, and KindSelected is set
    // only once the file has loaded as chosen.
    for (int kind = 1; kind <= 3; ++kind) {
        if (!parser.isSet(*kinds[kind - 1]))
            continue;
        const QString path = parser.value(*kinds[kind - 1]);
        if (!QFileInfo(path).isFile())
            return console.Fail(ExitStatus::Refused, QStringLiteral("%1: no such file").arg(path));
        if (LoadSpecialFile(image, kind, path, files) != FileChoice::Chosen)
            return console.Fail(ExitStatus::Refused, QStringLiteral("%1 cannot be sent").arg(path));
        files.KindSelected[kind - 1] = true;
    }
    if (!StartAllowed(files))
        return console.Fail(
            ExitStatus::Refused,
            QStringLiteral("special needs --main, --const or --bitmap (see --help)"));

    SlotLines lines(clock, addresses.BatchHosts);
    SpecialBatch batch(
        clock, loop, [] { return std::make_unique<PosixTcpSocket>(); }, addresses.BatchHosts,
        addresses.CommandPort, lines);
    batch.Recorder = CliRecorder();
    // Example with --rounds 2: if slot 3 has ended one round and has not failed, the test returns
    // early and the batch goes on; once every slot has two rounds or has failed, RequestStop is
    // called.
    if (rounds > 0)
        lines.onRound = [&] {
            // A failed slot has had its last round.
            for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot)
                if (lines.rounds[slot] < rounds && batch.SlotState(slot) != SlotStates::Failed)
                    return;
            batch.RequestStop();
        };

    // A signal ends the batch between two slot steps, with its connections closed.
    StopSignals stopSignals;
    // StopSignals hands over only the first signal, so RequestStop is asked for once.
    stopSignals.OnStop = [&](int signal) {
        console.Stopping(signal);
        batch.RequestStop();
    };

    QElapsedTimer wall;
    wall.start();
    batch.Run(files);
    // The time is taken before CloseAll, so the benchmark figure leaves out the closing of the
    // connections.
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    batch.CloseAll();
    // Let the closes reach the scales before the process ends.
    loop.Yield();

    // The slot lines have told where each scale was: no error line.
    if (stopSignals.Received() != 0)
        return ExitStatus::SignalBase + stopSignals.Received();
    QStringList failed;
    // lastOk starts false, so a slot that never ended a round also counts as failed.
    for (int slot = 1; slot <= SpecialBatch::kSlots; ++slot)
        if (!lines.lastOk[slot])
            failed << QStringLiteral("%1 (%2)").arg(slot).arg(addresses.BatchHosts.value(slot - 1));
    if (!failed.isEmpty())
        return console.Fail(ExitStatus::NetworkFailed,
                            QStringLiteral("the last round failed on slot ") +
                                failed.join(QStringLiteral(", ")));
    // From Start to the last scale's logout: what a benchmark compares.
    Console::Out() << "batch-seconds: " << QString::number(seconds, 'f', 6) << Qt::endl;
    // Reached only when every slot's last round succeeded.
    return 0;
}
