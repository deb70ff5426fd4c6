// MainWindow: commands, lines, timers, the load sequence and the orderly shutdown.
#include "MainWindow.h"

#include "AboutDialog.h"
#include "LogWindow.h"
#include "ProgressForm.h"
#include "SettingsDialog.h"
#include "core/Settings.h"
#include "core/StartUp.h"
#include "core/Texts.h"
#include "platform/Platform.h"
#include "platform/widgets/Centre.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The connection indicator's two pictures: a lit plug and a dark one.
QPixmap IndicatorPicture(bool connected) {
    // Both pictures are 40 by 40 with a 32-pixel disc inset by 4: green with a tick when
    // connected, grey with a cross when not.
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = connected ? QColor(0x2e, 0xa0, 0x43) : QColor(0x9a, 0x9a, 0x9a);
    p.setPen(QPen(fill.darker(140), 2));
    p.setBrush(fill);
    p.drawEllipse(QRectF(4, 4, 32, 32));
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    if (connected) {
        p.drawLine(QPointF(12, 20), QPointF(18, 26));
        p.drawLine(QPointF(18, 26), QPointF(28, 14));
    } else {
        p.drawLine(QPointF(14, 14), QPointF(26, 26));
        p.drawLine(QPointF(26, 14), QPointF(14, 26));
    }
    return pm;
}

// A sunken, selectable text line that stays at least one text line plus 8 pixels high, even when
// it is empty.
QLabel* LineLabel(const QString& name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setMinimumHeight(label->fontMetrics().height() + 8);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// The tick handlers use the labels and the progress view that BuildCentre makes at the end of this
// constructor.
MainWindow::MainWindow(Platform& platform, AppState& app, RxState& rx)
    : m_platform(platform), m_app(app), m_rx(rx) {
    setObjectName(QStringLiteral("frm_main"));
    setWindowTitle(kAppTitle);
    resize(720, 420);

    // Intervals in milliseconds: Timer1 drives the clock line, Timer2 clears the status, Timer3
    // drives the transfer progress and Timer5 drives the progress window.
    m_timer1 = platform.loop.CreateTimer(250);
    m_timer2 = platform.loop.CreateTimer(3000);
    m_timer3 = platform.loop.CreateTimer(1000);
    m_timer4 = platform.loop.CreateTimer(10000); // kept for its interval; it has no work
    m_timer5 = platform.loop.CreateTimer(150);
    m_timer1->OnTick = [this] {
        m_text3->setText(QStringLiteral("Time: ") +
                         m_platform.clock.Now().toString(QStringLiteral("hh:mm:ss")) + ' ');
    };
    m_timer2->OnTick = [this] {
        SetStatus(kStatusPrefix);
        m_timer2->SetEnabled(false);
    };
    // Timer3 passes itself, so that the tick can stop it when the transfer has ended.
    m_timer3->OnTick = [this] {
        TransferProgressTick(m_app, DataLength(), m_platform.clock, m_progressView, *m_timer3);
    };
    // Form1 makes the progress window on its first tick if it does not exist yet.
    m_timer5->OnTick = [this] { ProgressWindowTick(m_app, Form1()); };

    // Called by UnloadSequence once shutdown has been accepted.
    OnEnded = [] { QCoreApplication::quit(); };
    Handlers.Settings = [this] { SettingsCommand(); };

    BuildMenus();
    BuildToolbar();
    BuildCentre();
}

MainWindow::~MainWindow() = default;

// Registers the action under its name in m_commands and records its enabled state in m_enabled,
// which is what CommandEnabled reports. A null menu puts the item straight on the menu bar.
QAction* MainWindow::AddItem(QMenu* menu, const QString& name, const QString& caption, bool shown,
                             bool enabled, std::function<void()> run) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setVisible(shown);
    action->setEnabled(enabled);
    m_enabled.insert(name, enabled);
    // Without a handler the item does nothing, as for mnuVerity.
    if (run)
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    if (menu)
        menu->addAction(action);
    else
        menuBar()->addAction(action);
    m_commands.insert(name, action);
    return action;
}

// A handler that was never assigned makes the command do nothing.
void MainWindow::Run(const std::function<void()>& handler) {
    if (handler)
        handler();
}

