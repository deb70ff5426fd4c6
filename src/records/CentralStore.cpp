// CentralStore: the central schema, the idempotent upload of records and the forwarder's back-off.
#include "CentralStore.h"

#include "JobStore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace {

// The highest schema version. Init applies the kCentralMigrations entries from the stored version
// + 1 up to this one, so a new version needs this raised and a new entry appended.
constexpr int kCentralSchemaVersion = 1;

// Entry v-1 holds the statements that take the schema from version v-1 to v. Init runs them in
// order inside one transaction, so if any of them fails the schema stays at its earlier version.
const QStringList kCentralMigrations[] = {
    {QStringLiteral("CREATE TABLE flashkit_jobs (id UUID PRIMARY KEY, station TEXT NOT NULL, "
                    "started TIMESTAMPTZ NOT NULL, ended TIMESTAMPTZ, seconds DOUBLE PRECISION, "
                    "program TEXT, version TEXT, host TEXT, \"user\" TEXT, model TEXT, "
                    "transport TEXT, operation TEXT, device TEXT, line_settings TEXT, "
                    "address TEXT, slot INTEGER, round INTEGER, file_name TEXT, file_path TEXT, "
                    "file_size BIGINT, sha256 TEXT, flash_start TEXT, flash_end TEXT, "
                    "remote_name TEXT, bytes BIGINT, bytes_per_second DOUBLE PRECISION, "
                    "result TEXT NOT NULL, failure_class TEXT, cause TEXT, "
                    "received TIMESTAMPTZ NOT NULL DEFAULT now())"),
     QStringLiteral("CREATE INDEX flashkit_jobs_started ON flashkit_jobs (started)"),
     QStringLiteral("CREATE INDEX flashkit_jobs_sha256 ON flashkit_jobs (sha256)")},
};

// "user" is a reserved word in PostgreSQL, so that column is double-quoted wherever a name is
// built into SQL. Every other JobColumns name passes through unchanged.
QString Quoted(const QString& column) {
    return column == QLatin1String("user") ? QStringLiteral("\"user\"") : column;
}

} // namespace

// The connection name is unique in the process, so several stores, such as one per forwarder,
// never share or replace each other's Qt connection.
CentralStore::CentralStore(const QString& url)
    : m_url(url), m_connection(QStringLiteral("flashkit-central-") +
                               QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

// The handle is scoped so it is gone before removeDatabase runs, since Qt warns when a copy for
// the name is still alive. Passing false looks the connection up without opening it.
CentralStore::~CentralStore() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// The connection is configured only on the first call. Later calls reuse it, check an open one
// with SELECT 1, and reopen it if that check fails.
bool CentralStore::Connect() {
    const QUrl url(m_url);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") &&
                           url.scheme() != QLatin1String("postgres"))) {
        m_error = QStringLiteral("not a postgresql:// URL: %1").arg(m_url);
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        if (!db.isValid()) {
            m_error = QStringLiteral("Qt's PostgreSQL driver (libqt6sql6-psql) is not installed");
            return false;
        }
        if (!url.host().isEmpty())
            db.setHostName(url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        if (!url.userName().isEmpty())
            db.setUserName(url.userName());
        if (!url.password().isEmpty())
            db.setPassword(url.password());
        db.setDatabaseName(url.path().mid(1));
        // connect_timeout=3 comes first, then each URL query item as key=value, all joined by ';'.
        // For example, ?sslmode=require gives "connect_timeout=3;sslmode=require".
        QStringList options{QStringLiteral("connect_timeout=3")};
        const QUrlQuery query(url);
        for (const auto& [k, v] : query.queryItems())
            options << k + QLatin1Char('=') + v;
        db.setConnectOptions(options.join(QLatin1Char(';')));
    }
    // An open connection may have been dropped by the server. A failed ping closes it so that
    // open() below makes a fresh one.
    if (db.isOpen()) {
        QSqlQuery ping(db);
        if (ping.exec(QStringLiteral("SELECT 1")))
            return true;
        db.close();
    }
    if (!db.open()) {
        m_error = db.lastError().text().trimmed();
        return false;
    }
    return true;
}

bool CentralStore::Init() {
    if (!Connect())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // Each step runs only while ok holds, so after the first failure the rest are skipped and the
    // rollback below undoes everything. The advisory lock is transaction-scoped and is released at
    // commit or rollback.
    bool ok = db.transaction();
    // One migrator at a time, however many stations run --init-central together.
    ok = ok && q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(4711)"));
    ok = ok && q.exec(QStringLiteral(
                   "CREATE TABLE IF NOT EXISTS flashkit_schema (version INTEGER NOT NULL)"));
    int version = 0;
    // An empty version table reads as 0. For example, stored 0 with kCentralSchemaVersion 1 runs
    // entry 0 and records 1, while stored 1 runs nothing and only commits.
    if (ok && q.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM flashkit_schema")) &&
        q.next())
        version = q.value(0).toInt();
    for (int v = version + 1; ok && v <= kCentralSchemaVersion; ++v) {
        for (const QString& sql : kCentralMigrations[v - 1])
            ok = ok && q.exec(sql);
        ok = ok &&
             q.exec(QStringLiteral("INSERT INTO flashkit_schema (version) VALUES (%1)").arg(v));
    }
    if (ok && db.commit())
        return true;
    m_error = q.lastError().text().trimmed();
    db.rollback();
    return false;
}

