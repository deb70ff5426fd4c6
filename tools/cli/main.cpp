// flashkit-cli: programs a scale (serial line or Ethernet) or reads its flash from the command
// line, with the same loaders and transfers as the window; for production lines, tests and
// benchmarks.
#include "Console.h"
#include "ExitStatus.h"
#include "JobsCommand.h"
#include "NetworkCommand.h"
#include "PortsCommand.h"
#include "SerialBatchCommand.h"
#include "SerialCommand.h"
#include "SpecialCommand.h"
#include "StopSignals.h"
#include "platform/qt/QtSerialDevices.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {

int RunCommand(QCoreApplication& qapp) {
    QCoreApplication::setApplicationName(QStringLiteral("flashkit-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FLASHKIT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Programs a scale's flash over the serial line or Ethernet, or reads a "
                       "range of it over the serial line.\n\n"
                       "  flashkit-cli program --port DEVICE FILE [--device-start HEX]\n"
                       "  flashkit-cli read --port DEVICE --start HEX --end HEX --out FILE\n"
                       "  flashkit-cli program --port P1 --port P2 ... FILE [--rounds N]\n"
                       "  flashkit-cli read --port P1 --port P2 ... --out-pattern out-{port}.bin\n"
                       "  flashkit-cli program --ethernet FILE [--standard|--fast] "
                       "[--device-start HEX]\n"
                       "  flashkit-cli special [--main F.hex] [--const F.txb] [--bitmap F.bin] "
                       "[--rounds N]\n"
                       "  flashkit-cli ports [--json]\n\n"
                       "  flashkit-cli program --dry-run FILE [--ethernet [--standard|--fast]]\n"
                       "  flashkit-cli history [--since DATE] [--until DATE] [--failed] "
                       "[--file NAME] [--peer P] [--central] [--json|--csv]\n"
                       "  flashkit-cli history --init-central --job-store URL\n\n"
                       "FILE is an S-record program (*.hex), a bitmap (*.bin) or a setting file "
                       "(*.txb), loaded and checked as the window does; Device Start and the "
                       "read range follow the program and read dialogs' rules. Over the serial "
                       "line any other binary file is a setting file, whatever its name.\n\n") +
        kExitStatusHelp);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("program or read"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("the file to program"));
    const SerialOptions serialOpts;
    const QCommandLineOption startOpt(QStringLiteral("device-start"),
                                      QStringLiteral("Device Start for a bitmap or setting file, "
                                                     "up to six hexadecimal figures (default: the "
                                                     "file's header or the usual address); the "
                                                     "data must end below 200000."),
                                      QStringLiteral("HEX"));
    const QCommandLineOption quietOpt(QStringLiteral("quiet"),
                                      QStringLiteral("No progress line (errors are still told)."));
    const QCommandLineOption jsonOpt(
        QStringLiteral("json"),
        QStringLiteral("Progress and the result as JSON, one object per line on standard output "
                       "(the last one: \"result\" with exit, throughput or cause)."));
    // --device-start sits among the serial options, where --help has always listed it.
    parser.addOptions({serialOpts.port, serialOpts.settings, startOpt, serialOpts.start,
                       serialOpts.end, serialOpts.out, quietOpt, jsonOpt});
    const NetworkOptions networkOpts;
    AddNetworkOptions(parser, networkOpts);
    const SpecialOptions specialOpts;
    AddSpecialOptions(parser, specialOpts);
    // The serial batch: one job on several ports at once.
    const SerialBatchOptions batchOpts;
    AddSerialBatchOptions(parser, batchOpts);
    const JobOptions jobOpts;
    AddJobOptions(parser, jobOpts);
    parser.process(qapp);
    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    // Every transfer's record goes to the station's store; what the central database has not
    // acknowledged is sent when the command ends. A command that may transfer opens the store
    // now, beside its own preparations.
    const bool transfers = command == QLatin1String("special") ||
                           command == QLatin1String("read") ||
                           (command == QLatin1String("program") && !parser.isSet(jobOpts.dryRun));
    CliJobs jobs(parser, jobOpts, transfers);
    // The special mode's report is its slot lines on standard output, with or without --json;
    // it catches the stop signals itself once its batch is ready to end on one.
    if (command == QLatin1String("special")) {
        Console console(false, false);
        jobs.Attach(console);
        return RunSpecial(parser, specialOpts, console);
    }
    Console console(parser.isSet(quietOpt), parser.isSet(jsonOpt));
    // The serial devices plugged in, to find the stable name to give --port.
    if (command == QLatin1String("ports"))
        return RunPorts(QtSerialDevices(SerialByIdFolder()), console, parser.isSet(jsonOpt));
    jobs.Attach(console);
    if (command == QLatin1String("history"))
        return RunHistory(parser, jobOpts, jobs, console);
    if (command == QLatin1String("program") && parser.isSet(jobOpts.dryRun))
        return RunDryRun(args.value(1), parser.isSet(networkOpts.ethernet),
                         parser.isSet(networkOpts.standard), parser.isSet(startOpt),
                         parser.value(startOpt), console);

    // From here on Ctrl-C and SIGTERM end a transfer as the operator's stop does.
    StopSignals stopSignals;

    const bool reading = command == QLatin1String("read");
    if (command != QLatin1String("program") && !reading)
        return console.Fail(
            ExitStatus::Refused,
            QStringLiteral("say program, read, special, ports or history (see --help)"));
    if (!reading && parser.isSet(networkOpts.ethernet))
        return RunNetworkProgram(parser, networkOpts, args.value(1), parser.isSet(startOpt),
                                 parser.value(startOpt), console, stopSignals);
    if (WantsSerialBatch(parser, serialOpts, batchOpts))
        return RunSerialBatch(
            parser, serialOpts, batchOpts,
            {reading, args.value(1), parser.isSet(startOpt), parser.value(startOpt)}, console,
            stopSignals);
    return RunSerial(parser, serialOpts,
                     {reading, args.value(1), parser.isSet(startOpt), parser.value(startOpt)},
                     console, stopSignals);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication qapp(argc, argv);
    const int status = RunCommand(qapp);
    Console::FlushStreams();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build ends the ordinary way, so that its leak check sees the whole teardown.
    return status;
#else
    // Every record is stored and on the disk by now, the store's thread has ended, the ports
    // and sockets are closed and every line is written. What an ordinary return still does is
    // Qt's and the libraries' teardown, freeing memory the system frees anyway: about 0.7 ms,
    // a twentieth of a whole store to a scale.
    std::fflush(nullptr);
    _exit(status);
#endif
}
