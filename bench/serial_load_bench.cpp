// serial_load_bench: loads a file into the block layout through a real (offscreen) main window,
// yielding to the Qt event loop once a block as the Load command does; prints the time taken.
//   serial_load_bench FILE
#include "image/ImageCommands.h"
#include "platform/LoggingDialogs.h"
#include "platform/Platform.h"
#include "platform/qt/PosixTcpSocket.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSerialPort.h"
#include "platform/qt/QtSettingsStore.h"
#include "platform/widgets/QtDialogs.h"
#include "shell/forms/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QApplication qapp(argc, argv);
    if (argc != 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    QtClock clock;
    QtEventLoop loop;
    QtSettingsStore settings;
    SessionLog log(clock, QString());
    QtDialogs qtDialogs;
    LoggingDialogs dialogs(qtDialogs, log);
    QtSerialPort serial(settings);
    Platform platform{clock,   loop,   settings,
                      dialogs, serial, [] { return std::make_unique<PosixTcpSocket>(); },
                      log};
    AppState app;
    RxState rx;
    MainWindow window(platform, app, rx);
    window.OnEnded = [] {};
    window.show();
    ProgrammerBuffer buffer;
    ImageContext ctx{platform.Basic(), app, window, buffer, {}, {}};
    QElapsedTimer t;
    t.start();
    app.BusyFlag = true;
    const bool ok = LoadFileSerial(ctx, path);
    const qint64 ms = t.elapsed();
    if (!ok || buffer.DataLength != QFile(path).size())
        return 1;
    QTextStream(stdout) << "serial-load-ms: " << ms << '\n';
    return 0;
}