void MainWindow::BuildMenus() {
    // The menu's own action is registered under the menu's name, so that
    // SetCommandEnabled("mnuFile") switches the whole menu.
    auto addMenu = [this](const QString& name, const QString& caption) {
        QMenu* menu = menuBar()->addMenu(caption);
        menu->setObjectName(name);
        menu->menuAction()->setObjectName(name);
        m_commands.insert(name, menu->menuAction());
        m_enabled.insert(name, true);
        return menu;
    };

    QMenu* file = addMenu(QStringLiteral("mnuFile"), QStringLiteral("&File"));
    AddItem(file, QStringLiteral("mnuLoadFile"), QStringLiteral("&Load File To Programmer Buffer"),
            true, true, [this] { Run(Handlers.Load); });
    // Save starts hidden and disabled.
    AddItem(file, QStringLiteral("mnuSaveFile"),
            QStringLiteral("&Save File From Programmer Buffer"), false, false,
            [this] { Run(Handlers.Save); });
    file->addSeparator();
    AddItem(file, QStringLiteral("mnuClear"), QStringLiteral("&Clear Buffer"), true, false,
            [this] { Run(Handlers.Clear); });
    file->addSeparator();
    AddItem(file, QStringLiteral("mnuFileExit"), QStringLiteral("E&xit"), true, true,
            [this] { ExitCommand(); });

    QMenu* port = addMenu(QStringLiteral("mnuPort"), QStringLiteral("&Port"));
    AddItem(port, QStringLiteral("mnuOpenPort"), QStringLiteral("&Open"), false, true,
            [this] { Run(Handlers.OpenPort); });
    AddItem(port, QStringLiteral("mnuClosePort"), QStringLiteral("C&lose"), false, false,
            [this] { Run(Handlers.ClosePort); });
    port->addSeparator()->setVisible(false);
    AddItem(port, QStringLiteral("mnuSettings"), QStringLiteral("Se&ttings"), true, true,
            [this] { Run(Handlers.Settings); });

    QMenu* flash = addMenu(QStringLiteral("mnuFlash"), QStringLiteral("&Flash"));
    AddItem(flash, QStringLiteral("mnuRead"), QStringLiteral("&Read"), false, false,
            [this] { Run(Handlers.Read); });
    AddItem(flash, QStringLiteral("mnuProgram"), QStringLiteral("&Program"), true, false,
            [this] { Run(Handlers.Program); });
    AddItem(flash, QStringLiteral("mnuVerity"), QStringLiteral("&Verity"), false, false, {});
    AddItem(flash, QStringLiteral("mnuErase"), QStringLiteral("&Erase"), false, false,
            [this] { Run(Handlers.Erase); });

    // Sits directly on the menu bar and starts hidden; ApplySettings hides it again whenever RS232
    // is chosen.
    AddItem(nullptr, QStringLiteral("mnuSpMode"), QStringLiteral("&SpecialMode"), false, true,
            [this] { Run(Handlers.SpecialMode); });
    AddItem(nullptr, QStringLiteral("mnuAbout"), QStringLiteral("&About"), true, true,
            [this] { AboutCommand(); });

    // The whole Simulation menu is hidden; its checkable On/Off item is what SimulationCommand
    // reads.
    QMenu* simulation = addMenu(QStringLiteral("mnuSimulation"), QStringLiteral("Simu&lation"));
    simulation->menuAction()->setVisible(false);
    QAction* on = AddItem(simulation, QStringLiteral("mnuOn"), QStringLiteral("On/Off"), true, true,
                          [this] { SimulationCommand(); });
    on->setCheckable(true);

    // The session log is ours, not the scale's: it sits last and never changes state.
    QMenu* log = addMenu(QStringLiteral("mnuLog"), QStringLiteral("&Log"));
    QAction* showLog = AddItem(log, QStringLiteral("mnuShowLog"), QStringLiteral("Session &Log..."),
                               true, true, [this] { ShowLog(); });
    showLog->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // Checks the handler inline, the same way Run does.
    AddItem(log, QStringLiteral("mnuJobHistory"), QStringLiteral("&Job History..."), true, true,
            [this] {
                if (Handlers.JobHistory)
                    Handlers.JobHistory();
            });
}

