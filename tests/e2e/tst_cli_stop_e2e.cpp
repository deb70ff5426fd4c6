// flashkit-cli stopped by a signal while files flow (program --ethernet, special), against
// simulated FTP scales whose data connection alone decides (a normal close stores the file): no
// scale keeps anything, whatever the signal and however far the file had gone.
#include "FtpScaleProcess.h"
#include "Patterns.h"

#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class CliStopE2e : public QObject {
    Q_OBJECT
private slots:
    // The scale pauses its reading at the point, so the signal comes there; at 99 % the whole
    // file is already handed over and its close in order under way. SIGKILL gives the program no
    // say: the system resets what it holds.
    void signalLeavesNothing_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("percent");
        const std::pair<int, const char*> stops[] = {
            {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGKILL, "SIGKILL"}};
        for (const auto& [signal, name] : stops)
            for (int percent : {10, 50, 99})
                QTest::addRow("%s at %d %%", name, percent) << signal << percent;
    }
    void signalLeavesNothing() {
        QFETCH(int, signal);
        QFETCH(int, percent);
        const int size = 1441792;
        const QString at = QString::number(qint64(size) * percent / 100);
        FtpScaleProcess scale("127.0.0.1", {"data-decides", "small-window", "pause-at=" + at});
        FTP_SCALE_START(scale);
        QTemporaryDir dir;
        const QString path = dir.filePath("logo.bin");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(Pattern(size, 7)), qint64(size));
        }
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FLASHKIT_SCALE_ADDRESS", QStringLiteral("127.0.0.1:%1").arg(scale.Port()));
        cli.setProcessEnvironment(env);
        cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cli.start(QStringLiteral(FLASHKIT_CLI), {"program", "--quiet", "--ethernet", path});
        QVERIFY(cli.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(scale.Count("paused") > 0, 20000);
        QCOMPARE(cli.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(cli.processId()), signal);
        QVERIFY(cli.waitForFinished(10000));
        if (signal == SIGKILL) {
            QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
            QCOMPARE(cli.exitCode(), 128 + signal);
        }
        // The scale reads on after its pause and finds the connection reset.
        QTRY_VERIFY_WITH_TIMEOUT(scale.Count("aborted") + scale.Count("stored") > 0, 15000);
        QVERIFY(scale.Count("data-reset") > 0);
        QCOMPARE(scale.Stored().size(), 0);
        QVERIFY(!QFile::exists(scale.StoredPath("127.0.0.1", "tx300font_0A0000.bin")));
    }

    // The special mode's batch on ten scales, stopped by a signal while every scale takes its
    // file: no scale keeps one.
    void specialSignalLeavesNothing_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("percent");
        const std::pair<int, const char*> stops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
        for (const auto& [signal, name] : stops)
            for (int percent : {10, 50, 99})
                QTest::addRow("%s at %d %%", name, percent) << signal << percent;
    }
    void specialSignalLeavesNothing() {
        QFETCH(int, signal);
        QFETCH(int, percent);
        const int size = 1441792;
        const QString at = QString::number(qint64(size) * percent / 100);
        FtpScaleProcess scale("127.0.0.241-250",
                              {"data-decides", "small-window", "pause-at=" + at});
        FTP_SCALE_START(scale);
        QTemporaryDir dir;
        const QString path = dir.filePath("font.bin");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(Pattern(size, 8)), qint64(size));
        }
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FLASHKIT_SCALE_ADDRESS", QStringLiteral("127.0.0.1:%1").arg(scale.Port()));
        env.insert("FLASHKIT_BATCH_HOSTS", scale.Hosts().join(','));
        cli.setProcessEnvironment(env);
        cli.setStandardOutputFile(QProcess::nullDevice());
        cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cli.start(QStringLiteral(FLASHKIT_CLI), {"special", "--bitmap", path});
        QVERIFY(cli.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(scale.Count("paused"), 10, 30000);
        QCOMPARE(cli.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(cli.processId()), signal);
        QVERIFY(cli.waitForFinished(10000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 128 + signal);
        QTRY_COMPARE_WITH_TIMEOUT(scale.Count("data-reset"), 10, 15000);
        for (const QString& host : scale.Hosts()) {
            QCOMPARE(scale.Stored(host).size(), 0);
            QVERIFY(!QFile::exists(scale.StoredPath(host, "tx300font_0A0000.bin")));
        }
    }
};

QTEST_GUILESS_MAIN(CliStopE2e)
#include "tst_cli_stop_e2e.moc"
