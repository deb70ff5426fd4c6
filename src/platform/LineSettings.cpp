// LineSettings: parsing and printing of the line-settings text.
#include "LineSettings.h"

#include <QStringList>

// Parity is printed as its stored letter and stop bits as stored: baud 38400, 'n', 8, "1" gives
// "38400,n,8,1".
QString LineSettings::ToText() const {
    return QStringLiteral("%1,%2,%3,%4").arg(baud).arg(QChar(parity)).arg(dataBits).arg(stopBits);
}

// Fields are checked in order and the first bad one is named in the error; `shown` quotes the
// input, or reads (empty).
LineSettingsResult ParseLineSettings(const QString& text) {
    const QString shown =
        text.isEmpty() ? QStringLiteral("(empty)") : QStringLiteral("\"%1\"").arg(text);
    const QStringList fields = text.split(QLatin1Char(','));
    // "38400,n,8" splits into 3 fields and fails here; an empty text splits into one empty field.
    if (fields.size() != 4)
        return {std::nullopt,
                QStringLiteral("Line settings %1 are not baud rate, parity, data bits and stop "
                               "bits separated by commas, such as 38400,n,8,1.")
                    .arg(shown)};

    LineSettings s;
    bool ok = false;
    const QString baudText = fields[0].trimmed();
    s.baud = baudText.toInt(&ok);
    if (!ok || s.baud < 50 || s.baud > 4000000)
        return {
            std::nullopt,
            QStringLiteral("Invalid baud rate \"%1\" in line settings %2.").arg(baudText, shown)};

    const QString parityText = fields[1].trimmed().toLower();
    // Lower-casing first lets "N" pass as 'n'; any one of e, o, n, s or m is accepted.
    if (parityText.size() != 1 || !QStringLiteral("eonsm").contains(parityText))
        return {std::nullopt,
                QStringLiteral("Invalid parity \"%1\" in line settings %2: use e, o, n or s.")
                    .arg(fields[1].trimmed(), shown)};
    s.parity = parityText[0].toLatin1();

    const QString dataText = fields[2].trimmed();
    s.dataBits = dataText.toInt(&ok);
    if (!ok || s.dataBits < 5 || s.dataBits > 8)
        return {std::nullopt,
                QStringLiteral("Invalid data bits \"%1\" in line settings %2: use 5 to 8.")
                    .arg(dataText, shown)};

    const QString stopText = fields[3].trimmed();
    // Stop bits are compared as trimmed text, so "1.50" or "01" is refused.
    if (stopText != QLatin1String("1") && stopText != QLatin1String("2") &&
        stopText != QLatin1String("1.5"))
        return {std::nullopt,
                QStringLiteral("Invalid stop bits \"%1\" in line settings %2: use 1, 1.5 or 2.")
                    .arg(stopText, shown)};
    s.stopBits = stopText;
    return {s, {}};
}
