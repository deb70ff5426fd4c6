// Dialogs: answer names and the logging wrapper.
#include "Dialogs.h"
#include "LoggingDialogs.h"
#include "SessionLog.h"

// Names an answer for the session log; a value outside the enum gives an empty string.
QString AnswerText(MsgAnswer answer) {
    switch (answer) {
    case MsgAnswer::Ok:
        return QStringLiteral("OK");
    case MsgAnswer::Cancel:
        return QStringLiteral("Cancel");
    case MsgAnswer::Abort:
        return QStringLiteral("Abort");
    case MsgAnswer::Retry:
        return QStringLiteral("Retry");
    case MsgAnswer::Ignore:
        return QStringLiteral("Ignore");
    }
    return {};
}

// The message is logged before the box is shown and the answer after it, so a box never answered
// still leaves its text in the log.
MsgAnswer LoggingDialogs::Message(const QString& text, const QString& title, MsgIcon icon,
                                  MsgButtons buttons) {
    m_log.Write(QStringLiteral("message"), QStringLiteral("[%1] %2").arg(title, text));
    const MsgAnswer answer = m_inner.Message(text, title, icon, buttons);
    m_log.Write(QStringLiteral("answer"), AnswerText(answer));
    return answer;
}

MsgAnswer LoggingDialogs::MessageWithDetails(const QString& text, const QString& title,
                                             MsgIcon icon, MsgButtons buttons,
                                             const QString& details) {
    m_log.Write(QStringLiteral("message"), QStringLiteral("[%1] %2").arg(title, text));
    // The cause on a line of its own, so that the box's line reads as it always did.
    if (!details.isEmpty())
        m_log.Write(QStringLiteral("cause"),
                    QString(details).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    const MsgAnswer answer = m_inner.MessageWithDetails(text, title, icon, buttons, details);
    m_log.Write(QStringLiteral("answer"), AnswerText(answer));
    return answer;
}

// Logs the chosen path, or "(cancelled)" when none was chosen, after the dialog returns; the
// result passes through unchanged.
std::optional<QString> LoggingDialogs::OpenFile(const FileDialogRequest& request) {
    const auto path = m_inner.OpenFile(request);
    m_log.Write(QStringLiteral("open-file"), path ? *path : QStringLiteral("(cancelled)"));
    return path;
}

// Same logging as OpenFile, under its own tag.
std::optional<QString> LoggingDialogs::SaveFile(const FileDialogRequest& request) {
    const auto path = m_inner.SaveFile(request);
    m_log.Write(QStringLiteral("save-file"), path ? *path : QStringLiteral("(cancelled)"));
    return path;
}
