// FtpLines: splitting replies into lines, judging them, the PORT line and the masked password.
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

QString FirstLineBut(const QString& text, QLatin1String skip) {
    for (const QString& line : ReplyLines(text))
        if (!line.startsWith(skip))
            return line;
    return {};
}

QString PortLine(const QString& address, quint16 port) {
    QString numbers = address;
    numbers.replace(QLatin1Char('.'), QLatin1Char(','));
    return QStringLiteral("PORT %1,%2,%3").arg(numbers).arg(port / 256).arg(port % 256);
}

QString Masked(const QString& line) {
    return line.startsWith(QLatin1String("PASS ")) ? QStringLiteral("PASS ********") : line;
}

namespace {

// A reply's code and the character after it tell what it is. A last line shorter than that which
// has not ended yet is still coming in pieces: "22" and "0 Ready" make one "220".
constexpr qsizetype kCodeAndMark = 4;

// The first reply line that does not start with `skip` decides: `good`, or a refusal.
Verdict Decide(const QString& replies, QLatin1String good, QLatin1String skip = {}) {
    const QStringList lines = ReplyLines(replies);
    qsizetype n = 0;
    while (n < lines.size() && !skip.isEmpty() && lines[n].startsWith(skip))
        ++n;
    if (n == lines.size())
        return Verdict::Wait;
    if (n + 1 == lines.size() && lines[n].size() < kCodeAndMark &&
        !replies.endsWith(QLatin1Char('\n')))
        return Verdict::Wait;
    return lines[n].startsWith(good) ? Verdict::Ok : Verdict::Refused;
}

} // namespace

Verdict Welcome(const QString& replies) {
    return Decide(replies, QLatin1String("220"), QLatin1String("120"));
}

Verdict UserAccepted(const QString& replies) {
    return Decide(replies, QLatin1String("331"));
}

Verdict LoggedIn(const QString& replies) {
    const Verdict first = Decide(replies, QLatin1String("230"));
    if (first != Verdict::Ok)
        return first;
    const QStringList lines = ReplyLines(replies);
    if (lines.first().startsWith(QLatin1String("230 ")))
        return Verdict::Ok;
    if (!lines.first().startsWith(QLatin1String("230-")))
        return Verdict::Refused;
    // A multi-line reply ends with its "230 " line, in this chunk or a later one.
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (lines[i].startsWith(QLatin1String("230 ")))
            return Verdict::Ok;
    return Verdict::Wait;
}

Verdict CommandOk(const QString& replies) {
    return Decide(replies, QLatin1String("200"));
}

Verdict StoreAccepted(const QString& replies) {
    const Verdict verdict = Decide(replies, QLatin1String("150"));
    if (verdict != Verdict::Refused)
        return verdict;
    return Decide(replies, QLatin1String("125"));
}

Verdict Transferred(const QString& replies) {
    return Decide(replies, QLatin1String("226"), QLatin1String("125"));
}

Verdict LoggedOut(const QString& replies) {
    return Decide(replies, QLatin1String("221"));
}

} // namespace FtpLines
