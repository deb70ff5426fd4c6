// SerialLinkUi: wiring of the serial link's operations to its dialogs and the main window.
#include "SerialLinkUi.h"

#include "platform/widgets/Centre.h"

#include "CancelSendDialog.h"
#include "ReadDialog.h"
#include "core/CommandSwitches.h"
#include "core/Throughput.h"
#include "image/AddressText.h"
#include "image/ProgramJob.h"
#include "serial/PortCommands.h"
#include "serial/ProgramOverSerial.h"
#include "serial/ReadOverSerial.h"

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

SerialLinkUi::SerialLinkUi(Platform& platform, AppState& app, RxState& rx, MainHost& host,
                           QWidget* mainWindow)
    : m_app(app), m_host(host), m_log(platform.log), m_mainWindow(mainWindow),
      m_session(platform.Basic(), platform.serial, app, rx, host),
      m_progress(std::make_unique<CancelSendDialog>()) {
    Receiver().Beep = [] { QApplication::beep(); };
    Receiver().EndProgram = [this] {
        if (EndProgram)
            EndProgram();
    };
    m_progress->OnCancel = [this] { CancelTransfer(Link(), *m_progress); };
    m_progress->OnShowProgramDialog = [this](bool shown) {
        if (ShowProgramDialog)
            ShowProgramDialog(shown);
    };
    m_progress->OnUnload = [this] { m_host.Timer5().SetEnabled(false); };
}

SerialLinkUi::~SerialLinkUi() {
    delete m_read.data();
}

void SerialLinkUi::OpenPort() {
    OpenPortCommand(Link());
}
void SerialLinkUi::ClosePort() {
    ClosePortCommand(Link());
}
void SerialLinkUi::Erase() {
    EraseCommand(Link());
}

void SerialLinkUi::Read() {
    if (m_app.BusyFlag)
        return;
    if (m_read) {
        m_read->raise();
        return;
    }
    m_read = new ReadDialog(m_host, [] { QApplication::beep(); });
    m_read->setAttribute(Qt::WA_DeleteOnClose, false);
    m_host.SetCommandEnabled(QStringLiteral("OpenHexFile"), false);
    m_host.SetCommandEnabled(QStringLiteral("ReceiveHexFile"), false);
    m_read->findChild<QWidget*>(QStringLiteral("Frame1"))->hide();
    m_read->Field(3)->setEnabled(false);
    m_read->Field(4)->setEnabled(false);
    m_read->setWindowTitle(QStringLiteral("Read"));
    m_read->OnRun = [this](const QString& start, const QString& end) {
        const bool wasOpen = Link().port.IsOpen();
        // The Counter follows the frames as they arrive; the dialog repaints between them, as
        // the read waits in the event loop.
        const qint64 first = HexValue(start).value_or(0);
        Link().FrameReceived = [this, first](int frames) {
            if (m_read)
                m_read->Field(6)->setText(ReadCounterText(first, frames));
        };
        const TransferEnd result = RunRead(Link(), start, end, ShowReadDump);
        Link().FrameReceived = nullptr;
        if (result == TransferEnd::Completed)
            LogThroughput(m_log, QStringLiteral("read %1 to %2").arg(start, end),
                          Link().throughput);
        KeepClosedState(wasOpen);
    };
    m_read->OnClose = [this] { CloseRead(); };
    if (m_mainWindow)
        m_mainWindow->setEnabled(false);
    CentreOnScreen(*m_read);
    m_read->show();
}

void SerialLinkUi::CloseRead() {
    // The dialog cannot go while its own Run is still reading.
    if (!m_read || m_app.BusyFlag)
        return;
    m_read->hide();
    m_read->deleteLater();
    m_read = nullptr;
    // The read is over: its button comes back, and Load does when no file is loaded.
    m_host.SetCommandEnabled(QStringLiteral("ReceiveHexFile"), true);
    if (m_host.CommandEnabled(QStringLiteral("mnuLoadFile")))
        m_host.SetCommandEnabled(QStringLiteral("OpenHexFile"), true);
    if (m_mainWindow) {
        m_mainWindow->setEnabled(true);
        m_mainWindow->raise();
        m_mainWindow->activateWindow();
    }
}

TransferEnd SerialLinkUi::RunSerialProgram(const ProgramJob& job, const ProgrammerBuffer& buffer) {
    const bool wasOpen = Link().port.IsOpen();
    const TransferEnd end = ProgramOverSerial(Link(), *m_progress, job, buffer);
    m_host.Timer3().SetEnabled(false);
    if (end == TransferEnd::Completed)
        // The name as on disk: the job carries the lower-cased path.
        LogThroughput(m_log, QStringLiteral("program ") + m_app.LoadedPath, Link().throughput);
    KeepClosedState(wasOpen);
    return end;
}

void SerialLinkUi::KeepClosedState(bool wasOpen) {
    // The port went away during the operation, which showed the closed state at once; the
    // operation's own ending gives commands back as for an open port, so show it again.
    if (wasOpen && !Link().port.IsOpen())
        ShowPortClosed(m_host);
}
