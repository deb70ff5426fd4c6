// JobStore: opening and migrating the SQLite store, the two writes of a transfer, the side file
// and the queries of the history views and the forwarder.
#include "JobStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <map>

#include <sqlite3.h>

namespace {

// How often a write is tried again after SQLite said busy or locked, each after its busy
// time-out: the window and several CLI processes may write at once, but a database locked for
// longer must not hold a transfer up: its record goes to the side file.
constexpr int kWriteTries = 5;

// Each entry moves the schema one version up; a database of any version is brought up to date
// in order, inside one write transaction, so two processes cannot both migrate it.
const QStringList kMigrations[] = {
    // 1: the records, and this station's id.
    {QStringLiteral("CREATE TABLE jobs (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "id TEXT NOT NULL UNIQUE, started TEXT NOT NULL, ended TEXT, seconds REAL, "
                    "program TEXT, version TEXT, host TEXT, user TEXT, model TEXT, "
                    "transport TEXT, operation TEXT, device TEXT, line_settings TEXT, "
                    "address TEXT, slot INTEGER, round INTEGER, file_name TEXT, "
                    "file_path TEXT, file_size INTEGER, sha256 TEXT, flash_start TEXT, "
                    "flash_end TEXT, remote_name TEXT, bytes INTEGER, bytes_per_second REAL, "
                    "result TEXT NOT NULL, failure_class TEXT, cause TEXT, "
                    "revision INTEGER NOT NULL DEFAULT 1, "
                    "forwarded_revision INTEGER NOT NULL DEFAULT 0)"),
     QStringLiteral("CREATE INDEX jobs_started ON jobs (started)"),
     QStringLiteral("CREATE INDEX jobs_pending ON jobs (seq) WHERE forwarded_revision < revision"),
     QStringLiteral("CREATE TABLE station (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
     QStringLiteral("INSERT INTO station (key, value) VALUES ('id', '%1')")},
};

bool IsBusy(const QSqlError& e) {
    const QString code = e.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6") ||
           e.text().contains(QLatin1String("locked")) || e.text().contains(QLatin1String("busy"));
}

QString Placeholders() {
    QStringList names;
    for (const QString& c : JobColumns())
        names << QLatin1Char(':') + c;
    return names.join(QLatin1String(", "));
}

QString UpdateList() {
    QStringList sets;
    for (const QString& c : JobColumns())
        if (c != QLatin1String("id"))
            sets << c + QStringLiteral(" = excluded.") + c;
    return sets.join(QLatin1String(", "));
}

/// A record's start, and its end: an upsert, as the row is there unless its start went to the
/// side file.
const QString& InsertSql() {
    static const QString sql = QStringLiteral("INSERT INTO jobs (%1) VALUES (%2)")
                                   .arg(JobColumns().join(QLatin1String(", ")), Placeholders());
    return sql;
}
const QString& UpsertSql() {
    static const QString sql =
        QStringLiteral("INSERT INTO jobs (%1) VALUES (%2) ON CONFLICT (id) DO UPDATE SET %3, "
                       "revision = revision + 1")
            .arg(JobColumns().join(QLatin1String(", ")), Placeholders(), UpdateList());
    return sql;
}

/// A record's end is committed to the disk; every other commit is only written.
const QString& SyncFullSql() {
    static const QString sql = QStringLiteral("PRAGMA synchronous=FULL");
    return sql;
}
const QString& SyncNormalSql() {
    static const QString sql = QStringLiteral("PRAGMA synchronous=NORMAL");
    return sql;
}

void BindRecord(QSqlQuery& q, const JobRecord& r) {
    const QJsonObject o = JobToJson(r);
    for (const QString& c : JobColumns())
        q.bindValue(QLatin1Char(':') + c, o.value(c).toVariant());
}

JobRecord RecordFrom(const QSqlQuery& q) {
    QJsonObject o;
    const QSqlRecord rec = q.record();
    for (const QString& c : JobColumns()) {
        const QVariant v = q.value(rec.indexOf(c));
        if (!v.isNull())
            o.insert(c, QJsonValue::fromVariant(v));
    }
    return JobFromJson(o);
}

QString Escaped(QString text) {
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('%'), QLatin1String("\\%"));
    text.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + text + QLatin1Char('%');
}

/// The WHERE clause of `f` with its values in order.
QString Where(const JobFilter& f, QVariantList& values) {
    QStringList terms;
    if (f.since.isValid()) {
        terms << QStringLiteral("started >= ?");
        values << JobTimeText(f.since);
    }
    if (f.until.isValid()) {
        terms << QStringLiteral("started < ?");
        values << JobTimeText(f.until);
    }
    if (f.failedOnly)
        terms << QStringLiteral("result <> 'ok'");
    if (!f.result.isEmpty()) {
        terms << QStringLiteral("result = ?");
        values << f.result;
    }
    if (!f.file.isEmpty()) {
        terms << QStringLiteral("(file_name LIKE ? ESCAPE '\\' OR file_path LIKE ? ESCAPE '\\')");
        values << Escaped(f.file) << Escaped(f.file);
    }
    if (!f.peer.isEmpty()) {
        terms << QStringLiteral("(device LIKE ? ESCAPE '\\' OR address LIKE ? ESCAPE '\\')");
        values << Escaped(f.peer) << Escaped(f.peer);
    }
    if (!f.text.isEmpty()) {
        QStringList any;
        for (const char* c : {"id", "model", "transport", "operation", "device", "address",
                              "file_name", "file_path", "sha256", "remote_name", "result",
                              "failure_class", "cause", "host", "user"}) {
            any << QString::fromLatin1(c) + QStringLiteral(" LIKE ? ESCAPE '\\'");
            values << Escaped(f.text);
        }
        terms << QLatin1Char('(') + any.join(QLatin1String(" OR ")) + QLatin1Char(')');
    }
    return terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(" AND ");
}

} // namespace

