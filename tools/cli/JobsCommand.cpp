// JobsCommand: the CLI's store and recorder, `history`, the central forwarding and the dry run.
#include "JobsCommand.h"

#include "Console.h"
#include "ExitStatus.h"
#include "JobFromFile.h"
#include "core/HeadlessHost.h"
#include "image/ProgrammerBuffer.h"
#include "image/SentBytes.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSettingsStore.h"
#include "records/CentralStore.h"
#include "records/JobStore.h"
#include "records/JobStoreThread.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>

namespace {

// The one live CliJobs: set by its constructor, cleared by its destructor, and handed out by
// CliRecorder, which returns null when none exists.
CliJobs* g_jobs = nullptr;

/// A bare day means its start (--since) or the start of the next day (--until).
QDateTime DateOption(const QString& text, bool until, bool* ok) {
    // A bare day gives midnight UTC, of that day for --since and of the next day for --until, so
    // --until with a bare day takes in the whole of that day. Any other text goes to
    // JobTimeFromText, and `ok` reports whether it parsed.
    const QDate day = QDate::fromString(text, Qt::ISODate);
    *ok = true;
    if (day.isValid())
        return QDateTime(until ? day.addDays(1) : day, QTime(0, 0), Qt::UTC);
    const QDateTime t = JobTimeFromText(text);
    *ok = t.isValid();
    return t;
}

// The device name when there is one; otherwise the address, with " slot 2 round 1" appended when
// the slot is above 0.
QString Peer(const JobRecord& r) {
    if (!r.device.isEmpty())
        return r.device;
    return r.slot > 0
               ? QStringLiteral("%1 slot %2 round %3").arg(r.address).arg(r.slot).arg(r.round)
               : r.address;
}

} // namespace

void AddJobOptions(QCommandLineParser& parser, const JobOptions& options) {
    parser.addOptions({options.jobStore, options.dryRun, options.since, options.until,
                       options.failed, options.file, options.peer, options.central, options.csv,
                       options.initCentral});
}

JobRecorder* CliRecorder() {
    return g_jobs;
}

// A transfer gets a background store thread; otherwise the store opens on first use in Store().
// The central URL from --job-store overrides [JobStore] Central in the settings; an empty URL
// means no forwarding.
CliJobs::CliJobs(const QCommandLineParser& parser, const JobOptions& options, bool transfers) {
    // First, so that the store opens while the settings are read.
    if (transfers)
        m_thread = std::make_unique<JobStoreThread>();
    m_centralUrl =
        parser.isSet(options.jobStore)
            ? parser.value(options.jobStore)
            : QtSettingsStore().Get(QStringLiteral("Flashkit"), QStringLiteral("JobStore"),
                                    QStringLiteral("Central"), QString());
    g_jobs = this;
}

// The thread's Finish waits for its pending writes before the last trouble messages are told.
// Forwarding runs only if Begin recorded a job and a URL is set, on the store thread when there is
// one, otherwise on the local store. `forwarded` starts true, so a store that is not open produces
// no warning.
CliJobs::~CliJobs() {
    g_jobs = nullptr;
    if (m_thread) {
        m_thread->Finish();
        TellTrouble();
    }
    // Only after a transfer: a history query is no reason to reach the server.
    if (!m_recorded || m_centralUrl.isEmpty())
        return;
    bool forwarded = true;
    QString error;
    const auto forward = [&](JobStore& store) {
        if (!store.IsOpen())
            return;
        CentralForwarder forwarder(store, m_centralUrl);
        forwarded = forwarder.ForwardNow();
        error = forwarder.LastError();
    };
    if (m_thread)
        m_thread->Run(forward);
    else
        forward(Store());
    if (!forwarded)
        Console::Warn(
            QStringLiteral("the central job database cannot be reached (%1); the records stay "
                           "on this station until it can")
                .arg(error));
}

// Made on first use; its trouble messages become warnings on standard error.
JobStore& CliJobs::Store() {
    if (!m_store) {
        m_store = std::make_unique<JobStore>();
        m_store->OnTrouble = [](const QString& text) { Console::Warn(text); };
    }
    return *m_store;
}

// Tells the messages the thread has collected since the last call.
void CliJobs::TellTrouble() {
    for (const QString& text : m_thread->TakeTrouble())
        Console::Warn(text);
}

// Marks the run as recorded, so the destructor forwards. The id line goes to standard error even
// when quiet, and becomes the JSON result's "job" when a console is attached.
void CliJobs::Begin(const JobRecord& record) {
    m_recorded = true;
    // A production script ties its own log to ours by this id.
    Console::Err() << "flashkit-cli: job " << record.id << Qt::endl;
    if (m_console)
        m_console->jobId = record.id;
    if (!m_thread) {
        Store().Begin(record);
        return;
    }
    m_thread->Begin(record);
    TellTrouble();
}

void CliJobs::End(const JobRecord& record) {
    if (!m_thread) {
        Store().End(record);
        return;
    }
    // Written while the command winds up; the destructor waits for it.
    m_thread->End(record);
    TellTrouble();
}

