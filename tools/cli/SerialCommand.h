// SerialCommand: flashkit-cli's serial line: program a scale, or read a range of its flash.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>

class Console;
class StopSignals;

struct SerialOptions {
    QCommandLineOption port{QStringLiteral("port"), QStringLiteral("Serial device."),
                            QStringLiteral("DEVICE")};
    QCommandLineOption settings{QStringLiteral("settings"),
                                QStringLiteral("Line settings (default 38400,n,8,1)."),
                                QStringLiteral("TEXT"), QStringLiteral("38400,n,8,1")};
    QCommandLineOption start{QStringLiteral("start"),
                             QStringLiteral("First address to read, 020000 to 07FFFF."),
                             QStringLiteral("HEX"), QStringLiteral("020000")};
    QCommandLineOption end{QStringLiteral("end"),
                           QStringLiteral("Last address to read, below 080000."),
                           QStringLiteral("HEX"), QStringLiteral("07FFFF")};
    QCommandLineOption out{QStringLiteral("out"),
                           QStringLiteral("File the data read goes to (any name but "
                                          "untitled.hex)."),
                           QStringLiteral("FILE")};
};

/// What the serial command is asked to do: program `file` (Device Start from --device-start
/// when `deviceStartGiven`), or read the range of --start and --end into --out.
struct SerialRequest {
    bool reading = false;
    QString file;
    bool deviceStartGiven = false;
    QString deviceStart;
};

enum class ReadBound;

/// The read dialog's rule for one end of the range, with the option's name in the reason; empty
/// when the text is a good bound.
QString ReadBoundError(const QString& option, const QString& text, ReadBound bound);

/// `program --port DEVICE FILE` and `read --port DEVICE`: the window's loaders, ProgramOverSerial
/// and RunRead on the real port. Everything that can be refused is refused before the port
/// opens (exit status 1: nothing reached the scale); the other exit statuses are ExitStatus.h's.
/// SIGINT/SIGTERM stop a programming transfer as the progress dialog's Cancel does and make a
/// read give up; both end with CAN before the port closes.
int RunSerial(const QCommandLineParser& parser, const SerialOptions& options,
              const SerialRequest& request, Console& console, StopSignals& stopSignals);
