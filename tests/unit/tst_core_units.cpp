// Units of the core: local-address rule, retry bookkeeping, progress displays, line settings.
#include "FakeHost.h"
#include "Fakes.h"
#include "SimLoop.h"
#include "core/NetworkCheck.h"
#include "core/ProgressDisplays.h"
#include "core/Retry.h"
#include "core/ScaleAddresses.h"
#include "core/StartUp.h"
#include "core/StoredSettings.h"
#include "core/Texts.h"
#include "core/Throughput.h"
#include "platform/LineSettings.h"
#include "platform/MapSettingsStore.h"
#include "platform/SessionLog.h"
#include "platform/StoreKeys.h"

#include <QtTest>

namespace {

/// Records what the transfer progress display writes.
struct ProgressViewRecorder : TransferProgressView {
    int max = 0;
    int value = -1;
    QString remain = QStringLiteral("untouched"), used, amount;
    int writes = 0;
    int BarMaximum() const override { return max; }
    void SetBarValue(int v) override {
        value = v;
        ++writes;
    }
    void SetRemain(const QString& t) override {
        remain = t;
        ++writes;
    }
    void SetUsed(const QString& t) override {
        used = t;
        ++writes;
    }
    void SetAmount(const QString& t) override {
        amount = t;
        ++writes;
    }
};

} // namespace