JobStore::JobStore(const QString& path, int busyTimeoutMs, QObject* parent)
    : QObject(parent),
      m_path(path.isEmpty() ? StateFolder() + QStringLiteral("/jobs.sqlite") : path),
      m_connection(QStringLiteral("flashkit-jobs-") +
                   QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_busyTimeoutMs(busyTimeoutMs) {
    m_open = Open();
    if (m_open)
        ImportSideFile();
}

JobStore::~JobStore() {
    m_prepared.clear(); // before their connection goes
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QString JobStore::StateFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/flashkit");
}

QString JobStore::SideFilePath() const {
    return QFileInfo(m_path).absolutePath() + QStringLiteral("/jobs-pending.jsonl");
}

bool JobStore::Open() {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
    if (!db.open())
        return false;
    QSqlQuery q(db);
    // WAL lets the history window read while transfers write; NORMAL keeps a record's cost to
    // a write into the log, still safe against a crash of the program.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
        !q.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return false;
    // A close does not fold the log into the database, so the log stays for the next connection:
    // every command-line transfer closes its connection, and would otherwise pay two flushes to
    // disk, and at the next start the log's re-creation with a flush of it and of its folder, for
    // one record. The log is folded in every 100 pages instead and kept under 1 MiB, so a new
    // connection reads little of it.
    if (const QVariant handle = db.driver()->handle();
        handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        if (sqlite3* sqlite = *static_cast<sqlite3* const*>(handle.constData()))
            sqlite3_db_config(sqlite, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=100"));
    // A record touches the last pages of the table and its indexes, and a history query reads
    // through the system's file cache: 512 KiB of SQLite's own is plenty. Its default, 2 MiB,
    // filled over hours of a special-mode run and read as the process's growth.
    q.exec(QStringLiteral("PRAGMA cache_size=-512"));
    q.exec(QStringLiteral("PRAGMA journal_size_limit=1048576"));
    if (!Migrate())
        return false;
    if (q.exec(QStringLiteral("SELECT value FROM station WHERE key = 'id'")) && q.next())
        m_stationId = q.value(0).toString();
    // A record's two statements, and the end's switches to a flushed commit and back, are ready
    // before the first transfer, off its path.
    for (const QString* sql : {&InsertSql(), &UpsertSql(), &SyncFullSql(), &SyncNormalSql()})
        Prepared(*sql);
    return !m_stationId.isEmpty();
}

bool JobStore::Migrate() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    for (int tries = 0; tries < kWriteTries; ++tries) {
        // IMMEDIATE takes the write lock first: a second process waits here, then finds the
        // version already up to date.
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            if (IsBusy(q.lastError()))
                continue;
            return false;
        }
        bool ok = q.exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"));
        int version = 0;
        if (ok && q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) && q.next())
            version = q.value(0).toInt();
        for (int v = version + 1; ok && v <= kSchemaVersion; ++v) {
            for (QString sql : kMigrations[v - 1]) {
                if (sql.contains(QLatin1String("%1")))
                    sql = sql.arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
                ok = ok && q.exec(sql);
            }
            ok = ok &&
                 q.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(v));
        }
        if (ok && q.exec(QStringLiteral("COMMIT")))
            return true;
        const bool busy = IsBusy(q.lastError());
        q.exec(QStringLiteral("ROLLBACK"));
        if (!busy)
            return false;
    }
    return false;
}

QSqlQuery* JobStore::Prepared(const QString& sql) {
    // Prepared once per statement: preparing again for every record would be most of its cost.
    auto& prepared = m_prepared[sql];
    if (!prepared) {
        prepared = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        if (!prepared->prepare(sql))
            prepared.reset();
    }
    return prepared.get();
}

