// MainWindow: the main window frm_main with its commands, lines, timers and start/stop sequences.
#pragma once

#include "core/AppState.h"
#include "core/MainHost.h"

#include <QHash>
#include <QMainWindow>
#include <functional>
#include <memory>

class SerialDeviceSource;

struct Platform;
class TcpSocket;
class ProgressForm;
class QLabel;
class QMenu;
class QToolBar;

/// The commands whose work belongs to other parts of the program; each is wired by the
/// composition and does nothing until it is.
struct CommandHandlers {
    std::function<void()> Load, Save, Clear, Settings, Program, Read, OpenPort, ClosePort, Erase,
        SpecialMode;
    /// Log -> Job History: the station's job records.
    std::function<void()> JobHistory;
};

class MainWindow : public QMainWindow, public MainHost {
    Q_OBJECT
public:
    MainWindow(Platform& platform, AppState& app, RxState& rx);
    ~MainWindow() override;

    /// Runs once after the window is shown: caption, transport, port or network check.
    void LoadSequence();
    /// Drains serial output, closes the port and ends the program; false when the operator
    /// chose Abort and the program goes on.
    bool UnloadSequence();
    /// Runs a toolbar button's command by its key, as a click on it does.
    void ToolbarClick(const QString& key);

    CommandHandlers Handlers;
    /// The programmer buffer's DataLength, for the transfer progress display.
    std::function<int()> DataLength = [] { return 0; };
    /// Called when the program is to end; by default the application quits.
    std::function<void()> OnEnded;
    /// The serial devices the settings dialog offers. The composition root sets the system's list;
    /// left unset, the dialog offers none (the window itself knows no serial implementation).
    std::function<QStringList()> SerialDevices;
    /// The device list the settings dialog shows and follows; when unset, the paths above.
    SerialDeviceSource* DeviceSource = nullptr;

    /// The loaded-file panel in the window's body: one value per row (file, folder, kind, size,
    /// flash); an empty list shows that nothing is loaded.
    void ShowLoadedFile(const QStringList& values);
    /// The panel's values as shown; empty when nothing is loaded.
    QStringList LoadedFileValues() const;

    /// The settings command: the dialog, then the network check.
    void SettingsCommand();

    /// The socket the network check listens on: the composition gives the network link's data
    /// socket, which the check after the settings dialog then also stops listening. Unset, each
    /// check makes a socket of its own for the moment.
    TcpSocket* CheckSocket = nullptr;
    QAction* Command(const QString& name) const { return m_commands.value(name); }
    QWidget* Frame1() const { return m_frame1; }

    // MainHost
    void SetStatus(const QString& text) override;
    QString Status() const override;
    void SetConnectionLine(const QString& text) override;
    QString ConnectionLine() const override;
    void SetCaption(const QString& caption) override { setWindowTitle(caption); }
    QString Caption() const override { return windowTitle(); }
    void SetCommandEnabled(const QString& name, bool enabled) override;
    bool CommandEnabled(const QString& name) const override;
    void SetCommandVisible(const QString& name, bool visible) override;
    void ShowConnected(bool connected) override;
    void ShowMainWindow(bool shown) override { setVisible(shown); }
    void StartClock() override;
    void StopClock() override;
    Timer& Timer1() override { return *m_timer1; }
    Timer& Timer2() override { return *m_timer2; }
    Timer& Timer3() override { return *m_timer3; }
    Timer& Timer5() override { return *m_timer5; }
    ProgressWindow& Form1() override;
    void SetTransferProgressView(TransferProgressView* view) override { m_progressView = view; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QAction* AddItem(QMenu* menu, const QString& name, const QString& caption, bool shown,
                     bool enabled, std::function<void()> run);
    void BuildMenus();
    void BuildToolbar();
    void BuildCentre();
    void ExitCommand();
    void AboutCommand();
    void SimulationCommand();
    void ShowLog();
    void Run(const std::function<void()>& handler);
    void WithCheckSocket(const std::function<void(TcpSocket&)>& check);

    Platform& m_platform;
    AppState& m_app;
    RxState& m_rx;
    std::unique_ptr<Timer> m_timer1, m_timer2, m_timer3, m_timer4, m_timer5;
    std::unique_ptr<ProgressForm> m_form1;
    TransferProgressView* m_progressView = nullptr;
    QHash<QString, QAction*> m_commands;
    /// Enabled state as the commands set it; a hidden action reports itself disabled to Qt.
    QHash<QString, bool> m_enabled;
    QToolBar* m_toolbar = nullptr;
    QLabel* m_text1 = nullptr;
    QLabel* m_text2 = nullptr;
    QLabel* m_text3 = nullptr;
    QWidget* m_frame1 = nullptr;
    QWidget* m_loaded = nullptr;       ///< the loaded-file panel's rows
    QLabel* m_nothingLoaded = nullptr; ///< shown instead of them
    QList<QLabel*> m_loadedValues;
    QLabel* m_imgConnected = nullptr;
    QLabel* m_imgNotConnected = nullptr;
    bool m_ended = false;
    bool m_unloading = false;
};
