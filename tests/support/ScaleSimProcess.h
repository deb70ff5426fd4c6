// ScaleSimProcess: the simulated scale (flashkit-scale-sim) as a process for end-to-end tests: its
// terminal path, its flash image, and a clean stop.
#pragma once

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

/// One running simulated scale; options are the simulator's own (--nak 2:3, --silent, --baud ...).
/// Its flash image is saved to FlashPath() after every operation that ends and at Stop().
class ScaleSimProcess {
public:
    explicit ScaleSimProcess(QStringList options = {}, QByteArray flashIn = {})
        : m_options(std::move(options)), m_flashIn(std::move(flashIn)) {}
    ~ScaleSimProcess() { Stop(); }
    ScaleSimProcess(const ScaleSimProcess&) = delete;
    ScaleSimProcess& operator=(const ScaleSimProcess&) = delete;

    /// Starts the simulator and waits for the terminal path; an error text, empty on success.
    QString Start(int boundMs = 10000) {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        QStringList args = m_options;
        args << QStringLiteral("--flash-out") << FlashPath();
        if (!m_flashIn.isEmpty()) {
            QFile file(m_dir.filePath(QStringLiteral("flash-in.bin")));
            if (!file.open(QIODevice::WriteOnly) || file.write(m_flashIn) != m_flashIn.size())
                return QStringLiteral("cannot write the flash image to load");
            args << QStringLiteral("--flash-in") << file.fileName();
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(FLASHKIT_SCALE_SIM), args);
        if (!m_process.waitForStarted(boundMs))
            return m_process.errorString();
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(boundMs))
                return QStringLiteral("the simulated scale printed no terminal path");
        m_path = QString::fromLocal8Bit(m_process.readLine().trimmed());
        return {};
    }

    /// The terminal to open as the scale's serial line.
    QString TerminalPath() const { return m_path; }
    QString FlashPath() const { return m_dir.filePath(QStringLiteral("flash.bin")); }

    /// The flash image as last saved (2 MiB once the simulator has started).
    QByteArray SavedFlash() const {
        QFile file(FlashPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    /// Ends the simulator (it saves its flash image as it goes); true when it ended cleanly.
    bool Stop(int boundMs = 10000) {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit;
        m_process.terminate();
        if (!m_process.waitForFinished(boundMs)) {
            m_process.kill();
            m_process.waitForFinished(boundMs);
            return false;
        }
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QStringList m_options;
    QByteArray m_flashIn;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_path;
};
