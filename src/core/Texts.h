// Texts: the title, captions and text forms that every part of the program shows alike.
#pragma once

#include "AppState.h"

#include <QString>

inline const QString kAppTitle = QStringLiteral("Flashkit");

/// What every status-line message starts with; alone, it is the idle status line.
inline const QString kStatusPrefix = QStringLiteral("Status: ");

inline QString ModelSuffix(Model model) {
    switch (model) {
    case Model::TX300:
        return QStringLiteral(" - TX300");
    case Model::KD20:
        return QStringLiteral(" - KD20");
    case Model::KD30:
        break;
    }
    return QStringLiteral(" - KD30");
}

/// "Flashkit" followed by the model suffix: the main window's caption with no file loaded.
inline QString ModelCaption(Model model) {
    return kAppTitle + ModelSuffix(model);
}

/// The number-to-text form of a non-negative number: one leading blank (" 2").
inline QString NumberText(qint64 n) {
    return (n < 0 ? QString() : QStringLiteral(" ")) + QString::number(n);
}
