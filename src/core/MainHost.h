// MainHost: what the program's operations may do to the main window and its timers.
#pragma once

#include "ProgressDisplays.h"
#include "platform/Timer.h"

#include <QString>

/// The main window as the operations see it; abstract so operations run under tests, benchmarks
/// or a command-line front end without widgets. Commands are addressed by their object names:
/// menu items ("mnuProgram"), menus ("mnuFile") and toolbar keys ("SendHexFile").
class MainHost {
public:
    virtual ~MainHost() = default;

    virtual void SetStatus(const QString& text) = 0; ///< status line `Text1`
    virtual QString Status() const = 0;
    virtual void SetConnectionLine(const QString& text) = 0; ///< connection line `Text2`
    virtual QString ConnectionLine() const = 0;
    virtual void SetCaption(const QString& caption) = 0;
    virtual QString Caption() const = 0;

    virtual void SetCommandEnabled(const QString& name, bool enabled) = 0;
    virtual bool CommandEnabled(const QString& name) const = 0;
    virtual void SetCommandVisible(const QString& name, bool visible) = 0;

    /// Brings the connected (true) or not-connected picture of the indicator to the front.
    virtual void ShowConnected(bool connected) = 0;
    virtual void ShowMainWindow(bool shown) = 0;

    virtual void StartClock() = 0;
    virtual void StopClock() = 0;

    virtual Timer& Timer1() = 0; ///< clock line, 250 ms
    virtual Timer& Timer2() = 0; ///< puts "Status: " back, 3000 ms
    virtual Timer& Timer3() = 0; ///< transfer progress display, 1000 ms
    virtual Timer& Timer5() = 0; ///< progress window, 150 ms
    virtual ProgressWindow& Form1() = 0;

    /// The dialog the transfer progress display writes to while a transfer runs (null: none).
    virtual void SetTransferProgressView(TransferProgressView* view) = 0;
};
