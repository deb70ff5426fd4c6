// SerialBatchCommand: flashkit-cli's serial batch: one program or read on many ports at once.
#pragma once

#include "SerialCommand.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

class Console;
class StopSignals;

struct SerialBatchOptions {
    QCommandLineOption portsFrom{QStringLiteral("ports-from"),
                                 QStringLiteral("Serial devices, one path a line (with --port "
                                                "as often as needed: a serial batch)."),
                                 QStringLiteral("FILE")};
    // --rounds N is the special mode's option: the batch reads the same one.
    QCommandLineOption untilStopped{QStringLiteral("until-stopped"),
                                    QStringLiteral("Serial batch: do the job again and again "
                                                   "until SIGINT or SIGTERM.")};
    QCommandLineOption pause{QStringLiteral("pause"),
                             QStringLiteral("Serial batch: seconds between two rounds on a port, "
                                            "and between two looks for a scale that does not "
                                            "answer yet (default 3)."),
                             QStringLiteral("SECONDS"), QStringLiteral("3")};
    QCommandLineOption outPattern{QStringLiteral("out-pattern"),
                                  QStringLiteral("Serial batch read: the file each port's data "
                                                 "goes to, {port} standing for the device's "
                                                 "name (out-{port}.bin)."),
                                  QStringLiteral("PATTERN")};
};

void AddSerialBatchOptions(QCommandLineParser& parser, const SerialBatchOptions& options);

/// True when the command line asks for the batch: several ports, a ports file, rounds or an
/// output pattern.
bool WantsSerialBatch(const QCommandLineParser& parser, const SerialOptions& serial,
                      const SerialBatchOptions& options);

/// `program --port P1 --port P2 ... FILE` and `read --port ... --out-pattern ...`: the file is
/// loaded and prepared once, then every port runs its own serial session on the one event loop.
/// One line per port event on standard output (PORT EVENT BYTES SECONDS [CAUSE]) and a summary;
/// exit 0 only when every port succeeded, otherwise the status of the first failed port (in the
/// order given), each failed port named on standard error. SIGINT/SIGTERM stop every port as
/// Cancel does, then 130/143.
int RunSerialBatch(const QCommandLineParser& parser, const SerialOptions& serial,
                   const SerialBatchOptions& options, const SerialRequest& request,
                   Console& console, StopSignals& stopSignals);
