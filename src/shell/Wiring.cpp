// Wiring: the one place where the main window meets the image, serial and network parts.
#include "Wiring.h"

#include "forms/MainWindow.h"
#include "platform/Platform.h"
#include "serial/forms/SerialLinkUi.h"

struct Application::Parts {
    // Serial link: receive handler, port commands, read dialog and the programming transfer. The
    // program dialog's Run over RS232 is `serial->RunSerialProgram(job, buffer)`.
    std::unique_ptr<SerialLinkUi> serial;
};

Application::Application(Platform& platform, AppState& app, RxState& rx, MainWindow& window)
    : m_parts(std::make_unique<Parts>()) {
    m_parts->serial = std::make_unique<SerialLinkUi>(platform, app, rx, window, &window);
    SerialLinkUi& serial = *m_parts->serial;
    platform.serial.OnLineEvent = [&serial](int code) { serial.OnLineEvent(code); };
    serial.EndProgram = [&window] { window.close(); };
    serial.CloseNetworkSockets = [&window] {
        window.CommandSocket().Close();
        window.DataSocket().Close();
    };
    window.Handlers.OpenPort = [&serial] { serial.OpenPort(); };
    window.Handlers.ClosePort = [&serial] { serial.ClosePort(); };
    window.Handlers.Erase = [&serial] { serial.Erase(); };
    window.Handlers.Read = [&serial] { serial.Read(); };
}

Application::~Application() = default;
