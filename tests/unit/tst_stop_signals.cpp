// tst_stop_signals: flashkit-cli's stop signals: the first one starts the stop on the event loop,
// and the handlers from before are back once the command is done.
#include "StopSignals.h"

#include <QtTest>

#include <csignal>

namespace {

volatile sig_atomic_t g_earlier = 0;

void Earlier(int signal) {
    g_earlier = signal;
}

} // namespace

class StopSignalsTest : public QObject {
    Q_OBJECT
private slots:
    // A second Ctrl-C while a transfer is stopping must not start a second stop.
    void firstSignalOnly() {
        StopSignals stop;
        QList<int> stops;
        stop.OnStop = [&](int signal) { stops << signal; };
        ::raise(SIGTERM);
        ::raise(SIGINT);
        QCOMPARE(stops, QList<int>()); // nothing runs inside the handler
        QTRY_COMPARE(stops, QList<int>{SIGTERM});
        ::raise(SIGINT);
        QTest::qWait(50);
        QCOMPARE(stops, QList<int>{SIGTERM});
        QCOMPARE(stop.Received(), SIGTERM);
    }

    // A signal that comes before the command has said what stopping means is not lost: the
    // command finds it in Received().
    void signalBeforeOnStopIsKept() {
        StopSignals stop;
        ::raise(SIGINT);
        QTRY_COMPARE(stop.Received(), SIGINT);
    }

    // While it lives the signals are caught (and a blocking call they interrupt goes on); then
    // whoever handled them before does again.
    void earlierHandlersComeBack() {
        struct sigaction earlier {
        }, oldInt{}, oldTerm{};
        earlier.sa_handler = Earlier;
        sigemptyset(&earlier.sa_mask);
        sigaction(SIGINT, &earlier, &oldInt);
        sigaction(SIGTERM, &earlier, &oldTerm);
        {
            StopSignals stop;
            struct sigaction now {};
            sigaction(SIGINT, nullptr, &now);
            QVERIFY(now.sa_flags & SA_RESTART);
            ::raise(SIGINT);
            QCOMPARE(int(g_earlier), 0);
            QTRY_COMPARE(stop.Received(), SIGINT);
        }
        ::raise(SIGTERM);
        QCOMPARE(int(g_earlier), SIGTERM);
        ::raise(SIGINT);
        QCOMPARE(int(g_earlier), SIGINT);
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
    }
};

QTEST_GUILESS_MAIN(StopSignalsTest)
#include "tst_stop_signals.moc"
