// QtDialogs: QMessageBox and QFileDialog with the program's captions and answers.
#include "QtDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTextEdit>

MsgAnswer QtDialogs::Message(const QString& text, const QString& title, MsgIcon icon,
                             MsgButtons buttons) {
    return MessageWithDetails(text, title, icon, buttons, {});
}

MsgAnswer QtDialogs::MessageWithDetails(const QString& text, const QString& title, MsgIcon icon,
                                        MsgButtons buttons, const QString& details) {
    QMessageBox box(m_parent ? m_parent() : nullptr);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setWindowTitle(title);
    box.setText(text);
    // The box's text stays the short one the operator knows; "Show Details..." opens the cause.
    if (!details.isEmpty()) {
        box.setDetailedText(details);
        // Wide enough for a cause to read as sentences, not as a column of words.
        if (auto* edit = box.findChild<QTextEdit*>())
            edit->setMinimumWidth(440);
    }
    switch (icon) {
    case MsgIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MsgIcon::Exclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case MsgIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MsgIcon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    switch (buttons) {
    case MsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgButtons::AbortRetryIgnore:
        box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok:
        return MsgAnswer::Ok;
    case QMessageBox::Abort:
        return MsgAnswer::Abort;
    case QMessageBox::Retry:
        return MsgAnswer::Retry;
    case QMessageBox::Ignore:
        return MsgAnswer::Ignore;
    default:
        break;
    }
    // Closing the box by its frame answers as its safest button would.
    return buttons == MsgButtons::Ok         ? MsgAnswer::Ok
           : buttons == MsgButtons::OkCancel ? MsgAnswer::Cancel
                                             : MsgAnswer::Abort;
}

QStringList QtDialogs::NameFilters(const QString& filter) {
    QStringList out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        out << QStringLiteral("%1 (%2)").arg(parts[i].section(QLatin1Char('('), 0, 0).trimmed(),
                                             patterns.join(QLatin1Char(' ')));
    }
    return out;
}

std::optional<QString> QtDialogs::Run(const FileDialogRequest& request, bool save) {
    QFileDialog dialog(m_parent ? m_parent() : nullptr, request.title);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(
        save ? QFileDialog::AnyFile
             : (request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    dialog.setOption(QFileDialog::ReadOnly, false);
    // Qt's own dialog on every desktop: its name filters ignore case, so "TX300.HEX" and
    // "logo.Bin" copied from other systems are listed too.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    const QStringList filters = NameFilters(request.filter);
    dialog.setNameFilters(filters);
    if (request.filterIndex >= 0 && request.filterIndex < filters.size())
        dialog.selectNameFilter(filters[request.filterIndex]);
    dialog.setDirectory(request.initialDir.isEmpty() ? QDir::currentPath() : request.initialDir);
    // A wildcard as initial name ("*.hex") only selects the filter; a real name is proposed.
    if (!request.initialName.contains(QLatin1Char('*')))
        dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> QtDialogs::OpenFile(const FileDialogRequest& request) {
    return Run(request, false);
}

std::optional<QString> QtDialogs::SaveFile(const FileDialogRequest& request) {
    return Run(request, true);
}
