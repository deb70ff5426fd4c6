// Wiring: connects the main window's commands to the parts of the program that carry them out.
#pragma once

#include <memory>

struct Platform;
struct AppState;
struct RxState;
class MainWindow;

/// Owns whatever the wired commands need for the run (buffer, dialogs, receive handler).
class Application {
public:
    Application(Platform& platform, AppState& app, RxState& rx, MainWindow& window);
    ~Application();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