// --init-central prepares the central database and returns before any filter is read. Otherwise
// the filters are parsed, bad input ends in Refused, one store is queried (central with --central,
// else the local one) and the records are printed as JSON lines, CSV or a table.
int RunHistory(const QCommandLineParser& parser, const JobOptions& options, CliJobs& jobs,
               Console& console) {
    if (parser.isSet(options.initCentral)) {
        if (jobs.CentralUrl().isEmpty())
            return console.Fail(ExitStatus::Refused,
                                QStringLiteral("--init-central needs --job-store URL or [JobStore] "
                                               "Central in the settings"));
        CentralStore central(jobs.CentralUrl());
        if (!central.Init())
            return console.Fail(ExitStatus::NetworkFailed,
                                QStringLiteral("the central job database: ") + central.Error());
        Console::Err() << "flashkit-cli: the central job database is ready" << Qt::endl;
        return 0;
    }
    if (console.Json() && parser.isSet(options.csv))
        return console.Fail(ExitStatus::Refused, QStringLiteral("say --json or --csv, not both"));
    JobFilter filter;
    // Runs the same parsing for --since and --until; `until` selects the bare-day rule and the
    // filter field.
    for (const auto& [option, until] : {std::pair{&options.since, false}, {&options.until, true}}) {
        if (!parser.isSet(*option))
            continue;
        bool ok = false;
        const QDateTime t = DateOption(parser.value(*option), until, &ok);
        if (!ok)
            return console.Fail(ExitStatus::Refused,
                                QStringLiteral("--%1 wants a date (YYYY-MM-DD) or an ISO 8601 "
                                               "time, not \"%2\"")
                                    .arg(option->names().first(), parser.value(*option)));
        (until ? filter.until : filter.since) = t;
    }
    filter.failedOnly = parser.isSet(options.failed);
    filter.file = parser.value(options.file);
    filter.peer = parser.value(options.peer);

    QList<JobRecord> records;
    if (parser.isSet(options.central)) {
        if (jobs.CentralUrl().isEmpty())
            return console.Fail(ExitStatus::Refused,
                                QStringLiteral("--central needs --job-store URL or [JobStore] "
                                               "Central in the settings"));
        CentralStore central(jobs.CentralUrl());
        if (!central.Connect())
            return console.Fail(ExitStatus::NetworkFailed,
                                QStringLiteral("the central job database: ") + central.Error());
        records = central.Query(filter);
    } else {
        if (!jobs.Store().IsOpen())
            return console.Fail(
                ExitStatus::Refused,
                QStringLiteral("the job store %1 cannot be opened").arg(jobs.Store().Path()));
        records = jobs.Store().Query(filter);
    }

    if (console.Json()) {
        for (const JobRecord& r : records)
            Console::Out() << QJsonDocument(JobToJson(r)).toJson(QJsonDocument::Compact) << '\n';
    } else if (parser.isSet(options.csv)) {
        // CSV starts with a header row of the column names, then one line per record.
        Console::Out() << JobColumns().join(QLatin1Char(',')) << '\n';
        for (const JobRecord& r : records)
            Console::Out() << JobCsvLine(r) << '\n';
    } else {
        // A negative width in arg pads to the left-aligned width and a positive one right-aligns,
        // so the header and the rows line up; the id comes last, unpadded, and only the first 12
        // hex figures of the sha256 are shown.
        const QString row = QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8\n");
        Console::Out() << row.arg(QStringLiteral("started (UTC)"), -19)
                              .arg(QStringLiteral("result"), -11)
                              .arg(QStringLiteral("operation"), -9)
                              .arg(QStringLiteral("peer"), -24)
                              .arg(QStringLiteral("file"), -20)
                              .arg(QStringLiteral("sha256"), -12)
                              .arg(QStringLiteral("bytes/s"), 9)
                              .arg(QStringLiteral("id"));
        for (const JobRecord& r : records)
            Console::Out() << row.arg(r.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                      -19)
                                  .arg(r.result, -11)
                                  .arg(r.operation, -9)
                                  .arg(Peer(r), -24)
                                  .arg(r.fileName, -20)
                                  .arg(r.sha256.left(12), -12)
                                  .arg(QString::number(qRound64(r.bytesPerSecond)), 9)
                                  .arg(r.id);
    }
    Console::Out().flush();
    return 0;
}

// Prepares the file exactly as a transfer would, with a headless host and no connection, then
// reports only the SHA-256 and size of the bytes that would be sent. A file that cannot be used
// ends in Refused.
int RunDryRun(const QString& file, bool ethernet, bool standard, bool deviceStartGiven,
              const QString& deviceStart, Console& console) {
    QtClock clock;
    QtEventLoop loop;
    const Services services{clock, loop, console};
    AppState app;
    app.TransportType = ethernet ? Transport::ETHERNET : Transport::RS232;
    HeadlessHost host(loop);
    ProgrammerBuffer buffer;
    // Only Ethernet without --standard sends in Fast mode; the serial line always uses Standard.
    const SendMode mode = !ethernet || standard ? SendMode::Standard : SendMode::Fast;
    // The mode provider returns the fixed mode; the last callback does nothing.
    ImageContext image{services, app, host, buffer, [mode] { return mode; }, [] {}};
    ProgramJob job;
    if (const QString e = JobFromFile(image, file, deviceStartGiven, deviceStart, job);
        !e.isEmpty())
        return console.Fail(ExitStatus::Refused, e);
    const QByteArray bytes =
        ethernet ? NetworkProgramBytes(buffer) : SerialProgramBytes(job, buffer);
    const QString sha = Sha256Hex(bytes);
    console.Emit(QStringLiteral("dry-run"),
                 {{QStringLiteral("file"), QFileInfo(file).absoluteFilePath()},
                  {QStringLiteral("sha256"), sha},
                  {QStringLiteral("bytes"), double(bytes.size())},
                  {QStringLiteral("transport"),
                   ethernet ? QStringLiteral("ethernet") : QStringLiteral("serial")}});
    // The "dry-run" object above covers --json; the plain lines go to standard output only without
    // it.
    if (!console.Json())
        Console::Out() << "sha256: " << sha << '\n'
                       << "bytes: " << bytes.size() << '\n'
                       << Qt::flush;
    return 0;
}
