// tst_central: the line's PostgreSQL database: the schema made by --init-central, records of two
// stations forwarded into it, and a server stopped and started again losing and doubling nothing
// (by the CLI's forwarder and by the window's, on its thread).
// Runs against the throwaway cluster of central.sh (pg_virtualenv); skips, saying so, elsewhere.
#include "records/CentralStore.h"
#include "records/JobStore.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString CentralUrl() {
    // No password in the URL: libpq takes PGPASSWORD (or ~/.pgpass) itself.
    return QStringLiteral("postgresql://%1@%2:%3/%4")
        .arg(qEnvironmentVariable("PGUSER"), qEnvironmentVariable("PGHOST"),
             qEnvironmentVariable("PGPORT"), qEnvironmentVariable("PGDATABASE"));
}

// Runs pg_ctlcluster with the PostgreSQL version, the cluster name and the action, such as "stop"
// or "start". It returns true only when the command exits with status zero, which lets the tests
// take the server away and bring it back.
bool Cluster(const char* action) {
    // FLASHKIT_PG_CLUSTER chooses the cluster; when it is unset, "regress" is used.
    const QString name = qEnvironmentVariable("FLASHKIT_PG_CLUSTER", QStringLiteral("regress"));
    return QProcess::execute(
               QStringLiteral("pg_ctlcluster"),
               {qEnvironmentVariable("PGVERSION"), name, QString::fromLatin1(action)}) == 0;
}

// Jobs are named tag-index.bin, so tag "a" and count 3 give a-0.bin, a-1.bin and a-2.bin. Each
// one's sha256 is the hash of its own name, so a later query by name can check the hash. With end
// false, each job is only begun.
void AddJobs(JobStore& store, int count, const QString& tag, bool end = true) {
    for (int i = 0; i < count; ++i) {
        JobRecord r = NewJobRecord(QStringLiteral("program"), QStringLiteral("ethernet"),
                                   QStringLiteral("TX300"));
        r.fileName = QStringLiteral("%1-%2.bin").arg(tag).arg(i);
        r.sha256 = Sha256Hex(r.fileName.toUtf8());
        store.Begin(r);
        if (end) {
            r.result = JobResults::Ok;
            r.ended = QDateTime::currentDateTimeUtc();
            store.End(r);
        }
    }
}

} // namespace

