// tst_job_store: the station's SQLite job store: schema and migration, a record's two writes
// and what a crash leaves, the filters, a corrupt or locked database, and two writers at once.
#include "records/JobStore.h"
#include "records/JobStoreThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

// Fills every field a transfer records, so a round trip checks them all. Only a result other than
// Ok gets a failure class and a cause. The end is always 20 seconds after the start.
JobRecord Sample(const QString& file, const QString& result, const QString& started) {
    JobRecord r =
        NewJobRecord(QStringLiteral("program"), QStringLiteral("serial"), QStringLiteral("KD20"));
    r.started = JobTimeFromText(started);
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.lineSettings = QStringLiteral("38400,n,8,1");
    r.fileName = file;
    r.filePath = QStringLiteral("/srv/release/") + file;
    r.fileSize = 4242;
    r.sha256 = Sha256Hex(file.toUtf8());
    r.flashStart = QStringLiteral("090000");
    r.flashEnd = QStringLiteral("09FFFF");
    r.bytes = 65536;
    r.bytesPerSecond = 3276.8;
    r.result = result;
    r.ended = r.started.addSecs(20);
    r.seconds = 20;
    if (result != JobResults::Ok) {
        r.failureClass = JobFailures::NoAnswer;
        // The comma and quotes test quoting in the CSV and a literal match in the text filter.
        r.cause = QStringLiteral("The scale did not answer, \"package 3\".");
    }
    return r;
}

/// A second connection on the same file, as another process would hold it.
class RawDb {
public:
    explicit RawDb(const QString& path) {
        // The connection name is always "raw", so the tests scope each RawDb to be gone before the
        // next is made.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~RawDb() {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QVariant Value(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(m_name));
        // Gives the first column of the first row, or a null QVariant when the query fails or
        // returns no rows.
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    bool Exec(const QString& sql) { return QSqlQuery(QSqlDatabase::database(m_name)).exec(sql); }

private:
    QString m_name = QStringLiteral("raw");
};

} // namespace

class TestJobStore : public QObject {
    Q_OBJECT
private slots:
    // Runs before each slot. All slots share one directory, and each uses a file name of its own.
    void init() { QVERIFY(m_dir.isValid()); }

