// Wiring: connects the main window's commands to the parts of the program that carry them out.
#pragma once

#include <memory>

struct Platform;
struct AppState;
struct RxState;
struct ProgrammerBuffer;
struct ImageContext;
class MainWindow;
class ProgramDialog;
class DumpView;
class SerialLinkUi;
class NetworkSession;
class SpecialModeWindow;
class SerialBatchWindow;
struct SerialBatchPlatform;
class QString;

/// Owns whatever the wired commands need for the run (buffer, dialogs, receive handler).
class Wiring {
public:
    Wiring(Platform& platform, AppState& app, RxState& rx, MainWindow& window);
    ~Wiring();

    // The programmer buffer and its windows, for the transfers.
    ProgrammerBuffer& Buffer();
    ImageContext& Image();
    /// frmProgram; its OnRun starts the transfer, which may hide and show it again.
    ProgramDialog& ProgramForm();
    /// Walks the buffer into its word dump (with the progress window) and shows it in the dump
    /// view; what a read runs when it is done.
    void ShowBufferDump();
    /// Shows the data a read has put into `path` in the dump view: the dump of what came from
    /// the scale, not of the programmer buffer, which the read leaves as it is.
    void ShowReceivedDump(const QString& path);
    DumpView& DumpWindow();
    /// The special mode window once the command opened it; null before.
    SpecialModeWindow* SpecialMode();
    SerialLinkUi& Serial();
    /// The Serial Batch window's platform parts (fibers, port objects, the device list).
    void UseSerialBatch(const SerialBatchPlatform& platform);
    /// Opens the Serial Batch window, made when first opened; the main window hides meanwhile,
    /// as for the special mode. Nothing happens before UseSerialBatch.
    void OpenSerialBatch();
    /// The Serial Batch window once opened; null before.
    SerialBatchWindow* SerialBatch();
    /// The network link: its two sockets and the client on them.
    NetworkSession& Network();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
