// SerialLinkUi: the serial link as the application runs it: receive handler, port commands,
// programming with its progress dialog, and reading with its read dialog.
#pragma once

#include "ReadDialog.h"
#include "serial/SerialSession.h"

#include <QPointer>

#include <functional>
#include <memory>

struct ProgramJob;
struct ProgrammerBuffer;
class CancelSendDialog;
class QWidget;

/// Owns the serial session and the serial dialogs for the whole run; the composition connects the
/// main window's commands to it.
class SerialLinkUi {
public:
    /// `mainWindow` is disabled while the read dialog is open.
    SerialLinkUi(Platform& platform, AppState& app, RxState& rx, MainHost& host,
                 QWidget* mainWindow);
    ~SerialLinkUi();

    void OpenPort();
    void ClosePort();
    void Erase();
    /// The Read command: opens the read dialog.
    void Read();

    /// Run of the program dialog over RS232: the transfer, then the progress display stops.
    TransferEnd RunSerialProgram(const ProgramJob& job, const ProgrammerBuffer& buffer);

    /// Shows or hides the program dialog around a transfer.
    std::function<void(bool shown)> ShowProgramDialog;
    /// The hex-dump view of the received file, after a read that succeeded.
    std::function<void(const QString& path)> ShowReadDump;
    /// Ends the program after a fatal line error: the main window's close.
    std::function<void()> EndProgram;

    CancelSendDialog& ProgressDialog() { return *m_progress; }
    ReadDialog* ReadWindow() const { return m_read; }
    ReceiveHandler& Receiver() { return m_session.Receiver(); }
    SerialLink& Link() { return m_session.Link(); }

private:
    void CloseRead();
    void KeepClosedState(bool wasOpen);

    AppState& m_app;
    MainHost& m_host;
    SessionLog& m_log;
    QPointer<QWidget> m_mainWindow;
    SerialSession m_session;
    std::unique_ptr<CancelSendDialog> m_progress;
    QPointer<ReadDialog> m_read;
};
