// LogWindow: the session log window.
#include "LogWindow.h"

#include "platform/SessionLog.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

LogWindow::LogWindow(SessionLog& log, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmLog"));
    setWindowTitle(QStringLiteral("Session Log - ") + log.FilePath());
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("txtLog"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setPlainText(log.Lines().join(QLatin1Char('\n')));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    setMinimumSize(560, 260);
    resize(760, 420);
    connect(&log, &SessionLog::LineAdded, m_text, &QPlainTextEdit::appendPlainText);
}