bool JobStore::Write(const QString& sql, const JobRecord& record, int* rowsAffected) {
    QSqlQuery* prepared = m_open ? Prepared(sql) : nullptr;
    if (!prepared)
        return false;
    QSqlQuery& q = *prepared;
    BindRecord(q, record);
    // One statement, one transaction of its own: a crash after it keeps the row.
    for (int tries = 0; tries < kWriteTries; ++tries) {
        if (q.exec()) {
            if (rowsAffected)
                *rowsAffected = q.numRowsAffected();
            return true;
        }
        if (!IsBusy(q.lastError()))
            return false;
    }
    return false;
}

void JobStore::ToSideFile(const QString& kind, const JobRecord& record, const QString& why) {
    QFile side(SideFilePath());
    QDir().mkpath(QFileInfo(side).absolutePath());
    if (side.open(QIODevice::Append | QIODevice::Text)) {
        QJsonObject o = JobToJson(record);
        o.insert(QStringLiteral("event"), kind);
        side.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    }
    if (!m_told) {
        m_told = true;
        if (OnTrouble)
            OnTrouble(QStringLiteral("The job store %1 cannot take records (%2); they are kept "
                                     "in %3 until it can.")
                          .arg(m_path, why, side.fileName()));
    }
}

void JobStore::Begin(const JobRecord& record) {
    if (!Write(InsertSql(), record))
        ToSideFile(QStringLiteral("begin"), record,
                   m_open ? QSqlDatabase::database(m_connection, false).lastError().text()
                          : QStringLiteral("it cannot be opened"));
}

void JobStore::End(const JobRecord& record) {
    // The end's commit goes to the disk before it counts, so a power cut right after a transfer
    // keeps its record (and the start's, which is before it in the log). A start is only written:
    // a power cut in the middle of a transfer ends it too.
    QSqlQuery* toFull = m_open ? Prepared(SyncFullSql()) : nullptr;
    const bool flushed = toFull && toFull->exec();
    const bool written = Write(UpsertSql(), record);
    if (QSqlQuery* toNormal = flushed ? Prepared(SyncNormalSql()) : nullptr)
        toNormal->exec();
    if (written)
        emit JobEnded(record.id);
    else
        ToSideFile(QStringLiteral("end"), record, QStringLiteral("a write failed"));
}

bool JobStore::ImportSideFile() {
    QFile side(SideFilePath());
    if (!m_open)
        return false;
    if (!side.exists())
        return true;
    if (!side.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    static const QString sql =
        QStringLiteral("INSERT INTO jobs (%1) VALUES (%2) ON CONFLICT (id) DO UPDATE SET %3, "
                       "revision = revision + 1 WHERE jobs.ended IS NULL")
            .arg(JobColumns().join(QLatin1String(", ")), Placeholders(), UpdateList());
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    while (!side.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(side.readLine()).object();
        if (o.isEmpty())
            continue;
        if (!Write(sql, JobFromJson(o))) {
            db.rollback();
            return false;
        }
    }
    if (!db.commit())
        return false;
    side.remove();
    return true;
}

QList<JobRecord> JobStore::Query(const JobFilter& filter, int offset, int limit) const {
    QList<JobRecord> out;
    QVariantList values;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT * FROM jobs%1 ORDER BY started DESC, seq DESC LIMIT %2 "
                             "OFFSET %3")
                  .arg(Where(filter, values))
                  .arg(limit)
                  .arg(offset));
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (q.exec())
        while (q.next())
            out << RecordFrom(q);
    return out;
}

int JobStore::Count(const JobFilter& filter) const {
    QVariantList values;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM jobs") + Where(filter, values));
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    return q.exec() && q.next() ? q.value(0).toInt() : 0;
}

JobRecord JobStore::Find(const QString& id) const {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT * FROM jobs WHERE id = ?"));
    q.bindValue(0, id);
    return q.exec() && q.next() ? RecordFrom(q) : JobRecord{};
}

QList<PendingJob> JobStore::Pending(int limit) const {
    QList<PendingJob> out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (q.exec(QStringLiteral("SELECT * FROM jobs WHERE forwarded_revision < revision "
                              "ORDER BY seq LIMIT %1")
                   .arg(limit)))
        while (q.next())
            out.append({RecordFrom(q), q.value(QStringLiteral("revision")).toLongLong()});
    return out;
}

void JobStore::MarkForwarded(const QList<PendingJob>& jobs) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    db.transaction();
    q.prepare(QStringLiteral("UPDATE jobs SET forwarded_revision = ? WHERE id = ? AND "
                             "forwarded_revision < ?"));
    for (const PendingJob& j : jobs) {
        q.bindValue(0, j.revision);
        q.bindValue(1, j.record.id);
        q.bindValue(2, j.revision);
        q.exec();
    }
    db.commit();
}

int JobStore::PendingCount() const {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return q.exec(
               QStringLiteral("SELECT COUNT(*) FROM jobs WHERE forwarded_revision < revision")) &&
                   q.next()
               ? q.value(0).toInt()
               : 0;
}

qint64 JobStore::DataVersion() const {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return q.exec(QStringLiteral("PRAGMA data_version")) && q.next() ? q.value(0).toLongLong() : 0;
}
