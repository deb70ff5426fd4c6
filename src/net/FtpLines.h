// FtpLines: the command lines and reply texts of the file-transfer dialogue, shared by the client
// of one scale and the special mode's batch.
#pragma once

#include <QString>
#include <QStringList>

namespace FtpLines {

/// The reply lines of `text` (several replies may come in one chunk), without their line ends.
QStringList ReplyLines(const QString& text);

/// A reply text as one line for the session log.
QString OneLine(const QString& text);

/// A negative reply (4xx, 5xx): the server refuses what it was asked.
bool IsRefusal(const QString& reply);

/// "PORT h1,h2,h3,h4,p1,p2" for the dotted `address` and `port`.
QString PortLine(const QString& address, quint16 port);

/// A command line as the transcript shows it: the password masked.
QString Masked(const QString& line);

} // namespace FtpLines
