// SessionLog: a time-stamped record of what the operator was shown and answered.
#pragma once

#include <QFile>
#include <QObject>
#include <QStringList>

class Clock;

/// Every status-line text, message box and connection-line change, with its time, in memory (for
/// the log window and tests) and in a file (for the technician afterwards). Both are bounded, so
/// a production line can run for weeks: memory keeps the last kKeptLines lines, and the file is
/// renamed to FILE.1 (the one before it dropped) when the next line would take it past its size.
/// Several programs may append to the same file; each line lands whole in one of the two files.
class SessionLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeptLines = 20000;
    static constexpr qint64 kRotateBytes = 8 * 1024 * 1024;

    /// `filePath` empty: memory only. `rotateBytes`: the file's size past which it is rotated.
    SessionLog(const Clock& clock, const QString& filePath, qint64 rotateBytes = kRotateBytes);
    ~SessionLog() override;

    void Write(const QString& kind, const QString& text);
    /// The last kKeptLines lines, oldest first.
    const QStringList& Lines() const { return m_lines; }
    QString FilePath() const { return m_path; }

    /// $XDG_STATE_HOME/flashkit/session.log, or ~/.local/state/flashkit/session.log.
    static QString DefaultFilePath();

signals:
    void LineAdded(const QString& line);

private:
    void Append(const QByteArray& bytes);
    bool Open();
    /// Whether the open file is still the one at the path (another writer may have rotated it).
    bool StillAtPath() const;

    const Clock& m_clock;
    QString m_path;
    qint64 m_rotateBytes;
    QFile m_file;
    int m_folder = -1; ///< the log's folder, locked while a line is appended
    QStringList m_lines;
};
