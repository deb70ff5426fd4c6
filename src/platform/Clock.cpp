// Clock: the "hh:nn:ss" format shared by the clock line and the progress displays.
#include "Clock.h"

QString FormatHms(qint64 seconds) {
    if (seconds < 0)
        seconds = 0;
    seconds %= 24 * 3600;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
