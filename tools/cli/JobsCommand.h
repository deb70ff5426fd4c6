// JobsCommand: flashkit-cli's job records: the store every transfer records into, the job id it
// tells, `history`, the forwarding to the central database and `program --dry-run`.
#pragma once

#include "core/JobRecord.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <memory>

class Console;
class JobStore;
class JobStoreThread;

struct JobOptions {
    QCommandLineOption jobStore{
        QStringLiteral("job-store"),
        QStringLiteral("The line's central job database, postgresql://USER@HOST[:PORT]/DB "
                       "(default: [JobStore] Central in the settings). The password comes from "
                       "~/.pgpass or PGPASSWORD."),
        QStringLiteral("URL")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"),
                              QStringLiteral("program: load and check FILE, print the SHA-256 "
                                             "and size of the bytes that would be sent, send "
                                             "nothing.")};
    QCommandLineOption since{QStringLiteral("since"),
                             QStringLiteral("history: records started at or after DATE "
                                            "(YYYY-MM-DD or ISO 8601, UTC)."),
                             QStringLiteral("DATE")};
    QCommandLineOption until{QStringLiteral("until"),
                             QStringLiteral("history: records started before DATE (a bare day "
                                            "counts whole)."),
                             QStringLiteral("DATE")};
    QCommandLineOption failed{QStringLiteral("failed"),
                              QStringLiteral("history: only records that did not end ok.")};
    QCommandLineOption file{QStringLiteral("file"),
                            QStringLiteral("history: records whose file name or path contains "
                                           "NAME."),
                            QStringLiteral("NAME")};
    QCommandLineOption peer{QStringLiteral("peer"),
                            QStringLiteral("history: records whose serial device or scale "
                                           "address contains P."),
                            QStringLiteral("P")};
    QCommandLineOption central{QStringLiteral("central"),
                               QStringLiteral("history: read the central database, every "
                                              "station's records.")};
    QCommandLineOption csv{QStringLiteral("csv"), QStringLiteral("history: as CSV.")};
    QCommandLineOption initCentral{QStringLiteral("init-central"),
                                   QStringLiteral("history: create or migrate the central "
                                                  "database's schema.")};
};

void AddJobOptions(QCommandLineParser& parser, const JobOptions& options);

/// The store of this run. A transfer command opens it on a thread of its own as the command
/// starts, so that the records cost the transfer next to nothing; `history` opens it here when it
/// asks. The recorder the transfers are given tells each job's id on standard error and in
/// --json's result. On destruction every record handed over is written, and whatever the central
/// database has not acknowledged is sent once more.
class CliJobs : public JobRecorder {
public:
    /// `transfers`: the command may record transfers (the store opens at once, on its thread).
    CliJobs(const QCommandLineParser& parser, const JobOptions& options, bool transfers);
    ~CliJobs() override;
    /// Where warnings and the job id go.
    void Attach(Console& console) { m_console = &console; }
    /// The store, opened on this thread (for the queries of `history`).
    JobStore& Store();
    QString CentralUrl() const { return m_centralUrl; }

    void Begin(const JobRecord& record) override;
    void End(const JobRecord& record) override;

private:
    void TellTrouble();

    std::unique_ptr<JobStoreThread> m_thread;
    std::unique_ptr<JobStore> m_store;
    QString m_centralUrl;
    Console* m_console = nullptr;
    bool m_recorded = false;
};

/// The recorder of this process (null before CliJobs is made): every command hands it to its
/// transfers.
JobRecorder* CliRecorder();

/// `history`: the records as a table, --json (one object a line) or --csv.
int RunHistory(const QCommandLineParser& parser, const JobOptions& options, CliJobs& jobs,
               Console& console);

/// `program --dry-run FILE`: what would be sent, by its checksum and size.
int RunDryRun(const QString& file, bool ethernet, bool standard, bool deviceStartGiven,
              const QString& deviceStart, Console& console);
