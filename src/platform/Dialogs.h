// Dialogs: message boxes and file dialogs, as the operations ask for them.
#pragma once

#include <QString>

#include <optional>

enum class MsgIcon { None, Exclamation, Question, Information, Critical };
enum class MsgButtons { Ok, OkCancel, AbortRetryIgnore };
enum class MsgAnswer { Ok, Cancel, Abort, Retry, Ignore };

/// What a file dialog is asked to show. `filter` is the program's own form:
/// "hex format (*.hex)|*.hex|bitmap format (*.bin)|*.bin", description and pattern in pairs.
struct FileDialogRequest {
    QString title;
    QString filter;
    int filterIndex = 0;
    QString initialName;
    QString initialDir;
    bool fileMustExist = false;
    bool overwritePrompt = false;
    bool hideReadOnly = true;
};

/// Modal message boxes and file dialogs; abstract so tests can script the answers and keep a
/// record of every box shown.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                              MsgButtons buttons) = 0;
    /// A box that also carries a detailed text (why it came, what to try next) the operator can
    /// open; the box's own text stays as it is. Dialogs that cannot show details show the box.
    virtual MsgAnswer MessageWithDetails(const QString& text, const QString& title, MsgIcon icon,
                                         MsgButtons buttons, const QString& details) {
        (void)details;
        return Message(text, title, icon, buttons);
    }
    /// The chosen path, or nothing when the operator cancelled.
    virtual std::optional<QString> OpenFile(const FileDialogRequest& request) = 0;
    virtual std::optional<QString> SaveFile(const FileDialogRequest& request) = 0;
};

QString AnswerText(MsgAnswer answer);
