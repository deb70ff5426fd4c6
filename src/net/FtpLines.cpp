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

bool Replies::Add(QStringView chunk) {
    if (m_tooLong)
        return false;
    const auto overflow = [this] {
        m_tooLong = true;
        m_partial.clear();
        return false;
    };
    // A line may end with CR LF; its CR waits in the partial line until the LF comes.
    constexpr qsizetype kWithCr = kLineLimit + 1;
    qsizetype from = 0;
    for (qsizetype end; (end = chunk.indexOf(QLatin1Char('\n'), from)) >= 0; from = end + 1) {
        const QStringView piece = chunk.mid(from, end - from);
        if (m_partial.size() + piece.size() > kWithCr || ++m_ended > kLineCount)
            return overflow();
        QString line = m_partial;
        line += piece;
        m_partial.clear();
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.size() > kLineLimit)
            return overflow();
        if (!line.isEmpty())
            m_lines << line;
    }
    const QStringView rest = chunk.mid(from);
    if (m_partial.size() + rest.size() > kWithCr)
        return overflow();
    m_partial += rest;
    if (m_partial.size() == kWithCr && !m_partial.endsWith(QLatin1Char('\r')))
        return overflow();
    return true;
}

void Replies::Clear() {
    m_lines.clear();
    m_partial.clear();
    m_ended = 0;
    m_tooLong = false;
}

QStringView Replies::Partial() const {
    QStringView partial(m_partial);
    if (partial.endsWith(QLatin1Char('\r')))
        partial.chop(1);
    return partial;
}

QString Replies::OneLine() const {
    QStringList lines = m_lines;
    if (!Partial().isEmpty())
        lines << Partial().toString();
    return lines.join(QStringLiteral(" / "));
}

namespace {

// A reply's code and the character after it tell what it is. A last line shorter than that which
// has not ended yet is still coming in pieces: "22" and "0 Ready" make one "220".
constexpr qsizetype kCodeAndMark = 4;

// Nothing decisive so far: the wait goes on, unless the replies have passed their bound.
Verdict Undecided(const Replies& replies) {
    return replies.TooLong() ? Verdict::TooLong : Verdict::Wait;
}

// The first reply line that does not start with `skip` decides: `good`, or a refusal.
Verdict Decide(const Replies& replies, QLatin1String good, QLatin1String skip = {}) {
    const qsizetype count = replies.Count();
    qsizetype n = 0;
    while (n < count && !skip.isEmpty() && replies.Line(n).startsWith(skip))
        ++n;
    if (n == count)
        return Undecided(replies);
    if (n + 1 == count && replies.Line(n).size() < kCodeAndMark && !replies.Ended())
        return Undecided(replies);
    return replies.Line(n).startsWith(good) ? Verdict::Ok : Verdict::Refused;
}

} // namespace

Verdict Welcome(const Replies& replies) {
    return Decide(replies, QLatin1String("220"), QLatin1String("120"));
}

Verdict UserAccepted(const Replies& replies) {
    return Decide(replies, QLatin1String("331"));
}

Verdict LoggedIn(const Replies& replies) {
    const Verdict first = Decide(replies, QLatin1String("230"));
    if (first != Verdict::Ok)
        return first;
    if (replies.Line(0).startsWith(QLatin1String("230 ")))
        return Verdict::Ok;
    if (!replies.Line(0).startsWith(QLatin1String("230-")))
        return Verdict::Refused;
    // A multi-line reply ends with its "230 " line, in this chunk or a later one. The lines are
    // bounded, so looking at each again costs little.
    for (qsizetype i = 1; i < replies.Count(); ++i)
        if (replies.Line(i).startsWith(QLatin1String("230 ")))
            return Verdict::Ok;
    return Undecided(replies);
}

Verdict CommandOk(const Replies& replies) {
    return Decide(replies, QLatin1String("200"));
}

Verdict StoreAccepted(const Replies& replies) {
    const Verdict verdict = Decide(replies, QLatin1String("150"));
    if (verdict != Verdict::Refused)
        return verdict;
    return Decide(replies, QLatin1String("125"));
}

Verdict Transferred(const Replies& replies) {
    return Decide(replies, QLatin1String("226"), QLatin1String("125"));
}

Verdict LoggedOut(const Replies& replies) {
    return Decide(replies, QLatin1String("221"));
}

} // namespace FtpLines
