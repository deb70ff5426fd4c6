// Wiring: the one place where the main window meets the image, serial and network parts.
#include "Wiring.h"

#include "core/JobRecord.h"
#include "core/Throughput.h"
#include "forms/MainWindow.h"
#include "forms/TransferModeDialog.h"
#include "image/ImageCommands.h"
#include "image/ProgramPreparation.h"
#include "image/WholeFile.h"
#include "image/forms/DumpView.h"
#include "image/forms/ProgramDialog.h"
#include "net/NetworkSession.h"
#include "net/forms/SpecialModeWindow.h"
#include "platform/Platform.h"
#include "serial/forms/CancelSendDialog.h"
#include "serial/forms/SerialBatchWindow.h"
#include "serial/forms/SerialLinkUi.h"

#include <QFileInfo>

struct Wiring::Parts {
    MainWindow& mainWindow;
    // Programmer buffer and image files.
    ProgrammerBuffer buffer;
    ImageContext image;
    ProgramDialog programForm;
    DumpView dumpView;
    // Serial link: the serial session, port commands, read dialog and the programming transfer.
    std::unique_ptr<SerialLinkUi> serial;
    // Network link: the two sockets and the file-transfer client on them.
    NetworkSession network;
    // The special mode window, made when first opened.
    std::unique_ptr<SpecialModeWindow> specialMode;
    // The Serial Batch window and what it runs on, made when first opened.
    std::unique_ptr<SerialBatchPlatform> serialBatchPlatform;
    std::unique_ptr<SerialBatchWindow> serialBatch;
    SessionLog* log = nullptr;

    Parts(Platform& platform, AppState& app, MainWindow& window)
        : mainWindow(window), image{platform.Basic(), app, window, buffer, {}, {}},
          programForm(image),
          network(platform.Basic(), platform.sockets, app, window,
                  [&log = platform.log](const QString& kind, const QString& text) {
                      log.Write(kind, text);
                  }) {
        // A window of its own, not the main window's child: the read dialog disables the main
        // window and everything in it, and the dump of a read must stay usable meanwhile. It
        // does not keep the program running once the main window has closed.
        dumpView.setAttribute(Qt::WA_QuitOnClose, false);
    }
    ~Parts() { mainWindow.CheckSocket = nullptr; } // the socket goes with the network session
};

Wiring::Wiring(Platform& platform, AppState& app, RxState& rx, MainWindow& window)
    : m_parts(std::make_unique<Parts>(platform, app, window)) {
    m_parts->log = &platform.log;
    // Programmer buffer and image files.
    ImageContext& image = m_parts->image;
    image.AskTransferMode = [&window] {
        TransferModeDialog select(&window);
        select.exec();
        return select.TransferMode();
    };
    NetworkSession& network = m_parts->network;
    image.CloseNetwork = [&network] { network.CloseSockets(); };
    window.CheckSocket = &network.DataSocket();
    // The loaded-file panel follows what Load and Clear leave in the buffer.
    const auto showLoaded = [&image, &window] {
        if (!window.CommandEnabled(QStringLiteral("mnuClear"))) {
            window.ShowLoadedFile({});
            return;
        }
        const LoadedFileSummary s = DescribeLoadedFile(image);
        window.ShowLoadedFile({s.name, s.folder, s.kind, s.size, s.flash});
    };
    window.Handlers.Load = [&image, showLoaded] {
        LoadCommand(image);
        showLoaded();
    };
    window.Handlers.Clear = [&image, showLoaded] {
        ClearCommand(image);
        showLoaded();
    };
    window.Handlers.Save = [&image] { SaveCommand(image); };
    window.Handlers.Program = [this] { ProgramPreparation(m_parts->image, m_parts->programForm); };
    window.DataLength = [this] { return m_parts->buffer.DataLength; };

    // Serial link.
    m_parts->serial = std::make_unique<SerialLinkUi>(platform, app, rx, window, &window);
    SerialLinkUi& serial = *m_parts->serial;
    serial.EndProgram = [&window] { window.close(); };
    window.Handlers.OpenPort = [&serial] { serial.OpenPort(); };
    window.Handlers.ClosePort = [&serial] { serial.ClosePort(); };
    window.Handlers.Erase = [&serial] { serial.Erase(); };
    window.Handlers.Read = [&serial] { serial.Read(); };
    serial.ShowReadDump = [this](const QString& path) { ShowReceivedDump(path); };

    // The special mode hides the main window while it is open.
    window.Handlers.SpecialMode = [this, &platform, &app, &window] {
        if (!m_parts->specialMode) {
            m_parts->specialMode = std::make_unique<SpecialModeWindow>(
                m_parts->image, platform.sockets, app.Addresses);
            SessionLog& log = platform.log;
            m_parts->specialMode->Log = [&log](const QString& kind, const QString& text) {
                log.Write(kind, text);
            };
            m_parts->specialMode->OnClosed = [&window] { window.ShowMainWindow(true); };
            // Every file a slot stores gets its job record, as the window's own transfers do.
            m_parts->specialMode->Batch().Recorder = app.Recorder;
            m_parts->specialMode->Batch().RecordModel = ModelName(int(app.ModelIndex));
        }
        window.ShowMainWindow(false);
        m_parts->specialMode->show();
    };

    // Run of the program dialog: the serial transfer under RS232, the network one otherwise. Both
    // report to the one progress dialog; its Cancel stops whichever transport is in force.
    ProgramDialog& form = m_parts->programForm;
    serial.ShowProgramDialog = [&form](bool shown) { form.setVisible(shown); };
    CancelSendDialog& progress = serial.ProgressDialog();
    progress.OnCancel = [&app, &serial, &network, &progress] {
        if (app.TransportType == Transport::RS232)
            CancelTransfer(serial.Link(), progress);
        else
            CancelNetworkTransfer(network.Link(), progress);
    };
    form.OnRun = [this, &app, &platform, &window, &network, &progress](const ProgramJob& job) {
        if (app.TransportType == Transport::RS232) {
            m_parts->serial->RunSerialProgram(job, m_parts->buffer);
            return;
        }
        SessionLog& log = platform.log;
        NetworkLink& link = network.Link();
        if (ProgramOverNetwork(link, progress, job, m_parts->buffer) == TransferEnd::Completed)
            // The name as on disk: the job carries the lower-cased path the scale's names come
            // from.
            LogThroughput(log, QStringLiteral("program ") + app.LoadedPath, link.throughput);
        window.Timer3().SetEnabled(false);
    };
}