class CoreUnits : public QObject {
    Q_OBJECT
private slots:
    // The throughput line's figures, including a transfer too short for the clock to see.
    void throughputText_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Worked example of how the rate is derived: 65536 * 1000 / 12345 = 5308.79, and the
        // expected text shows 5308, so the bytes-per-second figure is truncated, not rounded; the
        // seconds keep three decimals from the milliseconds.
        QTest::addRow("64 K in 12 s")
            << qint64(65536) << qint64(12345) << "65536 bytes in 12.345 s, 5308 bytes/s";
        // A zero-millisecond transfer must not divide by zero: the expected 128000 bytes/s is what
        // 128 bytes give over one millisecond.
        QTest::addRow("under a millisecond")
            << qint64(128) << qint64(0) << "128 bytes in 0.000 s, 128000 bytes/s";
        // 0x160000 is 1441792 bytes; 1441792 * 1000 / 3600000 = 400.5, shown as 400, and the
        // byte-millisecond figures of this row go past 32 bits.
        QTest::addRow("1.4 MiB, past 32 bits of byte-milliseconds")
            << qint64(0x160000) << qint64(3'600'000) << "1441792 bytes in 3600.000 s, 400 bytes/s";
    }
    void throughputText() {
        QFETCH(qint64, bytes);
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        // The same figures must reach the session log: LogThroughput writes exactly one line, and
        // it ends with the label, a colon and the text ThroughputText gave.
        QCOMPARE(ThroughputText(Throughput{bytes, ms}), text);
        SimLoop loop;
        SessionLog log(loop, QString());
        LogThroughput(log, "slot 3 10.10.10.243 tx300.hex", Throughput{bytes, ms});
        QCOMPARE(log.Lines().size(), 1);
        QVERIFY(log.Lines()[0].endsWith(" throughput: slot 3 10.10.10.243 tx300.hex: " + text));
    }

    void checkLocalAddress_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("passes");
        QTest::addRow("first of range") << "10.10.10.1" << true;
        QTest::addRow("last of range") << "10.10.10.240" << true;
        QTest::addRow("first scale address") << "10.10.10.241" << false;
        QTest::addRow("network address") << "10.10.10.0" << false;
        QTest::addRow("other subnet") << "10.10.11.5" << false;
        QTest::addRow("home network") << "192.168.1.5" << false;
        QTest::addRow("no dot") << "localhost" << false;
        QTest::addRow("empty") << "" << false;
        QTest::addRow("loopback") << "127.0.0.1" << false;
        QTest::addRow("prefix inside a longer one") << "110.10.10.5" << false;
    }
    void checkLocalAddress() {
        QFETCH(QString, address);
        QFETCH(bool, passes);
        QCOMPARE(CheckLocalAddress(address), passes);
    }

    // The developers' rule that lets tests and the demo reach simulated scales on this machine.
    void localAddressRule_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("passes");
        QTest::addRow("loopback range, loopback") << "127.0.0.1-240" << true << "127.0.0.1" << true;
        QTest::addRow("loopback range, above") << "127.0.0.1-240" << true << "127.0.0.241" << false;
        QTest::addRow("loopback range, a LAN") << "127.0.0.1-240" << true << "192.168.1.5" << false;
        QTest::addRow("any") << "any" << true << "172.17.0.2" << true;
        QTest::addRow("ANY") << " ANY " << true << "127.0.0.1" << true;
        QTest::addRow("range upside down") << "10.0.0.9-1" << false << "10.10.10.5" << true;
        QTest::addRow("no range") << "10.0.0.9" << false << "10.10.10.5" << true;
        QTest::addRow("host above 255") << "10.0.0.1-300" << false << "10.10.10.5" << true;
        QTest::addRow("words") << "loopback" << false << "10.10.10.241" << false;
    }
    void localAddressRule() {
        QFETCH(QString, rule);
        QFETCH(bool, valid);
        QFETCH(QString, address);
        QFETCH(bool, passes);
        LocalAddressRule parsed; // an unreadable rule leaves the fixed one
        QCOMPARE(ParseLocalAddressRule(rule, parsed), valid);
        QCOMPARE(parsed.Accepts(address), passes);
    }

    void scaleAddressesFromEnvironment_data() {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("batch");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("tenth");
        QTest::addColumn<int>("problems");
        QTest::addRow("nothing set") << ""
                                     << ""
                                     << "10.10.10.241" << 1021 << "10.10.10.250" << 0;
        QTest::addRow("loopback") << "127.0.0.1:2121"
                                  << "127.0.0.241,127.0.0.242,127.0.0.243,127.0.0.244,127.0.0.245,"
                                     "127.0.0.246,127.0.0.247,127.0.0.248,127.0.0.249,127.0.0.250"
                                  << "127.0.0.1" << 2121 << "127.0.0.250" << 0;
        QTest::addRow("no port") << "127.0.0.1"
                                 << ""
                                 << "10.10.10.241" << 1021 << "10.10.10.250" << 1;
        QTest::addRow("port out of range") << "127.0.0.1:70000"
                                           << "a,b"
                                           << "10.10.10.241" << 1021 << "10.10.10.250" << 2;
    }
    void scaleAddressesFromEnvironment() {
        QFETCH(QString, scale);
        QFETCH(QString, batch);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, tenth);
        QFETCH(int, problems);
        // Both variables are set just before the call and cleared just after it, before any
        // QCOMPARE can end the function early, so a failing row leaves nothing in the environment
        // for the next rows or tests.
        qputenv("FLASHKIT_SCALE_ADDRESS", scale.toUtf8());
        qputenv("FLASHKIT_BATCH_HOSTS", batch.toUtf8());
        // Cleared so the developers' rule cannot come from the environment; the last check relies
        // on that.
        qunsetenv("FLASHKIT_LOCAL_ADDRESSES");
        QStringList told;
        const ScaleAddresses places = ScaleAddressesFromEnvironment(&told);
        qunsetenv("FLASHKIT_SCALE_ADDRESS");
        qunsetenv("FLASHKIT_BATCH_HOSTS");
        QCOMPARE(places.ScaleHost, host);
        QCOMPARE(places.CommandPort, port);
        // Whatever the rows set, the result always holds exactly ten batch hosts.
        QCOMPARE(places.BatchHosts.size(), 10);
        QCOMPARE(places.BatchHosts.last(), tenth);
        QCOMPARE(told.size(), problems);
        // Without FLASHKIT_LOCAL_ADDRESSES the fixed rule is kept, even when the scale address
        // itself is on the loopback.
        QVERIFY(!places.LocalRule.Accepts("127.0.0.1"));
    }

    // A machine whose only address is the loopback one has no network, unless the developers'
    // rule admits it.
    void networkCheckWithTheLoopbackRule_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QStringList>("boxes");
        // Under the fixed rule the loopback address fails: one no-network box, and no connection
        // line on the host.
        QTest::addRow("fixed rule") << "" << false << QStringList{kNoNetworkMessage};
        QTest::addRow("loopback rule") << "127.0.0.1-240" << true << QStringList{};
    }
    void networkCheckWithTheLoopbackRule() {
        QFETCH(QString, rule);
        QFETCH(bool, passes);
        QFETCH(QStringList, boxes);
        SimLoop loop;
        FakeHost host(loop);
        ScriptedDialogs dialogs;
        const QString address = QStringLiteral("127.0.0.1");
        FakeTcpSocket socket(&address);
        LocalAddressRule parsed;
        // An empty rule skips parsing and leaves the fixed rule; any other row's rule must parse,
        // or the row fails here.
        QVERIFY(rule.isEmpty() || ParseLocalAddressRule(rule, parsed));
        QCOMPARE(CheckNetwork(dialogs, loop, host, socket, parsed), passes);
        QCOMPARE(dialogs.Texts(), boxes);
        // FakeHost keeps the connection line the check wrote; it is set only when the check
        // passes.
        QCOMPARE(host.connection, passes ? QStringLiteral("IP: 127.0.0.1") : QString());
    }

    // The session file is renamed to .1 when the next line would take it past its size, so
    // neither file passes it, and the two hold every line since in order: nothing is lost at the
    // seam, also with two programs appending to the same file. The next rotation drops only the
    // oldest file.
    void sessionLogRotatesAtItsSize_data() {
        QTest::addColumn<int>("writers");
        QTest::addRow("one program") << 1;
        // Two SessionLog objects on one path take turns line by line, like two programs appending
        // to the same file.
        QTest::addRow("two programs") << 2;
    }
    void sessionLogRotatesAtItsSize() {
        QFETCH(int, writers);
        QTemporaryDir dir;
        const QString path = dir.filePath("flashkit/session.log");
        const qint64 size = 4096;
        SimLoop loop;
        std::vector<std::unique_ptr<SessionLog>> logs;
        for (int i = 0; i < writers; ++i)
            logs.push_back(std::make_unique<SessionLog>(loop, path, size));
        QStringList written;
        // Line n goes to writer n % writers. The line that writer just kept in memory is recorded,
        // so `written` is the exact text expected in the files, in writing order.
        const auto write = [&](int n) {
            SessionLog& log = *logs[size_t(n % writers)];
            log.Write("status", QStringLiteral("writer %1, line %2").arg(n % writers).arg(n));
            written << log.Lines().last();
        };
        // Reads a whole file and splits it into lines, dropping empty pieces such as the one after
        // the last newline; a file that cannot be opened reads as no lines.
        const auto lines = [](const QString& file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly)
                       ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                       : QStringList{};
        };
        int n = 0;
        // Write until the first rotation has made the .1 file.
        while (!QFile::exists(path + ".1"))
            write(n++);
        // Half a file more: every line is still in one of the two.
        while (QFileInfo(path).size() < size / 2)
            write(n++);
        const QStringList older = lines(path + ".1"), newer = lines(path);
        // Older file then newer file must equal everything written: no line lost, doubled or out
        // of order at the seam.
        QCOMPARE(older + newer, written);
        QVERIFY(QFileInfo(path + ".1").size() <= size);
        // The newer file's first line, plus its newline, would have taken .1 past the size, so the
        // rotation came exactly when the next line no longer fit.
        QVERIFY(QFileInfo(path + ".1").size() + newer.first().toUtf8().size() + 1 > size);

        // Keep writing until a second rotation replaces .1, which shows as a new first line there.
        while (lines(path + ".1").first() == older.first())
            write(n++);
        // The new .1 starts right after the lines of the old .1, so the second rotation dropped
        // the whole oldest file and nothing more.
        QCOMPARE(lines(path + ".1"), written.mid(older.size(), lines(path + ".1").size()));
        QCOMPARE(lines(path + ".1") + lines(path), written.mid(older.size()));
        QVERIFY(QFileInfo(path).size() <= size);
        // Only two files ever exist: no .2 is made.
        QVERIFY(!QFile::exists(path + ".2"));
    }

    // Memory keeps the last lines only; the newest is last.
    void sessionLogKeepsTheLastLines() {
        SimLoop loop;
        SessionLog log(loop, QString());
        // Writes 0 through kKeptLines + 4, five more than memory keeps.
        for (int i = 0; i < SessionLog::kKeptLines + 5; ++i)
            log.Write("status", QString::number(i));
        QCOMPARE(log.Lines().size(), SessionLog::kKeptLines);
        // The five oldest lines are gone, so the first kept line is "5". Each line ends with ": "
        // and the written text.
        QVERIFY(log.Lines().first().endsWith(": 5"));
        QVERIFY(log.Lines().last().endsWith(": " + QString::number(SessionLog::kKeptLines + 4)));
    }

    // A PC with several cards passes when any card that is up has an address in the scales'
    // range, whichever the system lists first, and shows that address. Interfaces as
    // "NAME up|down [loop] ADDRESS..." separated by "|".
    void networkCheckJudgesEveryInterface_data() {
        QTest::addColumn<QString>("interfaces");
        QTest::addColumn<QString>("shown"); ///< on the connection line; "" for none
        QTest::addColumn<QString>("box");   ///< "" for none
        const QString invalid = InvalidAddressMessage();
        QTest::addRow("office LAN first, scale LAN second")
            << "lo up loop 127.0.0.1|eth0 up 192.168.1.5|eth1 up 10.10.10.5"
            << "10.10.10.5"
            << "";
        QTest::addRow("scale LAN first, office LAN second")
            << "eth0 up 10.10.10.5|eth1 up 192.168.1.5"
            << "10.10.10.5"
            << "";
        QTest::addRow("the scale address second on one card") << "eth0 up 192.168.1.5 10.10.10.240"
                                                              << "10.10.10.240"
                                                              << "";
        QTest::addRow("scale address on a card that is down")
            << "eth0 up 192.168.1.5|eth1 down 10.10.10.5"
            << "192.168.1.5" << invalid;
        QTest::addRow("a scale's own address and an office one")
            << "eth0 up 10.10.10.241|eth1 up 172.16.0.2"
            << "10.10.10.241" << invalid;
        // Loopback-only machines and machines with no other card up get the no-network box instead
        // of the invalid-address one, and nothing is shown.
        QTest::addRow("only the loopback") << "lo up loop 127.0.0.1"
                                           << "" << kNoNetworkMessage;
        QTest::addRow("no card up") << "lo up loop 127.0.0.1|eth0 down 10.10.10.5"
                                    << "" << kNoNetworkMessage;
        QTest::addRow("no interface at all") << ""
                                             << "" << kNoNetworkMessage;
    }
    void networkCheckJudgesEveryInterface() {
        QFETCH(QString, interfaces);
        QFETCH(QString, shown);
        QFETCH(QString, box);
        LocalInterfaceList list;
        // Each spec holds a name, then up or down. A "loop" word anywhere after that marks the
        // interface as loopback and is removed, and the remaining words are its addresses.
        for (const QString& spec : interfaces.split(u'|', Qt::SkipEmptyParts)) {
            QStringList words = spec.split(u' ');
            LocalInterface itf;
            itf.Name = words.takeFirst();
            itf.Up = words.takeFirst() == QLatin1String("up");
            itf.Loopback = words.removeAll(QStringLiteral("loop")) > 0;
            itf.Addresses = words;
            list << itf;
        }
        SimLoop loop;
        FakeHost host(loop);
        ScriptedDialogs dialogs;
        // This address alone would fail. So the rows that pass show that the check judges the
        // interface list and not only this one address.
        const QString first = QStringLiteral("192.168.1.5"); // what the one-card check saw
        FakeTcpSocket socket(&first);
        socket.interfaces = list;
        QCOMPARE(CheckNetwork(dialogs, loop, host, socket), box.isEmpty());
        QCOMPARE(dialogs.Texts(), box.isEmpty() ? QStringList{} : QStringList{box});
        QCOMPARE(host.connection, shown.isEmpty() ? QString() : "IP: " + shown);
        // The check closes the socket whatever it decides.
        QVERIFY(socket.IsClosed());
    }

    // The transport a run starts with. Only "1" is the serial line; anything else a hand or
    // another tool may have left there reads as ETHERNET, the default, for every command alike.
    void transportAtStart_data() {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("stored"); ///< "Transtype"; "-" for none
        QTest::addColumn<Transport>("transport");
        // Model 0 reads only "1" as RS232, also with blanks around it; any other stored text, or
        // none, gives ETHERNET.
        QTest::addRow("TX300, 1") << 0 << "1" << Transport::RS232;
        QTest::addRow("TX300, 1 with blanks") << 0 << " 1 " << Transport::RS232;
        QTest::addRow("TX300, 2") << 0 << "2" << Transport::ETHERNET;
        QTest::addRow("TX300, nothing stored") << 0 << "-" << Transport::ETHERNET;
        QTest::addRow("TX300, 0") << 0 << "0" << Transport::ETHERNET;
        QTest::addRow("TX300, 3") << 0 << "3" << Transport::ETHERNET;
        QTest::addRow("TX300, not a number") << 0 << "abc" << Transport::ETHERNET;
        // Models 1 and 2 start on RS232 whatever is stored, or when nothing is.
        QTest::addRow("KD20, 2") << 1 << "2" << Transport::RS232;
        QTest::addRow("KD30, nothing stored") << 2 << "-" << Transport::RS232;
    }
    void transportAtStart() {
        QFETCH(int, model);
        QFETCH(QString, stored);
        MapSettingsStore store;
        // "-" leaves the key absent, so the row tests the default for a key that was never stored.
        if (stored != "-")
            store.Set(StoreKeys::App, StoreKeys::Property, StoreKeys::Transtype, stored);
        // QTEST compares the result against the row's "transport" column directly, with no QFETCH.
        QTEST(TransportAtStart(Model(model), store), "transport");
    }

    void transportIsStoredAsItsNumber() {
        // Stored under Flashkit/Property/Transtype; the "-" default of the reads below tells an
        // absent key from a stored one.
        MapSettingsStore store;
        SaveTransport(store, Transport::RS232);
        QCOMPARE(store.Get("Flashkit", "Property", "Transtype", "-"), QStringLiteral("1"));
        SaveTransport(store, Transport::ETHERNET);
        QCOMPARE(store.Get("Flashkit", "Property", "Transtype", "-"), QStringLiteral("2"));
    }

    void noteRetryGrantsFifteenThenGivesUp() {
        SimLoop loop;
        AppState app;
        for (int i = 1; i <= 15; ++i) {
            // The clock moves one second before each call, so every retry gets its own
            // LastRetryTime.
            loop.Advance(1000);
            NoteRetry(app, loop);
            QCOMPARE(app.RetryCount, i);
            QVERIFY(app.RetryPending);
            QVERIFY(!app.RetryGiveUp);
            QCOMPARE(app.LastRetryTime, loop.Seconds());
        }
        const qint64 fifteenth = app.LastRetryTime;
        // Cleared by hand so the check below shows that the sixteenth call does not set it again.
        app.RetryPending = false;
        loop.Advance(5000);
        NoteRetry(app, loop);
        // Past fifteen retries the call gives up instead: RetryGiveUp is set and the time of the
        // last granted retry stays.
        QVERIFY(app.RetryGiveUp);
        QVERIFY(!app.RetryPending);
        QCOMPARE(app.LastRetryTime, fifteenth);
    }

    void transferProgressAtOneMinuteThree() {
        SimLoop loop;
        AppState app;
        app.TransportType = Transport::RS232;
        app.TransferStartTime = loop.Seconds();
        app.ProgressCounter = 10;
        loop.Advance(63'000);
        ProgressViewRecorder view;
        view.max = 512;
        auto timer = loop.CreateTimer(1000);
        timer->SetEnabled(true);
        // RS232 counts packages: the bar value is the counter itself, and the used time reads
        // "00:01:03" with a trailing blank.
        TransferProgressTick(app, 65536, loop, &view, *timer);
        QCOMPARE(view.value, 10);
        QCOMPARE(view.remain, QStringLiteral("untouched")); // seconds part 3: not refreshed
        QCOMPARE(view.used, QStringLiteral("00:01:03 "));
        QCOMPARE(view.amount, QStringLiteral(" 1 / 64 K")); // 10 packages of 128 bytes
        QVERIFY(timer->Enabled());

        loop.Advance(4000); // 1:07, seconds part 7: remaining = 67 * (512 - 10) / 11
        TransferProgressTick(app, 65536, loop, &view, *timer);
        // Worked example: 67 * 502 / 11 = 3057.6, truncated to 3057 s, so the remaining time reads
        // "00:50:57 " with the same trailing blank.
        QCOMPARE(view.remain, FormatHms(67 * 502 / 11) + ' ');
    }

    void transferProgressCountsBytesOverNetwork() {
        SimLoop loop;
        AppState app;
        app.TransportType = Transport::ETHERNET;
        app.ProgressCounter = 2048;
        ProgressViewRecorder view;
        view.max = 5000;
        auto timer = loop.CreateTimer(1000);
        timer->SetEnabled(true);
        TransferProgressTick(app, 5000, loop, &view, *timer);
        // Over Ethernet the counter is bytes: 2048 / 1024 gives 2 and 5000 / 1024 = 4.88 gives 4,
        // so the K figures are truncated kibibytes.
        QCOMPARE(view.amount, QStringLiteral(" 2 / 4 K"));
    }

    void transferProgressStops_data() {
        QTest::addColumn<int>("counter");
        QTest::addColumn<bool>("giveUp");
        // Either way the tick disables its timer and writes nothing to the view: not even the bar.
        QTest::addRow("reached the total") << 5000 << false;
        QTest::addRow("gave up") << 100 << true;
    }
    void transferProgressStops() {
        QFETCH(int, counter);
        QFETCH(bool, giveUp);
        SimLoop loop;
        AppState app;
        app.ProgressCounter = counter;
        app.RetryGiveUp = giveUp;
        ProgressViewRecorder view;
        auto timer = loop.CreateTimer(1000);
        timer->SetEnabled(true);
        TransferProgressTick(app, 5000, loop, &view, *timer);
        QVERIFY(!timer->Enabled());
        QCOMPARE(view.writes, 0);
    }

    void progressWindowCaption_data() {
        QTest::addColumn<int>("counter");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("caption");
        // The percentage is truncated: 1 of 3 is 33%, not 33.3 or 34.
        QTest::addRow("one third") << 1 << 3 << "33%";
        QTest::addRow("start") << 0 << 3 << "0%";
        QTest::addRow("done") << 3 << 3 << "100%";
        // The byte count of a 1.4 MiB transfer still comes out at 100%.
        QTest::addRow("large") << 1441792 << 1441792 << "100%";
    }
    void progressWindowCaption() {
        QFETCH(int, counter);
        QFETCH(int, max);
        QFETCH(QString, caption);
        AppState app;
        app.ProgressCounter = counter;
        MemoryProgressWindow window;
        window.maximum = max;
        ProgressWindowTick(app, window);
        QCOMPARE(window.caption, caption);
        // The window's value is set to the raw counter, whatever the maximum.
        QCOMPARE(window.value, counter);
    }

    void formatHms_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << qint64(0) << "00:00:00";
        QTest::addRow("1:03") << qint64(63) << "00:01:03";
        QTest::addRow("hours") << qint64(3 * 3600 + 25 * 60 + 9) << "03:25:09";
        // Hours wrap after 24, so a day and five seconds reads as five seconds.
        QTest::addRow("wraps after a day") << qint64(24 * 3600 + 5) << "00:00:05";
    }
    void formatHms() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(FormatHms(seconds), text);
    }

    void lineSettingsAccepted_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reported");
        QTest::addRow("default") << "38400,n,8,1"
                                 << "38400,n,8,1";
        // The parity letter is accepted in either case and always reported in lower case.
        QTest::addRow("upper-case parity") << "9600,O,7,2"
                                           << "9600,o,7,2";
        QTest::addRow("even") << "19200,E,8,1"
                              << "19200,e,8,1";
        QTest::addRow("space") << "2400,s,8,1"
                               << "2400,s,8,1";
        QTest::addRow("one and a half") << "4800,n,8,1.5"
                                        << "4800,n,8,1.5";
        // Blanks around each field are dropped, and the report joins the fields with bare commas.
        QTest::addRow("blanks around fields") << " 57600 , n , 8 , 1 "
                                              << "57600,n,8,1";
        // A rate outside the usual list is still accepted.
        QTest::addRow("rate no list holds") << "115200,n,8,1"
                                            << "115200,n,8,1";
    }
    void lineSettingsAccepted() {
        QFETCH(QString, text);
        QFETCH(QString, reported);
        const LineSettingsResult r = ParseLineSettings(text);
        QVERIFY2(r.settings.has_value(), qPrintable(r.error));
        QCOMPARE(r.settings->ToText(), reported);
    }

    void lineSettingsRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        // Each refusal's error names what went wrong: the expected form, "(empty)", the
        // comma-separated layout, or the field with its offending text in quotes.
        QTest::addRow("not settings at all") << "fast"
                                             << "such as 38400,n,8,1";
        QTest::addRow("empty") << ""
                               << "(empty)";
        QTest::addRow("three fields") << "38400,n,8"
                                      << "separated by commas";
        QTest::addRow("baud not a number") << "abc,n,8,1"
                                           << "baud rate \"abc\"";
        QTest::addRow("baud zero") << "0,n,8,1"
                                   << "baud rate \"0\"";
        QTest::addRow("parity word") << "9600,none,8,1"
                                     << "parity \"none\"";
        QTest::addRow("parity letter") << "9600,x,8,1"
                                       << "parity \"x\"";
        QTest::addRow("nine data bits") << "9600,n,9,1"
                                        << "data bits \"9\"";
        QTest::addRow("three stop bits") << "9600,n,8,3"
                                         << "stop bits \"3\"";
    }
    void lineSettingsRefused() {
        QFETCH(QString, text);
        QFETCH(QString, named);
        const LineSettingsResult r = ParseLineSettings(text);
        QVERIFY(!r.settings.has_value());
        QVERIFY2(r.error.contains(named), qPrintable(r.error));
    }
};

// A core application only, with no GUI; the moc include that follows is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(CoreUnits)
#include "tst_core_units.moc"
