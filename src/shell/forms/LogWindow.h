// LogWindow: the session log window.
#pragma once

#include <QDialog>

class Dialogs;
class SessionLog;
class QPlainTextEdit;

/// Shows the session log as it grows; read-only, fixed-width. "Save As..." writes what it shows
/// to a file of the operator's choice (to attach to a report), Close closes it.
class LogWindow : public QDialog {
    Q_OBJECT
public:
    LogWindow(SessionLog& log, Dialogs& dialogs, QWidget* parent = nullptr);

    /// Writes the log's lines to `path`, replacing the file only once it is complete; the
    /// reason when that failed, or nothing.
    QString SaveTo(const QString& path) const;

private:
    void SaveAs();

    SessionLog& m_log;
    Dialogs& m_dialogs;
    QPlainTextEdit* m_text;
};
