// Wiring: the one place where the main window meets the image, serial and network parts.
#include "Wiring.h"

#include "forms/MainWindow.h"
#include "platform/Platform.h"

struct Application::Parts {};

Application::Application(Platform& /*platform*/, AppState& /*app*/, RxState& /*rx*/,
                         MainWindow& /*window*/)
    : m_parts(std::make_unique<Parts>()) {}

Application::~Application() = default;
