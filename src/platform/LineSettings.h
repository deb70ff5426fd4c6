// LineSettings: the "38400,n,8,1" text of baud rate, parity, data bits and stop bits.
#pragma once

#include <QString>

#include <optional>

struct LineSettings {
    int baud = 38400;
    char parity = 'n'; ///< e, o, n, s or m, lower case
    int dataBits = 8;
    QString stopBits = "1"; ///< "1", "2" or "1.5"

    /// The form the port reports: "38400,n,8,1".
    QString ToText() const;
};

struct LineSettingsResult {
    std::optional<LineSettings> settings;
    QString error; ///< set when `settings` is empty; names the field that is wrong
};

/// Parses and checks a line-settings text; the parity letter may be in either case.
LineSettingsResult ParseLineSettings(const QString& text);
