// SpecialCommand: flashkit-cli's special mode: the ten-scale batch without a window.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>

class Console;

struct SpecialOptions {
    QCommandLineOption main{QStringLiteral("main"),
                            QStringLiteral("special: the main program to send (S-record)."),
                            QStringLiteral("F.hex")};
    QCommandLineOption setting{QStringLiteral("const"),
                               QStringLiteral("special: the setting file to send."),
                               QStringLiteral("F.txb")};
    QCommandLineOption bitmap{QStringLiteral("bitmap"),
                              QStringLiteral("special: the bitmap file to send."),
                              QStringLiteral("F.bin")};
    QCommandLineOption rounds{QStringLiteral("rounds"),
                              QStringLiteral("special: stop after N rounds of every scale "
                                             "(default: until SIGINT or SIGTERM); serial "
                                             "batch: do the job N times on every port, with "
                                             "--pause between (default 1)."),
                              QStringLiteral("N")};
};

/// Adds the special mode's options to `parser`.
void AddSpecialOptions(QCommandLineParser& parser, const SpecialOptions& options);

/// `special`: loads the chosen files as the special mode window does and runs the batch on the
/// ten scales, printing one line per slot event on standard output. Ends after the given number
/// of rounds (a failed slot's round is its last) or on SIGINT/SIGTERM, closing every connection.
/// Exit status 0 only when every slot's last round succeeded (then a last line "batch-seconds: S",
/// Start to the last logout); 128 + the signal when stopped by one.
int RunSpecial(const QCommandLineParser& parser, const SpecialOptions& options, Console& console);
