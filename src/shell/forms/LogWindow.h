// LogWindow: the session log window.
#pragma once

#include <QDialog>

class SessionLog;
class QPlainTextEdit;

/// Shows the session log as it grows; read-only, fixed-width.
class LogWindow : public QDialog {
    Q_OBJECT
public:
    LogWindow(SessionLog& log, QWidget* parent = nullptr);

private:
    QPlainTextEdit* m_text;
};
