// main: the composition root. Builds the Qt platform, asks for the model and opens the main window.
#include "core/ScaleAddresses.h"
#include "core/Texts.h"
#include "platform/LoggingDialogs.h"
#include "platform/MapSettingsStore.h"
#include "platform/Platform.h"
#include "platform/StoreKeys.h"
#include "platform/qt/PosixTcpSocket.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtFibers.h"
#include "platform/qt/QtInstanceGuard.h"
#include "platform/qt/QtSerialDevices.h"
#include "platform/qt/QtSerialPort.h"
#include "platform/qt/QtSettingsStore.h"
#include "platform/widgets/QtDialogs.h"
#include "records/CentralStore.h"
#include "records/JobStore.h"
#include "records/forms/JobHistoryWindow.h"
#include "serial/forms/SerialBatchWindow.h"
#include "shell/Wiring.h"
#include "shell/forms/MainWindow.h"
#include "shell/forms/ModelDialog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstring>
#include <deque>

namespace {

/// The command line as --help prints it. Qt's own options (-platform, -style, ...) are taken by
/// QApplication before this parser sees the arguments.
void DescribeOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Downloads programs, setting files and bitmaps into the flash of TX300, "
                       "KD20 and KD30 scales over RS-232 or Ethernet."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(
        QStringLiteral("special-mode"),
        QStringLiteral(
            "Open the special mode window (ten scales, over and over) after start-up.")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("serial-batch"),
        QStringLiteral("Open the Serial Batch window (one file into many serial ports at once) "
                       "after start-up.")));
}

/// --help and --version answer on a terminal without a display, so they are looked for before
/// the window system is started.
bool AsksForHelpOrVersion(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        for (const char* name : {"-h", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], name) == 0)
                return true;
    return false;
}

void SetIdentity() {
    QCoreApplication::setApplicationName(QStringLiteral("Flashkit"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FLASHKIT_VERSION));
}

} // namespace

int main(int argc, char* argv[]) {
    if (AsksForHelpOrVersion(argc, argv)) {
        QCoreApplication core(argc, argv);
        SetIdentity();
        QCommandLineParser parser;
        DescribeOptions(parser);
        // Without the window system its options (-platform, -style, ...) are unknown here; they
        // must not turn a question into an error.
        if (!parser.parse(core.arguments()) || !parser.isSet(QStringLiteral("help-all"))) {
            if (parser.isSet(QStringLiteral("version")))
                parser.showVersion();
            parser.showHelp(0);
        }
        parser.process(core); // --help-all: prints and exits
        return 0;
    }
    QApplication qapp(argc, argv);
    SetIdentity();
    // The desktop shows the installed entry's name and icon for our windows.
    QGuiApplication::setDesktopFileName(QStringLiteral(FLASHKIT_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(FLASHKIT_APP_ID)));
    QCommandLineParser parser;
    DescribeOptions(parser);
    parser.process(qapp);

    // A second copy ends at once, silently.
    QtInstanceGuard guard;
    if (!guard.TryAcquire())
        return 0;

    QtClock clock;
    QtEventLoop loop;
    QtSettingsStore settings;
    SessionLog log(clock, SessionLog::DefaultFilePath());
    QtDialogs qtDialogs([] { return QApplication::activeWindow(); });
    LoggingDialogs dialogs(qtDialogs, log);
    QtSerialPort serial(settings);
    serial.OnNotice = [&log](const QString& text) { log.Write(QStringLiteral("serial"), text); };
    Platform platform{clock,   loop,   settings,
                      dialogs, serial, [] { return std::make_unique<PosixTcpSocket>(); },
                      log};

    AppState app;
    // The scales' places are fixed for the operator; tests and the demo move them to this machine.
    QStringList ignored;
    app.Addresses = ScaleAddressesFromEnvironment(&ignored);
    for (const QString& problem : ignored)
        log.Write(QStringLiteral("start"), problem);
    RxState rx;
    {
        ModelDialog model;
        if (model.exec() != QDialog::Accepted) {
            QCoreApplication::processEvents();
            return 0;
        }
        app.ModelIndex = model.ModelIndex();
    }
    log.Write(QStringLiteral("start"),
              QStringLiteral("Flashkit %1, model%2")
                  .arg(QStringLiteral(FLASHKIT_VERSION), ModelSuffix(app.ModelIndex)));

    // Before the windows: the Serial Batch's port sessions use them until the window goes.
    QtFibers fibers;
    std::deque<MapSettingsStore> batchStores;
    JobStore jobs; // outlives the window and the history window in it
    MainWindow window(platform, app, rx);
    QtSerialDevices devices;
    window.DeviceSource = &devices;
    // Every transfer leaves a job record; a store that cannot take one never stops the transfer.
    jobs.OnTrouble = [&log, &window](const QString& text) {
        log.Write(QStringLiteral("jobs"), text);
        window.SetStatus(kStatusPrefix + text);
    };
    app.Recorder = &jobs;
    // Forwarding runs on its own thread: a server that does not answer never holds the window.
    std::unique_ptr<CentralForwarderThread> forwarder;
    if (const QString central = settings.Get(StoreKeys::App, QStringLiteral("JobStore"),
                                             QStringLiteral("Central"), QString());
        !central.isEmpty()) {
        forwarder = std::make_unique<CentralForwarderThread>(jobs, central);
        QObject::connect(
            forwarder.get(), &CentralForwarderThread::Forwarded, forwarder.get(),
            [&log](int count) {
                log.Write(QStringLiteral("jobs"),
                          QStringLiteral("%1 job records sent to the central database").arg(count));
            });
        QObject::connect(forwarder.get(), &CentralForwarderThread::Unreachable, forwarder.get(),
                         [&log](const QString& why) {
                             log.Write(QStringLiteral("jobs"),
                                       QStringLiteral("The central job database cannot be reached "
                                                      "(%1); the records are kept here and sent "
                                                      "when it can.")
                                           .arg(why.simplified()));
                         });
        // Stopped before the window and the log go, not after.
        QObject::connect(&qapp, &QCoreApplication::aboutToQuit, forwarder.get(),
                         &CentralForwarderThread::Stop);
        forwarder->start();
    }
    window.Handlers.JobHistory = [&jobs, &dialogs, &window] {
        auto* history = window.findChild<JobHistoryWindow*>();
        if (!history) {
            history = new JobHistoryWindow(jobs, dialogs, &window);
            history->setAttribute(Qt::WA_DeleteOnClose);
        }
        history->show();
        history->raise();
    };
    Wiring wiring(platform, app, rx, window);
    window.show();
    window.LoadSequence();
    // The menu command stays hidden; this is how a production line reaches it.
    if (parser.isSet(QStringLiteral("special-mode")) && window.Handlers.SpecialMode)
        window.Handlers.SpecialMode();
    // The Serial Batch: every port its own port object, with the main port's line settings.
    wiring.UseSerialBatch({fibers,
                           [&batchStores, &serial](const QString& device,
                                                   QString& error) -> std::unique_ptr<SerialPort> {
                               auto port =
                                   std::make_unique<QtSerialPort>(batchStores.emplace_back());
                               port->SetDeviceFor(1, device);
                               error = port->SetSettings(serial.Settings());
                               if (!error.isEmpty())
                                   return nullptr;
                               port->SetPortNumber(1);
                               return port;
                           },
                           devices});
    if (parser.isSet(QStringLiteral("serial-batch")))
        wiring.OpenSerialBatch();
    return qapp.exec();
}
