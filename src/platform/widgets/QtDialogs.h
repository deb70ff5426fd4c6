// QtDialogs: message boxes and file dialogs on Qt Widgets.
#pragma once

#include "../Dialogs.h"

#include <QStringList>

class QWidget;

class QtDialogs : public Dialogs {
public:
    /// `parent` returns the window the boxes belong to (may be null).
    explicit QtDialogs(std::function<QWidget*()> parent = {}) : m_parent(std::move(parent)) {}

    MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                      MsgButtons buttons) override;
    MsgAnswer MessageWithDetails(const QString& text, const QString& title, MsgIcon icon,
                                 MsgButtons buttons, const QString& details) override;
    std::optional<QString> OpenFile(const FileDialogRequest& request) override;
    std::optional<QString> SaveFile(const FileDialogRequest& request) override;

    /// "hex format (*.hex)|*.hex|..." as Qt name filters.
    static QStringList NameFilters(const QString& filter);

private:
    std::optional<QString> Run(const FileDialogRequest& request, bool save);
    std::function<QWidget*()> m_parent;
};