// The buttons go into the same maps as the menu items under their keys, so
// SetCommandEnabled("SendHexFile") and CommandEnabled reach the buttons too.
void MainWindow::BuildToolbar() {
    m_toolbar = addToolBar(QStringLiteral("Toolbar"));
    m_toolbar->setObjectName(QStringLiteral("tbrToolBar"));
    m_toolbar->setMovable(false);
    m_toolbar->setIconSize(QSize(28, 28));
    struct Button {
        const char* key;
        const char* tip;
        QStyle::StandardPixmap icon;
        bool enabled;
    };
    const Button buttons[] = {
        {"OpenHexFile", "Open File...", QStyle::SP_DialogOpenButton, true},
        {"ClearBuffer", "Clear Buffer...", QStyle::SP_DialogDiscardButton, false},
        {"Settings", "Port Settings...", QStyle::SP_FileDialogDetailedView, true},
        {"SendHexFile", "Program Flash...", QStyle::SP_ArrowUp, false},
        {"ReceiveHexFile", "Read Data From Flash...", QStyle::SP_ArrowDown, true},
    };
    for (const Button& b : buttons) {
        const QString key = QString::fromLatin1(b.key);
        auto* action = new QAction(style()->standardIcon(b.icon), QString::fromLatin1(b.tip), this);
        action->setObjectName(key);
        action->setToolTip(QString::fromLatin1(b.tip));
        action->setEnabled(b.enabled);
        connect(action, &QAction::triggered, this, [this, key] { ToolbarClick(key); });
        m_toolbar->addAction(action);
        // The button widget gets the key as its object name as well, so that it can be found by
        // name.
        if (QWidget* w = m_toolbar->widgetForAction(action))
            w->setObjectName(key);
        m_commands.insert(key, action);
        m_enabled.insert(key, b.enabled);
    }
}

// An unknown key does nothing; "Settings" reaches the same handler as the mnuSettings item.
void MainWindow::ToolbarClick(const QString& key) {
    if (key == QLatin1String("OpenHexFile"))
        Run(Handlers.Load);
    else if (key == QLatin1String("ClearBuffer"))
        Run(Handlers.Clear);
    else if (key == QLatin1String("Settings"))
        Run(Handlers.Settings);
    else if (key == QLatin1String("SendHexFile"))
        Run(Handlers.Program);
    else if (key == QLatin1String("ReceiveHexFile"))
        Run(Handlers.Read);
}

void MainWindow::BuildCentre() {
    auto* centre = new QWidget(this);
    centre->setObjectName(QStringLiteral("centre"));
    auto* layout = new QVBoxLayout(centre);

    auto* banner = new QLabel(QStringLiteral("Flashkit"), centre);
    banner->setObjectName(QStringLiteral("lblBanner"));
    QFont f = banner->font();
    f.setPointSizeF(f.pointSizeF() * 2.2);
    f.setBold(true);
    banner->setFont(f);
    banner->setStyleSheet(QStringLiteral("color: #5a6b7b;"));
    banner->setAlignment(Qt::AlignCenter);
    layout->addStretch(1);
    layout->addWidget(banner);
    layout->addStretch(1);

    // What is in the programmer buffer, for the operator who comes to the window later: the
    // title only names the file, and only after a load.
    auto* panel = new QGroupBox(QStringLiteral("Programmer buffer"), centre);
    panel->setObjectName(QStringLiteral("fraLoaded"));
    auto* panelLayout = new QVBoxLayout(panel);
    m_nothingLoaded = new QLabel(QStringLiteral("No file loaded."), panel);
    m_nothingLoaded->setObjectName(QStringLiteral("lblNothingLoaded"));
    panelLayout->addWidget(m_nothingLoaded);
    m_loaded = new QWidget(panel);
    auto* rows = new QFormLayout(m_loaded);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setLabelAlignment(Qt::AlignRight);
    const std::pair<const char*, const char*> names[] = {{"lblLoadedName", "File:"},
                                                         {"lblLoadedFolder", "Folder:"},
                                                         {"lblLoadedKind", "Kind:"},
                                                         {"lblLoadedSize", "Size:"},
                                                         {"lblLoadedFlash", "Flash:"}};
    // The label order (name, folder, kind, size, flash) is the index order that ShowLoadedFile and
    // LoadedFileValues use, and the order in which Wiring passes the summary.
    for (const auto& [name, caption] : names) {
        auto* value = new QLabel(m_loaded);
        value->setObjectName(QLatin1String(name));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        rows->addRow(QString::fromLatin1(caption), value);
        m_loadedValues << value;
    }
    QFont bold = m_loadedValues[0]->font();
    bold.setBold(true);
    m_loadedValues[0]->setFont(bold);
    panelLayout->addWidget(m_loaded);
    // Hidden until ShowLoadedFile receives values; "No file loaded." shows meanwhile.
    m_loaded->hide();
    layout->addWidget(panel);

    m_text1 = LineLabel(QStringLiteral("Text1"));
    m_text2 = LineLabel(QStringLiteral("Text2"));
    m_text3 = LineLabel(QStringLiteral("Text3"));
    auto* lines = new QHBoxLayout;
    // Stretch 5:3:2 shares the width between the status line, the connection line and the clock
    // line.
    lines->addWidget(m_text1, 5);
    lines->addWidget(m_text2, 3);
    lines->addWidget(m_text3, 2);
    layout->addLayout(lines);

    // The indicator is placed by hand: the resize rule keeps it near the right edge.
    m_frame1 = new QFrame(centre);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    // Both pictures lie on the same spot inside the frame, and ShowConnected raises the one that
    // should show.
    m_frame1->setFixedSize(44, 44);
    m_imgConnected = new QLabel(m_frame1);
    m_imgConnected->setObjectName(QStringLiteral("imgConnected"));
    m_imgConnected->setPixmap(IndicatorPicture(true));
    m_imgConnected->setToolTip(QStringLiteral("Connected"));
    m_imgNotConnected = new QLabel(m_frame1);
    m_imgNotConnected->setObjectName(QStringLiteral("imgNotConnected"));
    m_imgNotConnected->setPixmap(IndicatorPicture(false));
    m_imgNotConnected->setToolTip(QStringLiteral("Not connected"));
    for (QLabel* img : {m_imgConnected, m_imgNotConnected})
        img->setGeometry(2, 2, 40, 40);
    // Only the y of 8 stays; resizeEvent sets the x.
    m_frame1->move(0, 8);
    setCentralWidget(centre);
    // The window starts with the not-connected picture on top.
    ShowConnected(false);
}