Wiring::~Wiring() = default;

ProgrammerBuffer& Wiring::Buffer() {
    return m_parts->buffer;
}
ImageContext& Wiring::Image() {
    return m_parts->image;
}
ProgramDialog& Wiring::ProgramForm() {
    return m_parts->programForm;
}
void Wiring::UseSerialBatch(const SerialBatchPlatform& platform) {
    m_parts->serialBatchPlatform = std::make_unique<SerialBatchPlatform>(platform);
}

void Wiring::OpenSerialBatch() {
    if (!m_parts->serialBatchPlatform)
        return;
    MainWindow& window = m_parts->mainWindow;
    if (!m_parts->serialBatch) {
        m_parts->serialBatch =
            std::make_unique<SerialBatchWindow>(m_parts->image, *m_parts->serialBatchPlatform);
        SessionLog* log = m_parts->log;
        m_parts->serialBatch->Log = [log](const QString& kind, const QString& text) {
            log->Write(kind, text);
        };
        m_parts->serialBatch->OnClosed = [&window] { window.ShowMainWindow(true); };
    }
    window.ShowMainWindow(false);
    m_parts->serialBatch->show();
}

SerialBatchWindow* Wiring::SerialBatch() {
    return m_parts->serialBatch.get();
}

SpecialModeWindow* Wiring::SpecialMode() {
    return m_parts->specialMode.get();
}
DumpView& Wiring::DumpWindow() {
    return m_parts->dumpView;
}

void Wiring::ShowBufferDump() {
    m_parts->dumpView.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    // The dump counts the file last chosen in the Load dialog.
    const QString& chosen = m_parts->image.app.LoadedPath;
    const qint64 chosenLength = chosen.isEmpty() ? 0 : QFileInfo(chosen).size();
    m_parts->dumpView.SetDump(BufferDumpText(m_parts->image, 2, chosenLength));
    m_parts->dumpView.show();
    m_parts->dumpView.raise();
}

SerialLinkUi& Wiring::Serial() {
    return *m_parts->serial;
}

NetworkSession& Wiring::Network() {
    return m_parts->network;
}

void Wiring::ShowReceivedDump(const QString& path) {
    // A read brings at most the whole flash.
    WholeFile read = ReadWholeFile(path, qint64(MemoryMap::DeviceTop) + 1, MemoryMap::BlockSize);
    if (!read.Read())
        return;
    ProgrammerBuffer received;
    received.HoldBlocks(std::move(read.bytes));

    // The dump counts the received file. Busy meanwhile, so that no load starts while it yields.
    AppState& app = m_parts->image.app;
    app.BusyFlag = true;
    ImageContext context{m_parts->image.services, app, m_parts->image.host, received, {}, {}};
    const QString dump = BufferDumpText(context, 2, received.DataLength);
    app.BusyFlag = false;

    // The read dialog stays open, above the other windows, and the main window is disabled
    // until it closes: the dump is a window of its own, kept above too, so that it can be
    // scrolled and read meanwhile.
    DumpView& view = m_parts->dumpView;
    view.SetDump(dump);
    view.setWindowTitle(QStringLiteral("Read - ") + path);
    view.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    view.show();
    view.raise();
    view.activateWindow();
}
