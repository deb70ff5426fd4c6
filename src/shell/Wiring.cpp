// Wiring: the one place where the main window meets the image, serial and network parts.
#include "Wiring.h"

#include "forms/MainWindow.h"
#include "forms/SmallDialogs.h"
#include "image/ImageCommands.h"
#include "image/forms/DumpView.h"
#include "image/forms/ProgramDialog.h"
#include "platform/Platform.h"
#include "platform/TcpSocket.h"

struct Application::Parts {
    // Programmer buffer and image files.
    ProgrammerBuffer buffer;
    ImageContext image;
    ProgramDialog programForm;
    DumpView dumpView;

    Parts(Platform& platform, AppState& app, MainWindow& window)
        : image{platform, app, window, buffer, {}, {}}, programForm(image), dumpView(&window) {}
};

Application::Application(Platform& platform, AppState& app, RxState& /*rx*/, MainWindow& window)
    : m_parts(std::make_unique<Parts>(platform, app, window)) {
    // Programmer buffer and image files.
    ImageContext& image = m_parts->image;
    image.AskTransferMode = [&window] {
        TransferModeDialog select(&window);
        select.exec();
        return select.TransferMode();
    };
    image.CloseNetwork = [&window] {
        window.CommandSocket().Close();
        window.DataSocket().Close();
    };
    window.Handlers.Load = [&image] { LoadCommand(image); };
    window.Handlers.Clear = [&image] { ClearCommand(image); };
    window.Handlers.Save = [&image] { SaveCommand(image); };
    window.Handlers.Program = [this] { ProgramPreparation(m_parts->image, m_parts->programForm); };
    window.DataLength = [this] { return m_parts->buffer.DataLength; };
}

Application::~Application() = default;

ProgrammerBuffer& Application::Buffer() {
    return m_parts->buffer;
}
ImageContext& Application::Image() {
    return m_parts->image;
}
ProgramDialog& Application::ProgramForm() {
    return m_parts->programForm;
}
DumpView& Application::DumpWindow() {
    return m_parts->dumpView;
}

void Application::ShowBufferDump() {
    m_parts->dumpView.SetDump(ShowBufferView(m_parts->image, 2));
    m_parts->dumpView.show();
    m_parts->dumpView.raise();
}