// values.value(i) gives an empty text past the end, so a shorter list blanks the remaining rows;
// an empty list brings back "No file loaded.".
void MainWindow::ShowLoadedFile(const QStringList& values) {
    const bool loaded = !values.isEmpty();
    for (int i = 0; i < m_loadedValues.size(); ++i)
        m_loadedValues[i]->setText(values.value(i));
    m_loaded->setVisible(loaded);
    m_nothingLoaded->setVisible(!loaded);
}

QStringList MainWindow::LoadedFileValues() const {
    QStringList values;
    // isHidden reflects the explicit hide, so the result is right even before the window is first
    // shown.
    if (m_loaded->isHidden())
        return values;
    for (const QLabel* value : m_loadedValues)
        values << value->text();
    return values;
}

// Example: a central widget 700 pixels wide puts the 44-pixel frame at x = 700 - 66 = 634.
void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (m_frame1 && centralWidget())
        m_frame1->move(static_cast<int>(centralWidget()->width() - 1.5 * m_frame1->width()),
                       m_frame1->y());
}

void MainWindow::SetStatus(const QString& text) {
    // The idle line ("Status: ", put back every three seconds) says nothing worth keeping.
    if (m_text1->text() != text && text.trimmed() != kStatusPrefix.trimmed())
        m_platform.log.Write(QStringLiteral("status"), text);
    m_text1->setText(text);
}
QString MainWindow::Status() const {
    return m_text1->text();
}

void MainWindow::SetConnectionLine(const QString& text) {
    // Only a change of text reaches the session log.
    if (m_text2->text() != text)
        m_platform.log.Write(QStringLiteral("connection"), text);
    m_text2->setText(text);
}
QString MainWindow::ConnectionLine() const {
    return m_text2->text();
}

// An unknown name is ignored and leaves m_enabled unchanged.
void MainWindow::SetCommandEnabled(const QString& name, bool enabled) {
    if (QAction* a = m_commands.value(name)) {
        a->setEnabled(enabled);
        m_enabled.insert(name, enabled);
    }
}

bool MainWindow::CommandEnabled(const QString& name) const {
    // A name that was never registered reports false.
    return m_enabled.value(name, false);
}

// Visibility is not recorded in m_enabled.
void MainWindow::SetCommandVisible(const QString& name, bool visible) {
    if (QAction* a = m_commands.value(name))
        a->setVisible(visible);
}

void MainWindow::ShowConnected(bool connected) {
    (connected ? m_imgConnected : m_imgNotConnected)->raise();
}

void MainWindow::StartClock() {
    m_timer1->SetEnabled(true);
}

void MainWindow::StopClock() {
    m_timer1->SetEnabled(false);
    m_text3->clear();
}

