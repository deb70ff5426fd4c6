// SessionLog: a time-stamped record of what the operator was shown and answered.
#pragma once

#include <QFile>
#include <QObject>
#include <QStringList>

class Clock;

/// Every status-line text, message box and connection-line change, with its time, in memory (for
/// the log window and tests) and in a file (for the technician afterwards).
class SessionLog : public QObject {
    Q_OBJECT
public:
    /// `filePath` empty: memory only.
    SessionLog(const Clock& clock, const QString& filePath);

    void Write(const QString& kind, const QString& text);
    const QStringList& Lines() const { return m_lines; }
    QString FilePath() const { return m_file.fileName(); }

    /// $XDG_STATE_HOME/flashkit/session.log, or ~/.local/state/flashkit/session.log.
    static QString DefaultFilePath();

signals:
    void LineAdded(const QString& line);

private:
    const Clock& m_clock;
    QFile m_file;
    QStringList m_lines;
};