bool CentralStore::Send(const QString& stationId, const QList<PendingJob>& jobs) {
    // An empty list succeeds without connecting.
    if (jobs.isEmpty())
        return true;
    if (!Connect())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The station column comes first, then each JobColumns name. The id and the two times carry
    // casts so the server converts the bound values to uuid and timestamptz.
    QStringList columns{QStringLiteral("station")}, values{QStringLiteral("?")}, sets;
    for (const QString& c : JobColumns()) {
        columns << Quoted(c);
        values << (c == QLatin1String("id") ? QStringLiteral("?::uuid")
                   : c == QLatin1String("started") || c == QLatin1String("ended")
                       ? QStringLiteral("?::timestamptz")
                       : QStringLiteral("?"));
        // On a repeated id every column except id is overwritten from EXCLUDED, so a resent record
        // updates its row instead of adding one.
        if (c != QLatin1String("id"))
            sets << Quoted(c) + QStringLiteral(" = EXCLUDED.") + Quoted(c);
    }
    sets << QStringLiteral("station = EXCLUDED.station");
    const QString row = QLatin1Char('(') + values.join(QLatin1String(", ")) + QLatin1Char(')');
    // Many rows a statement: a round trip per record would make the server's distance the cost.
    constexpr int kRowsPerStatement = 100;
    QSqlQuery q(db);
    bool ok = db.transaction();
    // Rows go in statements of at most 100, all in one transaction. For example, 250 jobs give
    // statements of 100, 100 and 50, and either all of them are stored or none.
    for (qsizetype from = 0; ok && from < jobs.size(); from += kRowsPerStatement) {
        const qsizetype n = qMin<qsizetype>(kRowsPerStatement, jobs.size() - from);
        QStringList rows;
        for (qsizetype k = 0; k < n; ++k)
            rows << row;
        ok = q.prepare(QStringLiteral("INSERT INTO flashkit_jobs (%1) VALUES %2 ON CONFLICT (id) "
                                      "DO UPDATE SET %3")
                           .arg(columns.join(QLatin1String(", ")), rows.join(QLatin1String(", ")),
                                sets.join(QLatin1String(", "))));
        // Binding is positional and i runs across every row: station first, then the columns in
        // placeholder order. A 100-row statement with N job columns binds 100*(N+1) values.
        int i = 0;
        for (qsizetype k = from; ok && k < from + n; ++k) {
            const PendingJob& job = jobs[k];
            const QJsonObject o = JobToJson(job.record);
            q.bindValue(i++, stationId);
            for (const QString& c : JobColumns()) {
                QVariant v = o.value(c).toVariant();
                // An unset end is bound as a typed null, so the column gets SQL NULL whatever the
                // JSON held.
                if (c == QLatin1String("ended") && !job.record.ended.isValid())
                    v = QVariant(QMetaType::fromType<QString>());
                q.bindValue(i++, v);
            }
        }
        ok = ok && q.exec();
    }
    if (ok && db.commit())
        return true;
    m_error = q.lastError().text().trimmed();
    // The query's error is preferred. When it is empty, for example because the transaction or
    // commit failed, the database's error is used.
    if (m_error.isEmpty())
        m_error = db.lastError().text().trimmed();
    db.rollback();
    return false;
}

// Query does not call Connect and uses the connection as it is. Without an earlier successful
// Connect, Init or Send, exec fails and the result is empty.
QList<JobRecord> CentralStore::Query(const JobFilter& filter, int limit) const {
    QList<JobRecord> out;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Each filter adds its SQL term and its values in the same order, keeping the ? positions
    // aligned. The file and peer filters match a substring in either of two columns, so each binds
    // its text twice.
    QStringList terms;
    QVariantList values;
    if (filter.since.isValid()) {
        terms << QStringLiteral("started >= ?::timestamptz");
        values << JobTimeText(filter.since);
    }
    if (filter.until.isValid()) {
        terms << QStringLiteral("started < ?::timestamptz");
        values << JobTimeText(filter.until);
    }
    if (filter.failedOnly)
        terms << QStringLiteral("result <> 'ok'");
    if (!filter.file.isEmpty()) {
        terms << QStringLiteral("(strpos(file_name, ?) > 0 OR strpos(file_path, ?) > 0)");
        values << filter.file << filter.file;
    }
    if (!filter.peer.isEmpty()) {
        terms << QStringLiteral("(strpos(device, ?) > 0 OR strpos(address, ?) > 0)");
        values << filter.peer << filter.peer;
    }
    QStringList columns;
    // The id is read as text and the times as UTC strings with milliseconds and a Z, so every
    // column arrives at JobFromJson as a plain JSON value.
    for (const QString& c : JobColumns())
        columns << (c == QLatin1String("id") ? QStringLiteral("id::text")
                    : c == QLatin1String("started") || c == QLatin1String("ended")
                        ? QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', "
                                         "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
                              .arg(c)
                        : Quoted(c));
    QSqlQuery q(db);
    // A negative limit adds no LIMIT clause. Rows come back newest first.
    q.prepare(
        QStringLiteral("SELECT %1 FROM flashkit_jobs%2 ORDER BY started DESC%3")
            .arg(columns.join(QLatin1String(", ")),
                 terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(" AND "),
                 limit >= 0 ? QStringLiteral(" LIMIT %1").arg(limit) : QString()));
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec())
        return out;
    // NULL columns are left out of the object, so JobFromJson sees them as absent.
    while (q.next()) {
        QJsonObject o;
        for (int i = 0; i < JobColumns().size(); ++i)
            if (!q.value(i).isNull())
                o.insert(JobColumns()[i], QJsonValue::fromVariant(q.value(i)));
        out << JobFromJson(o);
    }
    return out;
}

