// tst_forwarder_thread: the window's forwarder on its own thread: a central server that does not
// answer (a listener that holds the connect, or nobody on the port) never holds the event loop,
// nothing is acknowledged that was not sent, and closing while a connect is in progress is clean.
#include "RefusingPort.h"
#include "records/CentralStore.h"
#include "records/JobStore.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

QString UrlOn(quint16 port) {
    return QStringLiteral("postgresql://flashkit@127.0.0.1:%1/jobs").arg(port);
}

void AddJobs(JobStore& store, int count) {
    for (int i = 0; i < count; ++i) {
        JobRecord r = NewJobRecord(QStringLiteral("program"), QStringLiteral("ethernet"),
                                   QStringLiteral("TX300"));
        r.fileName = QStringLiteral("job-%1.bin").arg(i);
        store.Begin(r);
        r.result = JobResults::Ok;
        r.ended = QDateTime::currentDateTimeUtc();
        store.End(r);
    }
}

/// Takes connections and never says a word: libpq waits for its connect time-out.
class SilentServer : public QTcpServer {
public:
    SilentServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection())
                m_held.push_back(s);
        });
    }
    int Connections() const { return int(m_held.size()); }

private:
    std::vector<QTcpSocket*> m_held; // children of the server
};

} // namespace

class TestForwarderThread : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QSKIP("Qt's PostgreSQL driver is not installed (libqt6sql6-psql)");
    }

    void eventLoopTurnsWhileServerIsAway_data() {
        QTest::addColumn<bool>("listening");
        QTest::addRow("a listener that never answers") << true;
        QTest::addRow("nobody on the port") << false;
    }

    void eventLoopTurnsWhileServerIsAway() {
        QFETCH(bool, listening);
        SilentServer server;
        const RefusingPort nobody;
        if (listening)
            QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = listening ? server.serverPort() : quint16(nobody.Port());
        QVERIFY(port != 0);
        QTemporaryDir dir;
        JobStore store(dir.filePath(QStringLiteral("jobs.sqlite")));
        AddJobs(store, 5);

        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(50);
        connect(&ticker, &QTimer::timeout, this,
                [&] { longest = qMax(longest, sinceTick.restart()); });
        sinceTick.start();
        ticker.start();

        CentralForwarderThread forwarder(store, UrlOn(port));
        QSignalSpy unreachable(&forwarder, &CentralForwarderThread::Unreachable);
        QSignalSpy forwarded(&forwarder, &CentralForwarderThread::Forwarded);
        forwarder.start();
        QTRY_COMPARE_WITH_TIMEOUT(unreachable.size(), 1, 15000);
        QVERIFY(!unreachable.first().first().toString().isEmpty());
        // A job ending now wakes the thread again; the window goes on.
        AddJobs(store, 1);
        if (listening) // the retry after the back-off holds its connect too
            QTRY_VERIFY_WITH_TIMEOUT(server.Connections() >= 2, 15000);
        else
            QTest::qWait(1500); // refused at once: a few retries' worth of watching
        ticker.stop();
        QVERIFY2(longest < 500,
                 qPrintable(QStringLiteral("the event loop stood still %1 ms").arg(longest)));
        QCOMPARE(forwarded.size(), 0);
        QCOMPARE(store.PendingCount(), 6);
    }

    void closingWhileConnectingIsClean() {
        // Any warning fails: a connection used or removed from the wrong thread, or still in use.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        SilentServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTemporaryDir dir;
        JobStore store(dir.filePath(QStringLiteral("jobs.sqlite")));
        AddJobs(store, 3);
        auto forwarder =
            std::make_unique<CentralForwarderThread>(store, UrlOn(server.serverPort()));
        forwarder->start();
        QTRY_COMPARE_WITH_TIMEOUT(server.Connections(), 1, 10000); // the connect is in progress
        forwarder.reset(); // waits for the connect to run out
        QCOMPARE(store.PendingCount(), 3);
        // The station's database is still the window's to write.
        AddJobs(store, 1);
        QCOMPARE(store.PendingCount(), 4);
    }
};

QTEST_GUILESS_MAIN(TestForwarderThread)
#include "tst_forwarder_thread.moc"
