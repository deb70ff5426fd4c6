// FtpLines: the command lines, reply texts and reply rules of the file-transfer dialogue, shared by
// the client of one scale and the special mode's batch.
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace FtpLines {

/// The reply lines of `text` (several replies may come in one chunk), without their line ends.
QStringList ReplyLines(const QString& text);

/// A reply text as one line for the session log.
QString OneLine(const QString& text);

/// A negative reply (4xx, 5xx): the server refuses what it was asked.
bool IsRefusal(const QString& reply);

/// The first line of `text` that does not start with `skip` (a preliminary reply), or empty when
/// every line so far is one.
QString FirstLineBut(const QString& text, QLatin1String skip);

/// "PORT h1,h2,h3,h4,p1,p2" for the dotted `address` and `port`.
QString PortLine(const QString& address, quint16 port);

/// A command line as the transcript shows it: the password masked.
QString Masked(const QString& line);

/// What the replies received since a command was sent say about it.
enum class Verdict {
    Wait,    ///< nothing decisive yet: a preliminary reply, or a line still coming in pieces
    Ok,      ///< the reply the dialogue goes on with
    Refused, ///< any other reply: the step fails with it
    TooLong, ///< the replies passed a bound before they decided: the step fails with TooLong
};

/// The replies received since a command was sent, collected chunk by chunk: the lines ended so
/// far and the one still coming. Each chunk is split once as it arrives, so a long wait does not
/// grow the cost of every later chunk, and the collection stops at a bound a real reply never
/// comes near, so that a broken or hostile server cannot grow it without end.
class Replies {
public:
    static constexpr qsizetype kLineLimit = 4096; ///< characters in one line, its end left out
    static constexpr qsizetype kLineCount = 100;  ///< lines collected for one command

    Replies() = default;
    /// The replies in `text`, as if it had come in one chunk (for the reply rules' callers).
    Replies(const QString& text) { Add(text); } // implicit: a reply text stands for its replies

    /// Adds a chunk; false once a bound is passed, from when on chunks are ignored.
    bool Add(QStringView chunk);
    void Clear();

    /// Past a bound: a line too long, or too many lines for one command.
    bool TooLong() const { return m_tooLong; }
    /// The non-empty lines so far, the one still coming last; no line ends.
    qsizetype Count() const { return m_lines.size() + (Partial().isEmpty() ? 0 : 1); }
    QStringView Line(qsizetype i) const {
        return i < m_lines.size() ? QStringView(m_lines[i]) : Partial();
    }
    /// Whether the last line has its line end.
    bool Ended() const { return m_partial.isEmpty(); }
    /// All lines as one line for the session log.
    QString OneLine() const;

private:
    QStringView Partial() const;

    QStringList m_lines;
    QString m_partial;
    qsizetype m_ended = 0; ///< lines ended so far, the empty ones included
    bool m_tooLong = false;
};

/// A reply rule: judges every chunk received since the command was sent, as one text.
using Rule = Verdict (*)(const Replies& replies);

/// The welcome: "220"; a "120" (busy) is passed over and the reply after it decides.
Verdict Welcome(const Replies& replies);
/// USER: "331", a password is wanted.
Verdict UserAccepted(const Replies& replies);
/// PASS: "230 ", or a multi-line "230-" reply once its final "230 " line is in.
Verdict LoggedIn(const Replies& replies);
/// TYPE and PORT: "200".
Verdict CommandOk(const Replies& replies);
/// STOR: "150", or "125" when the data connection is open already (the server connected back
/// right after PORT).
Verdict StoreAccepted(const Replies& replies);
/// After the file's end: "226"; "125" lines before it are passed over.
Verdict Transferred(const Replies& replies);
/// QUIT: "221".
Verdict LoggedOut(const Replies& replies);

/// What the failures both drivers name say, as the session log shows them.
namespace Failure {
inline const QString Lost = QStringLiteral("the connection to the scale was lost");
inline const QString ScaleClosed = QStringLiteral("the scale closed the connection");
inline const QString NoDataPort =
    QStringLiteral("no local port to listen on for the data connection");
inline const QString LostWhileSending =
    QStringLiteral("the data connection was lost while sending");
inline const QString TooLong = QStringLiteral("the scale's reply is too long");
} // namespace Failure

} // namespace FtpLines