// Counts every row of flashkit_jobs, and returns -1 when the query fails, for example when the
// store is not connected.
int CentralStore::Count() const {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM flashkit_jobs")) && q.next()
               ? q.value(0).toInt()
               : -1;
}

CentralForwarder::CentralForwarder(JobStore& store, const QString& url, QObject* parent)
    : QObject(parent), m_store(store), m_url(url), m_central(std::make_unique<CentralStore>(url)) {
    // The timer is single-shot and is only re-armed by a failed Attempt or by Wake, so at most one
    // attempt is ever waiting.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CentralForwarder::Attempt);
    // Not inside the transfer's end: the send waits on the network.
    connect(&m_store, &JobStore::JobEnded, this, &CentralForwarder::Wake);
}

void CentralForwarder::Wake() {
    // A waiting retry, whether a back-off or an earlier wake, will pick this job up too. A burst
    // of ended jobs therefore gives one attempt and never cuts a back-off short.
    if (!m_retry.isActive())
        m_retry.start(0);
}

CentralForwarder::~CentralForwarder() = default;

// Takes up to kBatch pending records at a time until none are left. Forwarded reports the total
// once per call, even on an early return.
bool CentralForwarder::ForwardNow() {
    int sent = 0;
    for (;;) {
        // A window closing: the rest waits for the next start, where nothing is lost.
        if (QThread::currentThread()->isInterruptionRequested()) {
            if (sent > 0)
                emit Forwarded(sent);
            // Returning true keeps Attempt from arming a retry while the thread is stopping.
            return true;
        }
        const QList<PendingJob> batch = m_store.Pending(kBatch);
        if (batch.isEmpty())
            break;
        if (!m_central->Send(m_store.StationId(), batch)) {
            m_lastError = m_central->Error();
            if (sent > 0)
                emit Forwarded(sent);
            return false;
        }
        // Acknowledged only once the server committed them: a cut before this line sends them
        // again, which the id makes harmless.
        m_store.MarkForwarded(batch);
        sent += int(batch.size());
    }
    m_lastError.clear();
    if (sent > 0)
        emit Forwarded(sent);
    return true;
}

void CentralForwarder::Start() {
    Attempt();
}

// A success resets the back-off. Each failure arms the retry and doubles the delay up to the cap:
// 1000, 2000, 4000 … 32000, then 60000 every time after that. Unreachable fires only on the first
// failure after a success.
void CentralForwarder::Attempt() {
    if (ForwardNow()) {
        m_backOffMs = kFirstBackOffMs;
        m_failing = false;
        return;
    }
    if (!m_failing) {
        m_failing = true;
        emit Unreachable(m_lastError);
    }
    m_retry.start(m_backOffMs);
    m_backOffMs = qMin(m_backOffMs * 2, kLongestBackOffMs);
}

CentralForwarderThread::CentralForwarderThread(JobStore& store, const QString& url, QObject* parent)
    : QThread(parent), m_path(store.Path()), m_url(url) {
    connect(&store, &JobStore::JobEnded, this, &CentralForwarderThread::Wake);
}

CentralForwarderThread::~CentralForwarderThread() {
    Stop();
}

void CentralForwarderThread::Stop() {
    // Interruption is requested before quit so that a ForwardNow loop in progress stops at its
    // next batch. wait then blocks until run returns and its objects are destroyed on their own
    // thread.
    requestInterruption();
    quit();
    wait();
}

void CentralForwarderThread::run() {
    // Qt's SQL connections belong to the thread that opened them: both are made here, and go
    // here.
    JobStore store(m_path);
    CentralForwarder forwarder(store, m_url);
    // The forwarder is created on this thread, so Wake reaches it queued through the exec() loop
    // below. Its results go out as the thread object's signals.
    connect(this, &CentralForwarderThread::Wake, &forwarder, &CentralForwarder::Wake);
    connect(&forwarder, &CentralForwarder::Forwarded, this, &CentralForwarderThread::Forwarded);
    connect(&forwarder, &CentralForwarder::Unreachable, this, &CentralForwarderThread::Unreachable);
    // A job that ended before the connection above is already in the file this reads.
    forwarder.Start();
    exec();
}
