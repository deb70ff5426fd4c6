// FtpScaleProcess: the simulated FTP scale (tools/scale-sim/flashkit-ftp-scale) as a process for
// end-to-end tests: its hosts and port, its event log, the files it stored, and a clean stop.
#pragma once

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

/// Starts `sim` inside a test function: skips the test when the machine lacks /usr/bin/python3 or
/// pyftpdlib, fails it when the simulator does not come up.
#define FTP_SCALE_START(sim)                                                                       \
    do {                                                                                           \
        if (!(sim).Start()) {                                                                      \
            if (!(sim).SkipReason().isEmpty())                                                     \
                QSKIP(qPrintable((sim).SkipReason()));                                             \
            QFAIL(qPrintable((sim).Error()));                                                      \
        }                                                                                          \
    } while (false)

/// One running simulated FTP scale (or ten, one per address, all on one port). Hosts take the
/// simulator's --host text ("127.0.0.1", "127.0.0.241-250"); faults its --fault values
/// ("no-226", "127.0.0.245:welcome-421", "data-close-early=1000").
class FtpScaleProcess {
public:
    struct StoredFile {
        QString name; // the remote name as the client sent it
        qint64 size = 0;
        QString sha256; // lower-case hex
    };

    explicit FtpScaleProcess(QString hosts = QStringLiteral("127.0.0.1"), QStringList faults = {},
                             QString root = {})
        : m_hostText(std::move(hosts)), m_faults(std::move(faults)), m_root(std::move(root)) {
        if (m_root.isEmpty())
            m_root = m_dir.filePath(QStringLiteral("root"));
    }
    ~FtpScaleProcess() { Stop(); }
    FtpScaleProcess(const FtpScaleProcess&) = delete;
    FtpScaleProcess& operator=(const FtpScaleProcess&) = delete;

