// FtpLines: the command lines, reply texts and reply rules of the file-transfer dialogue, shared by
// the client of one scale and the special mode's batch.
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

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
};

/// A reply rule: judges every chunk received since the command was sent, as one text.
using Rule = Verdict (*)(const QString& replies);

/// The welcome: "220"; a "120" (busy) is passed over and the reply after it decides.
Verdict Welcome(const QString& replies);
/// USER: "331", a password is wanted.
Verdict UserAccepted(const QString& replies);
/// PASS: "230 ", or a multi-line "230-" reply once its final "230 " line is in.
Verdict LoggedIn(const QString& replies);
/// TYPE and PORT: "200".
Verdict CommandOk(const QString& replies);
/// STOR: "150", or "125" when the data connection is open already (the server connected back
/// right after PORT).
Verdict StoreAccepted(const QString& replies);
/// After the file's end: "226"; "125" lines before it are passed over.
Verdict Transferred(const QString& replies);
/// QUIT: "221".
Verdict LoggedOut(const QString& replies);

/// What the failures both drivers name say, as the session log shows them.
namespace Failure {
inline const QString Lost = QStringLiteral("the connection to the scale was lost");
inline const QString ScaleClosed = QStringLiteral("the scale closed the connection");
inline const QString NoDataPort =
    QStringLiteral("no local port to listen on for the data connection");
inline const QString LostWhileSending =
    QStringLiteral("the data connection was lost while sending");
} // namespace Failure

} // namespace FtpLines
