// NetworkCommand: flashkit-cli's Ethernet path: program one scale through its file-transfer server.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>

class Console;
class StopSignals;

struct NetworkOptions {
    QCommandLineOption ethernet{QStringLiteral("ethernet"),
                                QStringLiteral("Program over Ethernet: store FILE on the scale's "
                                               "file-transfer server.")};
    QCommandLineOption standard{QStringLiteral("standard"),
                                QStringLiteral("With --ethernet: send an S-record file as it "
                                               "stands.")};
    QCommandLineOption fast{QStringLiteral("fast"),
                            QStringLiteral("With --ethernet: decode an S-record file into its "
                                           "flash image first (the default).")};
};

/// Adds the Ethernet options to `parser`.
void AddNetworkOptions(QCommandLineParser& parser, const NetworkOptions& options);

/// `program --ethernet FILE`: loads FILE as the window does under ETHERNET, then logs into the
/// scale, stores it and logs out. Exit status 0 only when the scale answered the logout with
/// "221" (exit statuses of ExitStatus.h). Without `deviceStartGiven`: the file's header or the
/// usual address. SIGINT/SIGTERM reset the data connection and close the command connection, as
/// the Cancel button does.
int RunNetworkProgram(const QCommandLineParser& parser, const NetworkOptions& options,
                      const QString& file, bool deviceStartGiven, const QString& deviceStart,
                      Console& console, StopSignals& stopSignals);
