// FtpLines: splitting replies into lines, judging refusals, the PORT line and the masked password.
#include "FtpLines.h"

namespace FtpLines {

QStringList ReplyLines(const QString& text) {
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

QString OneLine(const QString& text) {
    return ReplyLines(text).join(QStringLiteral(" / "));
}

bool IsRefusal(const QString& reply) {
    return reply.startsWith(QLatin1Char('4')) || reply.startsWith(QLatin1Char('5'));
}

QString PortLine(const QString& address, quint16 port) {
    QString numbers = address;
    numbers.replace(QLatin1Char('.'), QLatin1Char(','));
    return QStringLiteral("PORT %1,%2,%3").arg(numbers).arg(port / 256).arg(port % 256);
}

QString Masked(const QString& line) {
    return line.startsWith(QLatin1String("PASS ")) ? QStringLiteral("PASS ********") : line;
}

} // namespace FtpLines