ProgressWindow& MainWindow::Form1() {
    // Made on first use; the window gets a query that reports whether Timer5 is running.
    if (!m_form1)
        m_form1 = std::make_unique<ProgressForm>([this] { return m_timer5->Enabled(); });
    return *m_form1;
}

// Uses the socket Wiring assigned to CheckSocket, which is the network session's data socket.
// Otherwise a socket is made from platform.sockets just for this check and destroyed when it
// returns.
void MainWindow::WithCheckSocket(const std::function<void(TcpSocket&)>& check) {
    if (CheckSocket) {
        check(*CheckSocket);
        return;
    }
    const std::unique_ptr<TcpSocket> own = m_platform.sockets();
    check(*own);
}

void MainWindow::LoadSequence() {
    // Clears the simulation mark before the core load sequence runs.
    Command(QStringLiteral("mnuOn"))->setChecked(false);
    ::CentreOnScreen(*this);
    WithCheckSocket(
        [this](TcpSocket& socket) { ::LoadSequence(m_platform, m_app, *this, socket); });
}

bool MainWindow::UnloadSequence() {
    // When the core sequence refuses, the window stays open and nothing is stopped.
    if (!::UnloadSequence(m_platform, m_app))
        return false;
    m_ended = true;
    m_timer1->SetEnabled(false);
    if (m_form1)
        m_form1->hide();
    if (OnEnded)
        OnEnded();
    return true;
}

// m_ended lets the close that follows a finished shutdown through. A busy application is never
// closed, and m_unloading refuses a second close that arrives while UnloadSequence is still
// running.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_ended) {
        event->accept();
        return;
    }
    if (m_app.BusyFlag || m_unloading) {
        event->ignore();
        return;
    }
    m_unloading = true;
    const bool ended = UnloadSequence();
    m_unloading = false;
    if (ended)
        event->accept();
    else
        event->ignore();
}

void MainWindow::ExitCommand() {
    // Does nothing while busy; otherwise the close goes through closeEvent and the unload
    // sequence.
    if (m_app.BusyFlag)
        return;
    close();
}

void MainWindow::AboutCommand() {
    AboutDialog about(this);
    about.exec();
}

void MainWindow::SimulationCommand() {
    QAction* on = Command(QStringLiteral("mnuOn"));
    // The action toggles its own mark on a click; the mark it had before decides.
    if (!on->isChecked()) {
        return; // the mark was set: it is now removed, which also ends a running wait
    }
    // The guard ends the wait if the action is destroyed meanwhile. The wait also ends when the
    // mark is removed, or when a receive with code 0x17 arrives.
    QPointer<QAction> guard(on);
    m_platform.loop.WaitUntil(
        [&] { return !guard || !guard->isChecked() || (m_rx.RxArrived && m_rx.RxCode == 0x17); });
    // Still checked means that the arrival ended the wait, so the arrival is consumed.
    if (guard && guard->isChecked())
        m_rx.RxArrived = false;
}

void MainWindow::ShowLog() {
    // Reuses the open log window. WA_DeleteOnClose frees it on close, so the next call makes a new
    // one.
    auto* window = findChild<LogWindow*>();
    if (!window) {
        window = new LogWindow(m_platform.log, m_platform.dialogs, this);
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
}

void MainWindow::SettingsCommand() {
    // Does nothing while busy.
    if (m_app.BusyFlag)
        return;
    SerialPort& port = m_platform.serial;
    const SettingsView view =
        LoadPropertySettings(port.Settings(), port.PortNumber(), port.DevicePath(),
                             m_app.TransportType, m_app.ModelIndex);
    // Declared before the dialog, so it outlives the dialog, which refers to it when no
    // DeviceSource is set; without a SerialDevices callback the list is empty.
    FixedSerialDevices paths =
        FixedSerialDevices::FromPaths(SerialDevices ? SerialDevices() : QStringList());
    SettingsDialog dialog(
        view,
        [this](const SettingsChoice& choice) {
            return ApplySettings(choice, m_platform, m_app, *this);
        },
        [this](int number) { return m_platform.serial.DeviceOf(number); },
        DeviceSource ? *DeviceSource : static_cast<SerialDeviceSource&>(paths), this);
    dialog.exec();
    // Runs after every close of the dialog, whether or not anything was applied.
    WithCheckSocket(
        [this](TcpSocket& socket) { AfterSettingsDialog(m_platform, m_app, *this, socket); });
}
