// main: the composition root. Builds the Qt platform, asks for the model and opens the main window.
#include "core/ScaleAddresses.h"
#include "core/Texts.h"
#include "platform/LoggingDialogs.h"
#include "platform/Platform.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtInstanceGuard.h"
#include "platform/qt/QtSerialPort.h"
#include "platform/qt/QtSettingsStore.h"
#include "platform/qt/QtTcpSocket.h"
#include "platform/widgets/QtDialogs.h"
#include "shell/Application.h"
#include "shell/forms/MainWindow.h"
#include "shell/forms/ModelDialog.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[]) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Flashkit"));
    QApplication::setApplicationVersion(QStringLiteral(FLASHKIT_VERSION));

    QCommandLineParser parser;
    const QCommandLineOption specialMode(
        QStringLiteral("special-mode"),
        QStringLiteral("Open the special mode window (ten scales, over and over) after start-up."));
    parser.addOption(specialMode);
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
                      dialogs, serial, [] { return std::make_unique<QtTcpSocket>(); },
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

    MainWindow window(platform, app, rx);
    Application wiring(platform, app, rx, window);
    window.show();
    window.LoadSequence();
    // The menu command stays hidden; this is how a production line reaches it.
    if (parser.isSet(specialMode) && window.Handlers.SpecialMode)
        window.Handlers.SpecialMode();
    return qapp.exec();
}
