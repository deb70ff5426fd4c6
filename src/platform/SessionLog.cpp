// SessionLog: writes time-stamped lines to memory and to the session file.
#include "SessionLog.h"

#include "Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

SessionLog::SessionLog(const Clock& clock, const QString& filePath) : m_clock(clock) {
    if (filePath.isEmpty())
        return;
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    m_file.setFileName(filePath);
    // A log that cannot be written must not stop the program; the window still shows it.
    (void)m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void SessionLog::Write(const QString& kind, const QString& text) {
    const QString line =
        QStringLiteral("%1 %2: %3")
            .arg(m_clock.Now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), kind, text);
    m_lines.append(line);
    if (m_file.isOpen()) {
        m_file.write(line.toUtf8() + '\n');
        m_file.flush();
    }
    emit LineAdded(line);
}

QString SessionLog::DefaultFilePath() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/flashkit/session.log");
}
