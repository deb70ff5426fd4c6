// LoggingDialogs: puts every message box and its answer into the session log.
#pragma once

#include "Dialogs.h"

class SessionLog;

/// Wraps the dialogs in use so that no message box escapes the session log.
class LoggingDialogs : public Dialogs {
public:
    LoggingDialogs(Dialogs& inner, SessionLog& log) : m_inner(inner), m_log(log) {}

    MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                      MsgButtons buttons) override;
    MsgAnswer MessageWithDetails(const QString& text, const QString& title, MsgIcon icon,
                                 MsgButtons buttons, const QString& details) override;
    std::optional<QString> OpenFile(const FileDialogRequest& request) override;
    std::optional<QString> SaveFile(const FileDialogRequest& request) override;

private:
    Dialogs& m_inner;
    SessionLog& m_log;
};