class TestCentral : public QObject {
    Q_OBJECT
private slots:
    // Init runs twice: the first call makes the schema and the second must succeed on a schema
    // that already exists.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("PGHOST"))
            QSKIP("no PostgreSQL server: run tests/records/central.sh (pg_virtualenv, Debian's "
                  "postgresql package; scripts/deps test installs it)");
        CentralStore central(CentralUrl());
        QVERIFY2(central.Init(), qPrintable(central.Error()));
        QVERIFY2(central.Init(), "a second --init-central must change nothing");
    }

    void twoStationsForwardIntoOneDatabase() {
        QTemporaryDir a, b;
        JobStore first(a.filePath(QStringLiteral("jobs.sqlite")));
        JobStore second(b.filePath(QStringLiteral("jobs.sqlite")));
        // Send takes a station id with each batch, so the two stores must not share one.
        QVERIFY(first.StationId() != second.StationId());
        AddJobs(first, 120, QStringLiteral("a"));
        AddJobs(second, 80, QStringLiteral("b"));
        CentralStore central(CentralUrl());
        QVERIFY(central.Connect());
        // Counts are compared with the count before forwarding because the other test functions
        // write into the same database.
        const int before = central.Count();
        CentralForwarder forwardA(first, CentralUrl()), forwardB(second, CentralUrl());
        QVERIFY2(forwardA.ForwardNow(), qPrintable(forwardA.LastError()));
        QVERIFY2(forwardB.ForwardNow(), qPrintable(forwardB.LastError()));
        // 120 jobs from the first station plus 80 from the second make 200 new rows.
        QCOMPARE(central.Count(), before + 200);
        QCOMPARE(first.PendingCount(), 0);

        // A batch sent again (the acknowledgement was lost) changes nothing.
        const QList<PendingJob> again{{first.Query({}, 0, 1).first(), 2}};
        // The count staying at before + 200 shows that the server drops a record it already holds.
        QVERIFY(central.Send(first.StationId(), again));
        QCOMPARE(central.Count(), before + 200);

        JobFilter fromB;
        fromB.file = QStringLiteral("b-7.bin");
        // Only b-7.bin must match, carrying the hash AddJobs gave it and the Ok result set at its
        // end.
        const QList<JobRecord> got = central.Query(fromB);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().sha256, Sha256Hex(QByteArrayLiteral("b-7.bin")));
        QCOMPARE(got.first().result, JobResults::Ok);
    }

    void serverOutageLosesAndDoublesNothing() {
        QTemporaryDir dir;
        JobStore store(dir.filePath(QStringLiteral("jobs.sqlite")));
        CentralForwarder forwarder(store, CentralUrl());
        AddJobs(store, 30, QStringLiteral("before"));
        QVERIFY(forwarder.ForwardNow());
        CentralStore central(CentralUrl());
        QVERIFY(central.Connect());
        const int before = central.Count();

        // A job starts, the server goes away, the job ends and more follow.
        JobRecord running =
            NewJobRecord(QStringLiteral("read"), QStringLiteral("serial"), QStringLiteral("KD30"));
        // The job's begin is forwarded while the server is up, so the server holds its start but
        // not yet its end.
        store.Begin(running);
        QVERIFY(forwarder.ForwardNow());
        QVERIFY(Cluster("stop"));
        running.result = JobResults::Failed;
        running.cause = QStringLiteral("no answer");
        running.ended = QDateTime::currentDateTimeUtc();
        store.End(running);
        AddJobs(store, 40, QStringLiteral("during"));
        // The back-off is read before the failing attempt so that its growth can be checked.
        const int firstBackOff = forwarder.BackOffMs();
        QSignalSpy unreachable(&forwarder, &CentralForwarder::Unreachable);
        forwarder.Start(); // fails: tries again later, waiting longer each time
        QCOMPARE(unreachable.size(), 1);
        QVERIFY(!forwarder.LastError().isEmpty());
        QVERIFY(forwarder.BackOffMs() > firstBackOff);
        // 41 means the running job's end plus the 40 jobs added during the outage.
        QCOMPARE(store.PendingCount(), 41);

        QVERIFY(Cluster("start"));
        QSignalSpy forwarded(&forwarder, &CentralForwarder::Forwarded);
        // Nothing calls ForwardNow after the restart, so the forwarder must retry on its own. The
        // 60 s limit leaves room for the grown back-off.
        QTRY_COMPARE_WITH_TIMEOUT(store.PendingCount(), 0, 60000);
        QVERIFY(central.Connect());
        // The running job adds one row after before was taken, because its end updates the row its
        // begin made. The 40 jobs from the outage add one row each.
        QCOMPARE(central.Count(), before + 1 + 40);
        JobFilter failed;
        failed.failedOnly = true;
        bool seen = false;
        for (const JobRecord& r : central.Query(failed))
            if (r.id == running.id) {
                seen = true;
                QCOMPARE(r.cause, running.cause); // its end reached the server after the outage
            }
        QVERIFY(seen);
    }

    void windowForwarderThroughAnOutage() {
        // The window's forwarder: its own thread and connections, woken by each job's end.
        QTemporaryDir dir;
        JobStore store(dir.filePath(QStringLiteral("jobs.sqlite")));
        CentralStore central(CentralUrl());
        QVERIFY(central.Connect());
        const int before = central.Count();
        // The thread is never told to forward. Each job's end wakes it, so the pending count
        // falling to zero is the only evidence that it sent.
        CentralForwarderThread forwarder(store, CentralUrl());
        QSignalSpy unreachable(&forwarder, &CentralForwarderThread::Unreachable);
        forwarder.start();
        AddJobs(store, 20, QStringLiteral("thread-before"));
        QTRY_COMPARE_WITH_TIMEOUT(store.PendingCount(), 0, 20000);

        QVERIFY(Cluster("stop"));
        AddJobs(store, 20, QStringLiteral("thread-during"));
        // Only the 20 jobs added while the server is down remain pending. The first 20 had already
        // reached zero pending.
        QTRY_COMPARE_WITH_TIMEOUT(unreachable.size(), 1, 20000);
        QCOMPARE(store.PendingCount(), 20);
        QVERIFY(Cluster("start"));
        QTRY_COMPARE_WITH_TIMEOUT(store.PendingCount(), 0, 60000);
        QVERIFY(central.Connect());
        // 20 jobs before the outage and 20 during it give 40 rows, none doubled.
        QCOMPARE(central.Count(), before + 40);
        JobFilter during;
        during.file = QStringLiteral("thread-during-19.bin");
        // The last job of the outage arrived exactly once.
        QCOMPARE(central.Query(during).size(), 1);
    }
};

// Runs the slots with a QCoreApplication and no GUI. Its event loop is what the QTRY macros turn
// while the forwarder's timers and signals are delivered.
QTEST_GUILESS_MAIN(TestCentral)
#include "tst_central.moc"
