// LogWindow: the session log window, its Save As and Close.
#include "LogWindow.h"

#include "core/Texts.h"
#include "platform/Dialogs.h"
#include "platform/SessionLog.h"

#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

// Starts with the lines the log holds now, then appends every line the log adds while the window
// is open.
LogWindow::LogWindow(SessionLog& log, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_log(log), m_dialogs(dialogs) {
    setObjectName(QStringLiteral("frmLog"));
    setWindowTitle(QStringLiteral("Session Log - ") + log.FilePath());
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("txtLog"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The special mode can run for weeks: the window keeps what the log keeps in memory.
    m_text->setMaximumBlockCount(SessionLog::kKeptLines);
    // Filled before the LineAdded connection below, so a line already in the log is never shown
    // twice.
    m_text->setPlainText(log.Lines().join(QLatin1Char('\n')));
    auto* saveAs = new QPushButton(QStringLiteral("Save As…"), this);
    saveAs->setObjectName(QStringLiteral("cmdSaveAs"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("cmdClose"));
    connect(saveAs, &QPushButton::clicked, this, [this] { SaveAs(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(saveAs);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addLayout(buttons);
    setMinimumSize(560, 260);
    resize(760, 420);
    connect(&log, &SessionLog::LineAdded, m_text, &QPlainTextEdit::appendPlainText);
}

// QSaveFile writes to a temporary file, and commit replaces the target only when all lines went
// out. It writes the log's own lines, not the text box, and returns the error text from open or
// commit, or an empty string on success.
QString LogWindow::SaveTo(const QString& path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return file.errorString();
    for (const QString& line : m_log.Lines())
        file.write(line.toUtf8() + '\n');
    if (!file.commit())
        return file.errorString();
    return {};
}

void LogWindow::SaveAs() {
    FileDialogRequest request;
    request.title = QStringLiteral("Save Session Log");
    request.filter = QStringLiteral("log file (*.log)|*.log|text file (*.txt)|*.txt");
    request.initialName = QStringLiteral("flashkit-session.log");
    request.initialDir = QDir::homePath();
    request.overwritePrompt = true;
    const std::optional<QString> path = m_dialogs.SaveFile(request);
    // A cancelled dialog or an empty path writes nothing.
    if (!path || path->isEmpty())
        return;
    // A failed write leaves any existing file untouched and only reports the path and the reason.
    if (const QString error = SaveTo(*path); !error.isEmpty())
        m_dialogs.Message(QStringLiteral("Cannot write %1: %2").arg(*path, error), kAppTitle,
                          MsgIcon::Exclamation, MsgButtons::Ok);
}
