// SerialLinkUi: wiring of the serial link's operations to its dialogs and the main window.
#include "SerialLinkUi.h"

#include "platform/widgets/Centre.h"

#include "CancelSendDialog.h"
#include "ReadDialog.h"
#include "serial/PortCommands.h"
#include "serial/ProgramOverSerial.h"
#include "serial/ReadOverSerial.h"

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

SerialLinkUi::SerialLinkUi(Platform& platform, AppState& app, RxState& rx, MainHost& host,
                           QWidget* mainWindow)
    : m_platform(platform), m_app(app), m_host(host), m_mainWindow(mainWindow),
      m_receiver(std::make_unique<ReceiveHandler>(platform, app, rx, host)),
      m_link(std::make_unique<SerialLink>(SerialLink{platform, app, rx, *m_receiver, host})),
      m_progress(std::make_unique<CancelSendDialog>()) {
    m_receiver->Beep = [] { QApplication::beep(); };
    m_receiver->EndProgram = [this] {
        if (EndProgram)
            EndProgram();
    };
    m_progress->OnCancel = [this] { CancelTransfer(*m_link, *m_progress, CloseNetworkSockets); };
    m_progress->OnShowProgramDialog = [this](bool shown) {
        if (ShowProgramDialog)
            ShowProgramDialog(shown);
    };
    m_progress->OnUnload = [this] { m_host.Timer5().SetEnabled(false); };
}

SerialLinkUi::~SerialLinkUi() {
    // The port outlives us: no line event may reach a handler that is gone.
    m_platform.serial.OnLineEvent = nullptr;
    delete m_read.data();
}

void SerialLinkUi::OnLineEvent(int code) {
    m_receiver->OnLineEvent(code);
}
void SerialLinkUi::OpenPort() {
    OpenPortCommand(*m_link);
}
void SerialLinkUi::ClosePort() {
    ClosePortCommand(*m_link);
}
void SerialLinkUi::Erase() {
    EraseCommand(*m_link);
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
        RunRead(*m_link, start, end, ShowReadDump);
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
    const TransferEnd end = ProgramOverSerial(*m_link, *m_progress, job, buffer);
    m_host.Timer3().SetEnabled(false);
    return end;
}