    void freshStoreIsWalWithSchemaVersionAndStation() {
        const QString path = m_dir.filePath(QStringLiteral("fresh.sqlite"));
        QString station;
        {
            // Scoped so the store closes before a raw connection inspects the file.
            JobStore store(path);
            QVERIFY(store.IsOpen());
            station = store.StationId();
            QVERIFY(!station.isEmpty());
        }
        {
            RawDb raw(path);
            QCOMPARE(raw.Value(QStringLiteral("PRAGMA journal_mode")).toString(),
                     QStringLiteral("wal"));
            QCOMPARE(raw.Value(QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt(),
                     JobStore::kSchemaVersion);
        }
        // Opening again migrates nothing and keeps the station's id.
        JobStore again(path);
        QCOMPARE(again.StationId(), station);
        RawDb raw(path);
        // One schema_version row per version, so a count equal to kSchemaVersion shows that
        // reopening added no rows.
        QCOMPARE(raw.Value(QStringLiteral("SELECT COUNT(*) FROM schema_version")).toInt(),
                 JobStore::kSchemaVersion);
    }

    void recordRoundTripsFieldByField() {
        JobStore store(m_dir.filePath(QStringLiteral("trip.sqlite")));
        // The comma and quotes in the file name exercise CSV quoting. The milliseconds in the time
        // check that sub-second precision survives.
        JobRecord r = Sample(QStringLiteral("a,b \"c\".txb"), JobResults::Failed,
                             QStringLiteral("2026-03-01T10:00:00.125Z"));
        r.slot = 3;
        r.round = 7;
        r.remoteName = QStringLiteral("t090000.txb");
        store.Begin(r);
        store.End(r);
        const QJsonObject want = JobToJson(r);
        const QJsonObject got = JobToJson(store.Find(r.id));
        // Compares column by column; on a mismatch, the message shows the stored value as JSON.
        for (const QString& c : JobColumns())
            QVERIFY2(got.value(c) == want.value(c),
                     qPrintable(c + QStringLiteral(": ") +
                                QJsonDocument(QJsonObject{{c, got.value(c)}}).toJson()));
        // The CSV line quotes what needs quoting.
        QVERIFY(JobCsvLine(r).contains(QStringLiteral("\"a,b \"\"c\"\".txb\"")));
    }

    void beginWithoutEndReadsInterrupted() {
        const QString path = m_dir.filePath(QStringLiteral("crash.sqlite"));
        JobRecord r =
            Sample(QStringLiteral("x.hex"), JobResults::Ok, QStringLiteral("2026-03-01T10:00:00Z"));
        // The record as it stands at the start, Interrupted with no end time, is what a reader
        // finds when End never follows.
        r.result = JobResults::Interrupted;
        r.ended = {};
        {
            // The process dies between its two writes.
            JobStore store(path);
            store.Begin(r);
            QCOMPARE(store.Find(r.id).result, JobResults::Interrupted);
            QVERIFY(!store.Find(r.id).ended.isValid());
        }
        // A fresh store on the same file still reads the unended record as Interrupted.
        JobStore reopened(path);
        QCOMPARE(reopened.Find(r.id).result, JobResults::Interrupted);
    }

    void filters_data() {
        QTest::addColumn<JobFilter>("filter");
        QTest::addColumn<QStringList>("files"); // newest first
        const auto t = [](const char* text) { return JobTimeFromText(QString::fromLatin1(text)); };
        JobFilter all;
        // The three records hold a.hex on 1 March, the failed b.txb on 2 March and c.bin on 3
        // March, all at 10:00 UTC.
        QTest::addRow("all, newest first") << all << QStringList{"c.bin", "b.txb", "a.hex"};
        JobFilter since;
        // Midnight on 2 March excludes a.hex, which started at 10:00 on 1 March.
        since.since = t("2026-03-02T00:00:00Z");
        QTest::addRow("since") << since << QStringList{"c.bin", "b.txb"};
        JobFilter until;
        until.until = t("2026-03-02T00:00:00Z");
        QTest::addRow("until") << until << QStringList{"a.hex"};
        JobFilter failed;
        failed.failedOnly = true;
        QTest::addRow("failed") << failed << QStringList{"b.txb"};
        JobFilter file;
        // "release/c" appears only in c.bin's path, /srv/release/c.bin, not in any file name.
        file.file = QStringLiteral("release/c");
        QTest::addRow("file by path") << file << QStringList{"c.bin"};
        JobFilter peer;
        peer.peer = QStringLiteral("10.0.0.9");
        QTest::addRow("peer") << peer << QStringList{"c.bin"};
        JobFilter text;
        // Only b.txb failed, so only it has a cause.
        text.text = QStringLiteral("package 3");
        QTest::addRow("text in the cause") << text << QStringList{"b.txb"};
        JobFilter wildcard;
        // No record contains a percent sign, so any match would mean it was read as a wildcard.
        wildcard.text = QStringLiteral("%");
        QTest::addRow("a percent sign is no wildcard") << wildcard << QStringList{};
    }
    void filters() {
        QFETCH(JobFilter, filter);
        QFETCH(QStringList, files);
        JobStore store(m_dir.filePath(QStringLiteral("filters.sqlite")));
        // Every data row opens the same file, so the records are added only on the first row.
        if (store.Count({}) == 0) {
            for (JobRecord r : {Sample(QStringLiteral("a.hex"), JobResults::Ok,
                                       QStringLiteral("2026-03-01T10:00:00Z")),
                                Sample(QStringLiteral("b.txb"), JobResults::Failed,
                                       QStringLiteral("2026-03-02T10:00:00Z")),
                                Sample(QStringLiteral("c.bin"), JobResults::Ok,
                                       QStringLiteral("2026-03-03T10:00:00Z"))}) {
                // c.bin gets an address in place of a device, for the peer row.
                if (r.fileName == QLatin1String("c.bin")) {
                    r.device.clear();
                    r.address = QStringLiteral("10.0.0.9");
                }
                store.Begin(r);
                store.End(r);
            }
        }
        QStringList got;
        for (const JobRecord& r : store.Query(filter))
            got << r.fileName;
        QCOMPARE(got, files);
        // Count must agree with the length of Query for the same filter.
        QCOMPARE(store.Count(filter), files.size());
    }

    // Whatever state the database is in, the transfer's record is kept somewhere, the operator
    // hears once, and a later store takes the side file in.
    void corruptDatabaseGoesToSideFileAndIsImportedLater() {
        const QString path = m_dir.filePath(QStringLiteral("corrupt.sqlite"));
        QFile junk(path);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // 8192 bytes of 'x' are no SQLite database, so the store cannot open it.
        junk.write(QByteArray(8192, 'x'));
        junk.close();
        QStringList told;
        JobRecord first = Sample(QStringLiteral("one.hex"), JobResults::Ok,
                                 QStringLiteral("2026-03-01T10:00:00Z"));
        JobRecord second = Sample(QStringLiteral("two.hex"), JobResults::Failed,
                                  QStringLiteral("2026-03-01T11:00:00Z"));
        QString side;
        {
            JobStore store(path);
            QVERIFY(!store.IsOpen());
            // Set after the constructor. The four writes below still produce exactly one message.
            store.OnTrouble = [&told](const QString& text) { told << text; };
            for (const JobRecord& r : {first, second}) {
                store.Begin(r);
                store.End(r);
            }
            side = store.SideFilePath();
        }
        QCOMPARE(told.size(), 1);
        QVERIFY(told.first().contains(side));
        QVERIFY(QFile::exists(side));

        QFile::remove(path); // the technician moves the broken file away
        // Opening a working database takes in the side file's records and deletes the side file.
        JobStore repaired(path);
        QVERIFY(repaired.IsOpen());
        QVERIFY(!QFile::exists(side));
        QCOMPARE(repaired.Count({}), 2);
        QCOMPARE(repaired.Find(first.id).result, JobResults::Ok);
        QCOMPARE(repaired.Find(second.id).cause, second.cause);
    }

    void lockedDatabaseDoesNotHoldTheTransfer() {
        const QString path = m_dir.filePath(QStringLiteral("locked.sqlite"));
        JobStore store(path, 50);
        QVERIFY(store.IsOpen());
        QStringList told;
        store.OnTrouble = [&told](const QString& text) { told << text; };
        RawDb other(path);
        // Another connection holds an exclusive lock, so the store's writes cannot land in the
        // database.
        QVERIFY(other.Exec(QStringLiteral("BEGIN EXCLUSIVE")));
        const JobRecord r = Sample(QStringLiteral("late.hex"), JobResults::Ok,
                                   QStringLiteral("2026-03-01T10:00:00Z"));
        store.Begin(r);
        store.End(r);
        // Two writes, one message.
        QCOMPARE(told.size(), 1);
        QVERIFY(other.Exec(QStringLiteral("ROLLBACK")));
        // Once the lock is released, importing the side file puts the record in with the result
        // End gave it.
        QVERIFY(store.ImportSideFile());
        QCOMPARE(store.Find(r.id).result, JobResults::Ok);
    }

    // The store on a thread of its own, as a command-line run has it: a start is stored when
    // Begin returns, an end is handed over, every write lands in order, and the destructor waits
    // for the last one.
    void storeOnItsOwnThread() {
        const QString path = m_dir.filePath(QStringLiteral("thread.sqlite"));
        const JobRecord r = Sample(QStringLiteral("ahead.bin"), JobResults::Ok,
                                   QStringLiteral("2026-03-01T10:00:00Z"));
        const JobRecord other = Sample(QStringLiteral("next.txb"), JobResults::Failed,
                                       QStringLiteral("2026-03-01T11:00:00Z"));
        {
            JobStoreThread thread(path);
            JobRecord begun = r;
            begun.result = JobResults::Interrupted;
            begun.ended = {};
            thread.Begin(begun);
            {
                // Another process sees it running.
                RawDb raw(path);
                // Another connection sees the row as soon as Begin returns.
                QCOMPARE(raw.Value(QStringLiteral("SELECT result FROM jobs")).toString(),
                         JobResults::Interrupted);
            }
            thread.End(r); // handed over, not waited for
            JobRecord otherBegun = other;
            otherBegun.result = JobResults::Interrupted;
            otherBegun.ended = {};
            thread.Begin(otherBegun);
            thread.End(other); // the last: only the destructor waits for it
            // Nothing went wrong, so there is no message to take.
            QVERIFY(thread.TakeTrouble().isEmpty());
        }
        // The thread's destructor has waited for its last write, so a plain store finds both
        // records with their final results.
        JobStore store(path);
        QCOMPARE(store.Count({}), 2);
        QCOMPARE(store.Find(r.id).result, JobResults::Ok);
        QCOMPARE(store.Find(r.id).sha256, r.sha256);
        QCOMPARE(store.Find(other.id).result, JobResults::Failed);
    }

    // The command's stop signals never land on the store's thread: it holds them back, so the
    // command's own handling (on its own thread) always gets them.
    void storeThreadLeavesTheStopSignalsToTheCommand() {
        // Each entry in /proc/self/task is the id of a thread in this process on Linux.
        const auto threads = [] {
            return QDir(QStringLiteral("/proc/self/task"))
                .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        };
        const QStringList before = threads();
        JobStoreThread thread(m_dir.filePath(QStringLiteral("signals.sqlite")));
        thread.Finish();
        QStringList added;
        for (const QString& tid : threads())
            if (!before.contains(tid))
                added << tid;
        // Exactly one thread appeared: the store's.
        QCOMPARE(added.size(), 1);
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(added.first()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        quint64 blocked = 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigBlk:"))
                blocked = line.mid(7).trimmed().toULongLong(nullptr, 16);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            QVERIFY2(blocked & (quint64(1) << (signal - 1)), qPrintable(QString::number(signal)));
    }

    void storeThreadTellsOfABrokenDatabase() {
        // A folder of its own: its side file would be imported by the next store opened beside.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("broken")));
        const QString path = m_dir.filePath(QStringLiteral("broken/broken.sqlite"));
        QFile junk(path);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(8192, 'x'));
        junk.close();
        const JobRecord r =
            Sample(QStringLiteral("b.hex"), JobResults::Ok, QStringLiteral("2026-03-01T10:00:00Z"));
        JobStoreThread thread(path);
        thread.Begin(r);
        const QStringList told = thread.TakeTrouble();
        QCOMPARE(told.size(), 1);
        // The side file, jobs-pending.jsonl, is written beside the database, in its folder.
        QVERIFY(told.first().contains(QStringLiteral("jobs-pending.jsonl")));
        thread.End(r);
        thread.Finish();
        QVERIFY(thread.TakeTrouble().isEmpty()); // told once
        QFile side(m_dir.filePath(QStringLiteral("broken/jobs-pending.jsonl")));
        QVERIFY(side.open(QIODevice::ReadOnly));
        // Two lines, one for each write, Begin and End.
        QCOMPARE(side.readAll().count('\n'), 2);
    }

    // Every command-line run opens and closes the store: the close leaves the log for the next
    // connection rather than folding it in, and the log stays small however many runs there are.
    void manyShortRunsKeepTheLogSmall() {
        const QString path = m_dir.filePath(QStringLiteral("runs.sqlite"));
        // 300 separate opens and closes, each writing one record.
        for (int run = 0; run < 300; ++run) {
            JobStore store(path);
            QVERIFY(store.IsOpen());
            const JobRecord r = Sample(QStringLiteral("run%1.bin").arg(run), JobResults::Ok,
                                       QStringLiteral("2026-03-01T10:00:00Z"));
            store.Begin(r);
            store.End(r);
        }
        QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
        // 1024 * 1024 bytes is the limit. On failure, the message gives the log's actual size.
        QVERIFY2(QFileInfo(path + QStringLiteral("-wal")).size() <= 1024 * 1024,
                 qPrintable(QString::number(QFileInfo(path + QStringLiteral("-wal")).size())));
        // What the log holds is there for any reader.
        RawDb raw(path);
        // A new connection counts all 300 records, including any still only in the log.
        QCOMPARE(raw.Value(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE result = 'ok'")).toInt(),
                 300);
    }

    void twoProcessesWritingAtOnceLoseNoRow() {
        const QString path = m_dir.filePath(QStringLiteral("busy.sqlite"));
        { JobStore create(path); }
        QProcess a, b;
        const QString writer =
            QCoreApplication::applicationDirPath() + QStringLiteral("/job_writer");
        a.start(writer, {path, QStringLiteral("1000")});
        b.start(writer, {path, QStringLiteral("1000")});
        // Each writer gets up to 120000 ms, two minutes.
        QVERIFY(a.waitForFinished(120000));
        QVERIFY(b.waitForFinished(120000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
        JobStore store(path);
        QCOMPARE(store.Count({}), 2000);
        JobFilter open;
        open.result = JobResults::Interrupted;
        // No record is left Interrupted, so every start found its end despite the contention.
        QCOMPARE(store.Count(open), 0);
    }

    void forwardingWaitsForTheRevisionItWasSent() {
        JobStore store(m_dir.filePath(QStringLiteral("pending.sqlite")));
        JobRecord r =
            Sample(QStringLiteral("p.hex"), JobResults::Ok, QStringLiteral("2026-03-01T10:00:00Z"));
        store.Begin(r);
        const QList<PendingJob> sentEarly = store.Pending(10);
        QCOMPARE(sentEarly.size(), 1);
        store.End(r); // ends while the forwarder sends its start
        // Marking the revision that was sent does not clear the record, because it changed after
        // it was sent.
        store.MarkForwarded(sentEarly);
        const QList<PendingJob> left = store.Pending(10);
        QCOMPARE(left.size(), 1);
        // What is left pending is the ended revision.
        QCOMPARE(left.first().record.result, JobResults::Ok);
        store.MarkForwarded(left);
        QCOMPARE(store.PendingCount(), 0);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestJobStore)
#include "tst_job_store.moc"