    /// Starts the simulator and waits in the event loop for a ready line per host. False with
    /// SkipReason() set when the machine lacks what it needs, with Error() set otherwise.
    bool Start(int boundMs = 20000) {
        static const QString python = QStringLiteral("/usr/bin/python3");
        if (!QFileInfo(python).isExecutable()) {
            m_skip = QStringLiteral("no /usr/bin/python3 (Debian package python3)");
            return false;
        }
        if (!m_dir.isValid())
            return Fail(QStringLiteral("no temporary folder"));
        const QStringList expected = ExpandHosts(m_hostText);
        if (expected.isEmpty())
            return Fail(QStringLiteral("no hosts in ") + m_hostText);

        QStringList args{QStringLiteral(FLASHKIT_FTP_SCALE),
                         QStringLiteral("--root"),
                         m_root,
                         QStringLiteral("--host"),
                         m_hostText,
                         QStringLiteral("--log"),
                         LogPath()};
        for (const QString& fault : m_faults)
            args << QStringLiteral("--fault") << fault;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);

        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&m_process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        m_process.start(python, args);
        bound.start(boundMs);
        for (;;) {
            while (m_process.canReadLine()) {
                const QStringList words =
                    QString::fromLocal8Bit(m_process.readLine().trimmed()).split(u' ');
                if (words.size() != 3 || words[0] != QStringLiteral("ready"))
                    return Fail(QStringLiteral("unexpected output: ") + words.join(u' '));
                m_hosts << words[1];
                m_port = words[2].toUShort();
            }
            if (m_hosts == expected)
                break;
            if (m_process.state() == QProcess::NotRunning) {
                if (m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 3)
                    m_skip = QStringLiteral("pyftpdlib is missing (Debian package "
                                            "python3-pyftpdlib)");
                return Fail(QStringLiteral("the simulated FTP scale ended: ") +
                            m_process.errorString());
            }
            if (!bound.isActive())
                return Fail(QStringLiteral("the simulated FTP scale did not get ready"));
            loop.exec();
        }
        return true;
    }

    quint16 Port() const { return m_port; }
    QStringList Hosts() const { return m_hosts; }
    QString Root() const { return m_root; }
    QString LogPath() const { return m_dir.filePath(QStringLiteral("events.jsonl")); }
    QString Error() const { return m_error; }
    QString SkipReason() const { return m_skip; }

    /// Ends the simulator with SIGTERM; true when it ended cleanly (status 0).
    bool Stop(int boundMs = 10000) {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
        m_process.terminate();
        if (!m_process.waitForFinished(boundMs)) {
            m_process.kill();
            m_process.waitForFinished(boundMs);
            return false;
        }
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    /// Every event logged so far, in order ("connect", "command", "reply", "data-connect",
    /// "stored", "aborted", "disconnect"; each with its "host").
    QList<QJsonObject> Events() const {
        QList<QJsonObject> events;
        QFile log(LogPath());
        if (!log.open(QIODevice::ReadOnly))
            return events;
        while (!log.atEnd()) {
            const QByteArray line = log.readLine().trimmed();
            if (!line.isEmpty())
                events << QJsonDocument::fromJson(line).object();
        }
        return events;
    }

    /// The events of one kind ("paused", "data-reset", "third-host-closed", ...) so far, in order.
    QList<QJsonObject> EventsNamed(const QString& name) const {
        QList<QJsonObject> named;
        for (const QJsonObject& event : Events())
            if (event.value(QStringLiteral("event")).toString() == name)
                named << event;
        return named;
    }
    /// How many events of that kind were logged so far.
    int Count(const QString& name) const { return int(EventsNamed(name).size()); }

    /// The command lines the host received, as received (without CR LF).
    QStringList Commands(const QString& host = QStringLiteral("127.0.0.1")) const {
        QStringList lines;
        for (const QJsonObject& event : Events())
            if (IsFor(event, host, "command"))
                lines << event.value(QStringLiteral("line")).toString();
        return lines;
    }

    /// The replies the host sent, line by line.
    QStringList Replies(const QString& host = QStringLiteral("127.0.0.1")) const {
        QStringList lines;
        for (const QJsonObject& event : Events())
            if (IsFor(event, host, "reply"))
                lines << event.value(QStringLiteral("line")).toString();
        return lines;
    }

    /// The files the host stored completely, in order.
    QList<StoredFile> Stored(const QString& host = QStringLiteral("127.0.0.1")) const {
        QList<StoredFile> files;
        for (const QJsonObject& event : Events())
            if (IsFor(event, host, "stored"))
                files << StoredFile{event.value(QStringLiteral("name")).toString(),
                                    event.value(QStringLiteral("size")).toInteger(),
                                    event.value(QStringLiteral("sha256")).toString()};
        return files;
    }

    /// Where the host keeps the file stored under a remote name.
    QString StoredPath(const QString& host, const QString& name) const {
        const QString folder = m_hosts.size() > 1 ? QDir(m_root).filePath(host) : m_root;
        return QDir(folder).filePath(name);
    }

    /// The bytes of that file as the host keeps them; empty when there is none.
    QByteArray StoredBytes(const QString& host, const QString& name) const {
        QFile file(StoredPath(host, name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    /// "127.0.0.241-250,127.0.0.1" -> the addresses it stands for, in order.
    static QStringList ExpandHosts(const QString& text) {
        QStringList hosts;
        for (const QString& item : text.split(u',', Qt::SkipEmptyParts)) {
            const qsizetype dot = item.lastIndexOf(u'.');
            const QString last = item.mid(dot + 1);
            if (!last.contains(u'-')) {
                hosts << item.trimmed();
                continue;
            }
            const int low = last.section(u'-', 0, 0).toInt();
            const int high = last.section(u'-', 1, 1).toInt();
            for (int n = low; n <= high; ++n)
                hosts << item.left(dot + 1) + QString::number(n);
        }
        return hosts;
    }

private:
    static bool IsFor(const QJsonObject& event, const QString& host, const char* kind) {
        return event.value(QStringLiteral("host")).toString() == host &&
               event.value(QStringLiteral("event")).toString() == QLatin1String(kind);
    }

    bool Fail(const QString& error) {
        m_error = error;
        return false;
    }

    QString m_hostText;
    QStringList m_faults;
    QTemporaryDir m_dir;
    QString m_root;
    QProcess m_process;
    QStringList m_hosts;
    quint16 m_port = 0;
    QString m_error;
    QString m_skip;
};
