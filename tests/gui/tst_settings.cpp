// The settings command offscreen: the dialog's contents, OK and its failures, the transport switch,
// the after-dialog network check, and what reaches the settings store.
#include "MainWindowRig.h"
#include "Pty.h"
#include "WhileModal.h"
#include "platform/SerialDeviceModel.h"
#include "platform/qt/QtSerialDevices.h"
#include "platform/qt/QtSerialPort.h"
#include "platform/qt/QtSettingsStore.h"
#include "shell/forms/MainWindow.h"
#include "shell/forms/SettingsDialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <ctime>

namespace {

/// A loaded main window; the store's record of writes starts empty.
struct Window : MainWindowRig {
    // model is the scale model; the mode-frame test names 0, 1 and 2 as TX300, KD20 and KD30.
    // transtype is stored before loading, and address is the local address the network check sees.
    explicit Window(int model = 1, const QString& transtype = "1",
                    const QString& address = "10.10.10.5")
        : MainWindowRig(model) {
        // Local address and transport must be set before Load, since loading reads them.
        rig.localAddress = address;
        rig.Store("Transtype", transtype);
        // A fixed device list replaces the system scan, so the dialog's contents do not depend on
        // the machine.
        main->SerialDevices = [] { return QStringList{"/dev/ttyUSB0", "/dev/ttyS0"}; };
        Load();
        // Writes made while loading are dropped, so each test sees only what its own actions
        // store.
        rig.settings.writes.clear();
    }
    QString Stored(const QString& key) const {
        // Keys live under Flashkit/Property/. "(none)" marks a key never stored, so it cannot be
        // mistaken for an empty value.
        return rig.settings.values.value("Flashkit/Property/" + key, "(none)");
    }

    /// Opens the settings dialog and lets `act` work on it while it is open (a dialog that `act`
    /// leaves open is cancelled after it); false, with the reason logged, when none came up.
    bool Settings(const std::function<void(SettingsDialog&)>& act) {
        // The watcher is set up before the trigger because trigger runs the dialog's modal loop
        // and returns only after it closes. act runs inside that loop.
        WhileModal<SettingsDialog> dialog(act);
        main->Command("mnuSettings")->trigger();
        if (dialog.Done())
            return true;
        // Why() holds the watcher's reason, so a failed test says why no dialog came up.
        qWarning("%s", dialog.Why());
        return false;
    }
    /// The settings command when it must open nothing: whether no modal dialog came up.
    bool SettingsOpensNothing() {
        // Watches for a dialog of any type and does nothing with it, only to see whether one
        // appears.
        WhileModal<QDialog> any([](QDialog&) {});
        main->Command("mnuSettings")->trigger();
        return any.NoneShown();
    }
};

// A missing control means a broken test setup, so qFatal stops the run instead of letting a null
// pointer be used.
template <typename T> T* Child(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(name);
    if (!c)
        qFatal("no control %s", name);
    return c;
}

// Selects the entry by its exact text. A text not in the list fails the check, which returns from
// Pick and leaves the selection unchanged.
void Pick(QWidget& d, const char* box, const QString& text) {
    auto* c = Child<QComboBox>(d, box);
    const int i = c->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    c->setCurrentIndex(i);
}

void Ok(QWidget& d) {
    Child<QPushButton>(d, "cmdOK")->click();
}

// Process CPU time in seconds, summed over all threads; for example, 3 s and 250000000 ns give
// 3.25.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

/// Clicks the device list's row that shows `path`; false when no row shows it.
bool ClickDevice(SettingsDialog& d, const QString& path) {
    // The row comes from the dialog's device model, and the cell from the view's model in the
    // Description column. The cell is scrolled into view first, so its rectangle is on screen and
    // a click at its centre hits it.
    auto* list = Child<QTreeView>(d, "lstDevices");
    const int row = d.Devices().RowOf(path);
    if (row < 0)
        return false;
    const QModelIndex cell = list->model()->index(row, SerialDeviceModel::Description);
    list->scrollTo(cell);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(cell).center());
    return true;
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    // Port settings set before opening must show in the combos, with parity e shown as Even.
    // Values are read inside the lambda, while the dialog exists, and compared after it closes.
    void dialogShowsWhatThePortHolds() {
        Window w;
        w.rig.serial.SetSettings("9600,e,7,2");
        QString caption, tab;
        QStringList ports, speeds, parities;
        QString speed, parity, data, stop, port, device;
        bool rs232 = false, portEnabled = false;
        QVERIFY(w.Settings([&](SettingsDialog& d) {
            caption = d.windowTitle();
            auto* tabs = Child<QTabWidget>(d, "tabSettings");
            tab = tabs->tabText(0);
            for (int i = 0; i < Child<QComboBox>(d, "cboPort")->count(); ++i)
                ports << Child<QComboBox>(d, "cboPort")->itemText(i);
            for (int i = 0; i < Child<QComboBox>(d, "cboSpeed")->count(); ++i)
                speeds << Child<QComboBox>(d, "cboSpeed")->itemText(i);
            for (int i = 0; i < Child<QComboBox>(d, "cboParity")->count(); ++i)
                parities << Child<QComboBox>(d, "cboParity")->itemText(i);
            speed = Child<QComboBox>(d, "cboSpeed")->currentText();
            parity = Child<QComboBox>(d, "cboParity")->currentText();
            data = Child<QComboBox>(d, "cboDataBits")->currentText();
            stop = Child<QComboBox>(d, "cboStopBits")->currentText();
            port = Child<QComboBox>(d, "cboPort")->currentText();
            device = Child<QComboBox>(d, "cboDevice")->currentText();
            rs232 = Child<QRadioButton>(d, "Option1")->isChecked();
            portEnabled = Child<QComboBox>(d, "cboPort")->isEnabled();
            // Cancel closes the dialog and, as checked below, stores nothing.
            Child<QPushButton>(d, "cmdCancel")->click();
        }));
        QCOMPARE(caption, QStringLiteral("Settings"));
        QCOMPARE(tab, QStringLiteral("Option"));
        QCOMPARE(ports,
                 (QStringList{"Com1", "Com2", "Com3", "Com4", "Com5", "Com6", "Com7", "Com8"}));
        QCOMPARE(speeds, (QStringList{"2400", "4800", "9600", "19200", "28800", "38400", "57600"}));
        QCOMPARE(parities, (QStringList{"Even", "Odd", "None", "Space"}));
        QCOMPARE(speed, QStringLiteral("9600"));
        QCOMPARE(parity, QStringLiteral("Even"));
        QCOMPARE(data, QStringLiteral("7"));
        QCOMPARE(stop, QStringLiteral("2"));
        QCOMPARE(port, QStringLiteral("Com1"));
        // The device box shows the path the rig gives Com1.
        QCOMPARE(device, QStringLiteral("/dev/fake1"));
        QVERIFY(rs232);
        QVERIFY(portEnabled);
        QVERIFY(w.rig.settings.writes.isEmpty()); // CANCEL changes nothing
    }

    void modeFrameByModel_data() {
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("enabled");
        // Each row gives the model index and whether the mode frame is enabled for it.
        QTest::addRow("TX300") << 0 << true;
        QTest::addRow("KD20") << 1 << false;
        QTest::addRow("KD30") << 2 << true;
    }
    void modeFrameByModel() {
        QFETCH(int, model);
        QFETCH(bool, enabled);
        Window w(model);
        // Starts as the opposite of the expected value, so the comparison cannot pass unless the
        // lambda ran.
        bool frame = !enabled;
        QVERIFY(w.Settings(
            [&](SettingsDialog& d) { frame = Child<QGroupBox>(d, "fraMode")->isEnabled(); }));
        QCOMPARE(frame, enabled);
    }

    void okUntouchedSavesOnlyTheTransport() {
        Window w;
        // The port is marked closed and the open count is taken, so OK can be shown to open it
        // exactly once.
        w.rig.serial.open = false; // a port that is closed gets opened
        const int opens = w.rig.serial.openCalls;
        QVERIFY(w.Settings([](SettingsDialog& d) { Ok(d); }));
        // Even an untouched OK stores the transport, and only the transport, with no "Settings has
        // changed." status.
        QCOMPARE(w.rig.settings.writes, QStringList{"Flashkit/Property/Transtype=1"});
        QVERIFY(!w.Line("Text1").contains("Settings has changed."));
        QVERIFY(w.rig.serial.open);
        QCOMPARE(w.rig.serial.openCalls, opens + 1);
        // mnuSpMode stays hidden for this model.
        QVERIFY(!w.main->Command("mnuSpMode")->isVisible());
    }

    void newLineSettingsGoToThePortAndTheStore() {
        Window w;
        QVERIFY(w.Settings([](SettingsDialog& d) {
            Pick(d, "cboSpeed", "9600");
            Pick(d, "cboParity", "Odd");
            Pick(d, "cboDataBits", "7");
            Pick(d, "cboStopBits", "2");
            Ok(d);
        }));
        // The port is given the parity in upper case, "O", while the store and Text2 hold the
        // lower-case "o".
        QCOMPARE(w.rig.serial.settingsGiven.last(), QStringLiteral("9600,O,7,2"));
        QCOMPARE(w.Stored("Settings"), QStringLiteral("9600,o,7,2"));
        QCOMPARE(w.Stored("CommPort"), QStringLiteral("1"));
        QCOMPARE(w.Stored("Transtype"), QStringLiteral("1"));
        QCOMPARE(w.Line("Text2"), QStringLiteral("Settings: 9600,o,7,2"));
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: Settings has changed."));
        // The changed status starts Timer2, which clears it after 3000 of the simulated loop.
        QVERIFY(w.main->Timer2().Enabled());
        w.rig.loop.Advance(3000);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: "));
    }

    void portThatCannotBeOpenedKeepsTheDialogAndTheStore() {
        Window w;
        // Opening Com3 fails with this text. The dialog stays open so the choice can be corrected,
        // the port number stays 1 and nothing reaches the store.
        w.rig.serial.openErrors.insert(3, "No such device: Com3 (/dev/fake3).");
        bool stillOpen = false;
        QVERIFY(w.Settings([&](SettingsDialog& d) {
            Pick(d, "cboPort", "Com3");
            Ok(d);
            stillOpen = d.isVisible();
        }));
        QVERIFY(stillOpen);
        QCOMPARE(w.rig.dialogs.Texts(), QStringList{"No such device: Com3 (/dev/fake3)."});
        QCOMPARE(w.rig.dialogs.shown[0].icon, MsgIcon::Exclamation);
        QCOMPARE(w.rig.serial.number, 1);
        QVERIFY(w.rig.settings.writes.isEmpty());
    }

    // A change the device cannot take: the port's own text, the dialog stays, nothing is saved,
    // and the port is put back as it was.
    void lineSettingsTheDeviceRefusesAreNotSaved_data() {
        // Each row gives the port chosen and whether it was open before the dialog.
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("openBefore");
        QTest::addRow("same port, open") << "Com1" << true;
        QTest::addRow("same port, closed") << "Com1" << false;
        QTest::addRow("switch to Com2") << "Com2" << true;
    }
    void lineSettingsTheDeviceRefusesAreNotSaved() {
        QFETCH(QString, port);
        QFETCH(bool, openBefore);
        Window w;
        // The Com number is the last character of the name, so "Com2" gives 2. Only one digit is
        // read, which covers the ports used here.
        const int number = port.right(1).toInt();
        // That port's device refuses exactly the line settings picked below.
        w.rig.serial.deviceRefuses.insert(number, {"9600,o,7,2"});
        if (!openBefore)
            w.rig.serial.Close();
        bool stillOpen = false;
        QVERIFY(w.Settings([&](SettingsDialog& d) {
            Pick(d, "cboPort", port);
            Pick(d, "cboSpeed", "9600");
            Pick(d, "cboParity", "Odd");
            Pick(d, "cboDataBits", "7");
            Pick(d, "cboStopBits", "2");
            Ok(d);
            stillOpen = d.isVisible();
        }));
        QVERIFY(stillOpen);
        // The message names the port and the refused settings. Afterwards the port is back on Com1
        // with 38400,n,8,1 and no change status is shown.
        QCOMPARE(
            w.rig.dialogs.Texts(),
            QStringList{
                QStringLiteral("Com%1 cannot take the line settings 9600,o,7,2.").arg(number)});
        QCOMPARE(w.rig.dialogs.shown[0].icon, MsgIcon::Exclamation);
        QVERIFY2(w.rig.settings.writes.isEmpty(), qPrintable(w.rig.settings.writes.join('|')));
        QCOMPARE(w.rig.serial.number, 1);
        QCOMPARE(w.rig.serial.Settings(), QStringLiteral("38400,n,8,1"));
        QVERIFY(!w.Line("Text1").contains("Settings has changed."));
    }

    void aFailedSwitchShowsTheClosedPort_data() {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("speedAfter");
        // "open" makes Com3 fail to open, and "settings" makes Com3 refuse the current
        // 38400,n,8,1. The second OK picks either the unchanged 38400 or 9600, and both must open
        // the port again.
        QTest::addRow("no open, then OK") << "open"
                                          << "38400";
        QTest::addRow("no open, then new speed") << "open"
                                                 << "9600";
        QTest::addRow("settings refused, then OK") << "settings"
                                                   << "38400";
        QTest::addRow("settings refused, then new speed") << "settings"
                                                          << "9600";
    }
    void aFailedSwitchShowsTheClosedPort() {
        QFETCH(QString, why);
        QFETCH(QString, speedAfter);
        Window w;
        w.main->SetCommandEnabled("mnuLoadFile", false); // a file is loaded
        // Program is enabled as it would be with a port open and a file loaded, so the switch can
        // be seen to disable it.
        w.main->SetCommandEnabled("mnuProgram", true);
        QVERIFY(w.ConnectedShown());
        if (why == "open")
            w.rig.serial.openErrors.insert(3, "No such device: Com3 (/dev/fake3).");
        else
            w.rig.serial.deviceRefuses.insert(3, {"38400,n,8,1"});
        QVERIFY(w.Settings([&](SettingsDialog& d) {
            Pick(d, "cboPort", "Com3");
            Ok(d);
        }));
        // The port that worked was closed for the switch and stays closed: the window says so.
        QVERIFY(!w.rig.serial.open);
        // Com1 was closed for the switch and is not reopened. The port number stays 1 and nothing
        // is stored.
        QCOMPARE(w.rig.serial.number, 1);
        QVERIFY(!w.ConnectedShown());
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: Port is closed."));
        QCOMPARE(w.Line("Text2"), QStringLiteral("Settings: "));
        QVERIFY(w.Enabled("mnuSettings") && w.Enabled("Settings"));
        QVERIFY(!w.Enabled("mnuProgram") && !w.Enabled("SendHexFile"));
        QVERIFY(w.rig.settings.writes.isEmpty());

        // A later OK that opens the port again shows it open, and the loaded file can go.
        QVERIFY(w.Settings([&](SettingsDialog& d) {
            // Even the unchanged speed is enough: OK opens the closed port, and Text2 then shows
            // the picked speed.
            Pick(d, "cboSpeed", speedAfter);
            Ok(d);
        }));
        // Program comes back because the load command is still disabled, the mark of a loaded
        // file.
        QVERIFY(w.rig.serial.open);
        QVERIFY(w.ConnectedShown());
        QCOMPARE(w.Line("Text2"), QStringLiteral("Settings: %1,n,8,1").arg(speedAfter));
        QVERIFY(w.Enabled("mnuProgram") && w.Enabled("SendHexFile"));
    }

    void anotherPortIsOpenedAndSaved() {
        Window w;
        QVERIFY(w.Settings([](SettingsDialog& d) {
            Pick(d, "cboPort", "Com2");
            Ok(d);
        }));
        // OK switches to Com2, opens it and stores its number with the unchanged line settings.
        QCOMPARE(w.rig.serial.number, 2);
        QVERIFY(w.rig.serial.open);
        QCOMPARE(w.Stored("CommPort"), QStringLiteral("2"));
        QCOMPARE(w.Stored("Settings"), QStringLiteral("38400,n,8,1"));
    }

    void aDeviceCanBeChosenForThePort() {
        Window w;
        QString shownForCom2;
        QVERIFY(w.Settings([&](SettingsDialog& d) {
            Pick(d, "cboPort", "Com2");
            // Choosing Com2 first fills the device box with that port's device. The text typed
            // over it is then used and stored under Flashkit/Ports/Com2.
            shownForCom2 = Child<QComboBox>(d, "cboDevice")->currentText();
            Child<QComboBox>(d, "cboDevice")->setCurrentText("/dev/pts/7");
            Ok(d);
        }));
        QCOMPARE(shownForCom2, QStringLiteral("/dev/fake2"));
        QCOMPARE(w.rig.serial.DevicePath(), QStringLiteral("/dev/pts/7"));
        QVERIFY(w.rig.serial.open);
        QCOMPARE(w.rig.settings.values.value("Flashkit/Ports/Com2"), QStringLiteral("/dev/pts/7"));
    }

    // The list shows what the system knows; a click puts the stable name in the box, and OK
    // stores that for the chosen Com number. A device without one is stored by its node.
    void aListedDeviceIsStoredByItsStableName() {
        // The adapter has a stable name; the onboard port has only its node path and is marked not
        // accessible.
        SerialDevice adapter;
        adapter.path = "/dev/ttyUSB0";
        adapter.byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        adapter.description = "FT232R USB UART";
        adapter.manufacturer = "FTDI";
        adapter.serialNumber = "A50285BI";
        adapter.vidPid = "0403:6001";
        SerialDevice onboard;
        onboard.path = "/dev/ttyS0";
        onboard.accessible = false;
        FixedSerialDevices devices({adapter, onboard});
        Window w;
        // The device source is swapped after the window is built but before the dialog opens,
        // which is when it is read.
        w.main->DeviceSource = &devices;
        QStringList row, boxItems;
        QString access;
        QVERIFY(w.Settings([&](SettingsDialog& d) {
            auto* list = Child<QTreeView>(d, "lstDevices");
            QCOMPARE(list->model()->rowCount(), 2);
            // Row 0's columns, in order: node, stable name without its folder, description,
            // manufacturer, serial number, vendor:product and access.
            for (int c = 0; c < SerialDeviceModel::Columns; ++c)
                row << list->model()->index(0, c).data().toString();
            // The access column of the inaccessible onboard port.
            access = list->model()->index(1, SerialDeviceModel::Access).data().toString();
            auto* box = Child<QComboBox>(d, "cboDevice");
            for (int i = 0; i < box->count(); ++i)
                boxItems << box->itemText(i);
            // Com3 is picked before the click, so the chosen device is stored for Com3.
            Pick(d, "cboPort", "Com3");
            // Clicking the row puts the stable name, not the node, into the device box.
            QVERIFY(ClickDevice(d, adapter.path));
            QCOMPARE(box->currentText(), adapter.byId);
            Ok(d);
        }));
        QCOMPARE(row, (QStringList{"/dev/ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                                   "FT232R USB UART", "FTDI", "A50285BI", "0403:6001", "yes"}));
        QCOMPARE(access, QStringLiteral("no (dialout)"));
        // The box lists the stable name for the adapter and the node for the port that has none.
        QCOMPARE(boxItems, (QStringList{adapter.byId, onboard.path}));
        QCOMPARE(w.rig.settings.values.value("Flashkit/Ports/Com3"), adapter.byId);
        QCOMPARE(w.rig.serial.DevicePath(), adapter.byId);
    }

    // On this machine: an adapter (a pseudo-terminal under a stable-name folder of the test's
    // own) plugged in while the dialog is open appears in its list; idle, the open dialog costs
    // under 1 % of a core; the row chosen is stored by its stable name.
    void theOpenDialogFollowsAPlugAndIdlesQuietly() {
        // The stable-name folder lives under a temporary directory, and the device source is given
        // that folder and that directory. The test therefore does not depend on the machine's own
        // devices.
        QTemporaryDir dev;
        const QString byId = dev.path() + "/serial/by-id";
        const QString link = byId + "/usb-Prolific_PL2303-if00-port0";
        Pty adapter;
        // An empty slave path means no pseudo-terminal was made.
        QVERIFY(!adapter.slavePath.isEmpty());
        QtSerialDevices devices(byId, dev.path());
        Window w;
        w.main->DeviceSource = &devices;
        // -1 marks values the lambda never set, so a lambda that stopped early fails the checks.
        double idleCpu = -1;
        int listingsWhileIdle = -1;
        bool appeared = false, clicked = false;
        QVERIFY(w.Settings([&](SettingsDialog& d) {
            // The folder and link are made only after the dialog is open, so finding the row
            // within 1000 ms proves the open dialog noticed the plug.
            QVERIFY(QDir().mkpath(byId));
            QVERIFY(QFile::link(adapter.slavePath, link));
            appeared = QTest::qWaitFor([&] { return d.Devices().RowOf(link) >= 0; }, 1000);
            // Taken before idling, so the difference counts only re-listings during the quiet
            // period.
            const int listings = d.Devices().Watch().Listings();
            // A plain event loop: QTest::qWait wakes every 10 ms on its own, which is the test's
            // cost, not the dialog's.
            const double before = CpuSeconds();
            QEventLoop idle;
            // Two seconds of idle. The limit of 0.02 CPU seconds checked below is 0.02 / 2 = 1 %
            // of one core.
            QTimer::singleShot(2000, &idle, &QEventLoop::quit);
            idle.exec();
            idleCpu = CpuSeconds() - before;
            listingsWhileIdle = d.Devices().Watch().Listings() - listings;
            clicked = ClickDevice(d, link);
            Ok(d);
        }));
        QVERIFY(appeared);
        // No re-listing happens while nothing changes. The link is stored for Com1, the port
        // selected at start.
        QCOMPARE(listingsWhileIdle, 0);
        QVERIFY2(idleCpu < 0.02, qPrintable(QString::number(idleCpu)));
        QVERIFY(clicked);
        QCOMPARE(w.rig.settings.values.value("Flashkit/Ports/Com1"), link);
    }

    void aDeviceThatFailsIsNotSaved() {
        Window w;
        // A permission error on Com1 whose text mentions the dialout group. The message shown must
        // keep that hint, and the device path stays the one the rig gave Com1.
        w.rig.serial.openErrors.insert(
            1, "Permission denied: Com1 (/dev/ttyUSB0). Add your user to the dialout group.");
        QVERIFY(w.Settings([&](SettingsDialog& d) {
            Child<QComboBox>(d, "cboDevice")->setCurrentText("/dev/ttyUSB0");
            Ok(d);
        }));
        QVERIFY(w.rig.dialogs.Texts().value(0).contains("dialout"));
        QVERIFY(w.rig.settings.writes.isEmpty());
        QCOMPARE(w.rig.serial.DevicePath(), QStringLiteral("/dev/fake1"));
    }

    void switchToEthernetOnAWrongNetwork() {
        // TX300 on RS232, with the local address changed after loading to one on another network.
        Window w(0); // TX300 on RS232
        w.rig.localAddress = "192.168.1.5";
        QVERIFY(w.Settings([](SettingsDialog& d) {
            Child<QRadioButton>(d, "Option2")->setChecked(true);
            Ok(d);
        }));
        // The switch is applied and saved even on the wrong network, and only the transport is
        // written.
        QCOMPARE(w.app.TransportType, Transport::ETHERNET);
        QCOMPARE(w.Stored("Transtype"), QStringLiteral("2"));
        QCOMPARE(w.rig.settings.writes, QStringList{"Flashkit/Property/Transtype=2"});
        // "Settings has changed." came first, then the warning replaced it for good.
        const QString log = w.rig.log.Lines().join('\n');
        // Both lines are looked up in the log and their order is checked, since the status line
        // shows only the last text.
        const int changed = log.indexOf("status: Status: Settings has changed.");
        const int warned = log.indexOf("message: [Flashkit] IP address is invalid");
        QVERIFY(changed >= 0 && warned > changed);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Exit and change IP to 10.10.10.1 - 240 "));
        // Timer2 is off, so the warning is not cleared; advancing 5000 shows that it stays.
        QVERIFY(!w.main->Timer2().Enabled());
        w.rig.loop.Advance(5000);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Exit and change IP to 10.10.10.1 - 240 "));
        QCOMPARE(w.Line("Text2"), QStringLiteral("IP: 192.168.1.5"));
        // Every listed command is blocked while the network is wrong.
        for (const char* name :
             {"mnuFile", "mnuSpMode", "mnuFlash", "OpenHexFile", "SendHexFile", "ClearBuffer"})
            QVERIFY2(!w.main->CommandEnabled(name), name);
        QVERIFY(w.rig.serial.open); // the serial port is not touched
    }

    void cancelUnderEthernetWithoutNetworkStillChecks() {
        Window w(0, "2");
        // With Ethernet stored and a loopback address, the network check runs after the dialog
        // even when it is cancelled. Messages from loading are cleared so only that one counts.
        w.rig.localAddress = "127.0.0.1";
        w.rig.dialogs.shown.clear();
        QVERIFY(w.Settings([](SettingsDialog& d) { Child<QPushButton>(d, "cmdCancel")->click(); }));
        QCOMPARE(w.rig.dialogs.Texts(), QStringList{"Please connect the compute to net"});
        QCOMPARE(w.Line("Text1"), QStringLiteral("Exit and connect the compute to net"));
        QCOMPARE(w.Line("Text2"), QString());
    }

    void rs232LiftsANetworkBlock() {
        // Starts on Ethernet with a wrong address, so loading blocks the file commands.
        Window w(0, "2", "192.168.1.5");
        QVERIFY(!w.main->CommandEnabled("mnuFile")); // blocked at start
        w.rig.dialogs.shown.clear();
        QVERIFY(w.Settings([](SettingsDialog& d) {
            Child<QRadioButton>(d, "Option1")->setChecked(true);
            Ok(d);
        }));
        QCOMPARE(w.app.TransportType, Transport::RS232);
        QVERIFY(w.rig.dialogs.shown.isEmpty());
        // Back on RS232 the block is lifted: file and load commands work, while clear and program
        // stay disabled because the load command shows no file is loaded.
        for (const char* name : {"mnuFile", "mnuFlash", "mnuLoadFile", "OpenHexFile"})
            QVERIFY2(w.main->CommandEnabled(name), name);
        for (const char* name : {"mnuClear", "ClearBuffer", "mnuProgram", "SendHexFile"})
            QVERIFY2(!w.main->CommandEnabled(name), name);
        QCOMPARE(w.Line("Text2"), QStringLiteral("Settings: 38400,n,8,1"));
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: Settings has changed."));
        // The stored transport goes back to "1".
        QCOMPARE(w.Stored("Transtype"), QStringLiteral("1"));
        QVERIFY(w.rig.serial.open);
        QVERIFY(w.ConnectedShown());
    }

    void indicatorAcrossTransportSwitches() {
        Window w(0); // TX300 on RS232, port open
        QVERIFY(w.ConnectedShown());
        QVERIFY(w.Settings([](SettingsDialog& d) {
            Child<QRadioButton>(d, "Option2")->setChecked(true);
            Ok(d);
        }));
        // The Ethernet switch leaves the port open but hides the connected indicator. Switching
        // back shows it again without reopening.
        QVERIFY(w.rig.serial.open); // not touched by the switch
        QVERIFY(!w.ConnectedShown());
        QVERIFY(w.Settings([](SettingsDialog& d) {
            Child<QRadioButton>(d, "Option1")->setChecked(true);
            Ok(d);
        }));
        QVERIFY(w.ConnectedShown()); // the port that stayed open is connected again
    }

    void storedLineSettingsRefusedOnTheWayToRs232() {
        Window w(0, "2");
        // Stored line settings "fast" are in place while on Ethernet. Switching to RS232 applies
        // them, the port refuses, and the one message quotes the text.
        w.rig.Store("Settings", "fast");
        bool stillOpen = false;
        QVERIFY(w.Settings([&](SettingsDialog& d) {
            Child<QRadioButton>(d, "Option1")->setChecked(true);
            Ok(d);
            stillOpen = d.isVisible();
        }));
        QVERIFY(stillOpen);
        QCOMPARE(w.rig.dialogs.shown.size(), 1);
        QVERIFY(w.rig.dialogs.shown[0].text.contains("\"fast\""));
        QCOMPARE(w.app.TransportType, Transport::RS232); // already switched, but not saved
        // Nothing is stored, though the transport in memory has already changed.
        QVERIFY(w.rig.settings.writes.isEmpty());
    }

    void valuesOnlyAnotherToolCouldStore() {
        Window w;
        // Port 12 and 115200, m, 8, 1.5 lie outside the dialog's fixed lists: Com1 to Com8, speeds
        // up to 57600 and parities without Mark. The combos still show them.
        w.rig.serial.number = 12;
        w.rig.serial.settings = LineSettings{115200, 'm', 8, "1.5"};
        QString speed, parity, stop, port;
        QVERIFY(w.Settings([&](SettingsDialog& d) {
            speed = Child<QComboBox>(d, "cboSpeed")->currentText();
            parity = Child<QComboBox>(d, "cboParity")->currentText();
            stop = Child<QComboBox>(d, "cboStopBits")->currentText();
            port = Child<QComboBox>(d, "cboPort")->currentText();
            Ok(d);
        }));
        QCOMPARE(speed, QStringLiteral("115200"));
        QCOMPARE(parity, QStringLiteral("Mark"));
        QCOMPARE(stop, QStringLiteral("1.5"));
        QCOMPARE(port, QStringLiteral("Com12"));
        // OK keeps them: nothing but the transport is saved, the port keeps its settings.
        QCOMPARE(w.rig.settings.writes, QStringList{"Flashkit/Property/Transtype=1"});
        // The port keeps these settings and its number after OK.
        QCOMPARE(w.rig.serial.Settings(), QStringLiteral("115200,m,8,1.5"));
        QCOMPARE(w.rig.serial.number, 12);
    }

    void nothingOpensWhileBusy() {
        Window w;
        // While busy, neither the menu command nor the toolbar button opens the dialog or stores
        // anything.
        w.app.BusyFlag = true;
        QVERIFY(w.SettingsOpensNothing());
        w.main->ToolbarClick("Settings");
        QVERIFY(w.rig.settings.writes.isEmpty());
    }

    // The real port on two pseudo-terminals, which take no 7 data bits: a switch to Com2 with
    // them is refused by the device, nothing is saved, and the window shows the port closed.
    void aRealDeviceThatRefusesTheSettings() {
        // Two pseudo-terminals serve as Com1 and Com2 for the real port class, which reads their
        // paths from the settings. The rest of the platform comes from the rig.
        Pty com1, com2;
        TestRig r;
        r.settings.Set("Flashkit", "Ports", "Com1", com1.slavePath);
        r.settings.Set("Flashkit", "Ports", "Com2", com2.slavePath);
        QtSerialPort port(r.settings);
        Platform platform{r.loop, r.loop, r.settings, r.loggedDialogs, port, r.platform.sockets,
                          r.log};
        AppState app;
        app.ModelIndex = Model::KD30;
        RxState rx;
        MainWindow main(platform, app, rx);
        // OnEnded does nothing and the device scan returns none, so the dialog does not depend on
        // the machine.
        main.OnEnded = [] {};
        main.SerialDevices = [] { return QStringList(); };
        main.show();
        // LoadSequence opens Com1. Its writes are cleared before the dialog.
        main.LoadSequence();
        QVERIFY(port.IsOpen());
        r.settings.writes.clear();
        bool stillOpen = false;
        WhileModal<SettingsDialog> dialog([&](SettingsDialog& d) {
            Pick(d, "cboPort", "Com2");
            Pick(d, "cboDataBits", "7");
            Ok(d);
            stillOpen = d.isVisible();
        });
        main.Command("mnuSettings")->trigger();
        QVERIFY2(dialog.Done(), dialog.Why());
        QVERIFY(stillOpen);
        QCOMPARE(r.dialogs.shown.size(), 1);
        // The message carries the requested settings, 38400 with 7 data bits.
        QVERIFY2(r.dialogs.shown[0].text.contains("38400,n,7,1"),
                 qPrintable(r.dialogs.shown[0].text));
        QVERIFY2(r.settings.writes.isEmpty(), qPrintable(r.settings.writes.join('|')));
        // The real port ends on Com1 with its old settings but closed, and the window's labels say
        // so.
        QCOMPARE(port.PortNumber(), 1);
        QCOMPARE(port.Settings(), QStringLiteral("38400,n,8,1"));
        QVERIFY(!port.IsOpen());
        QCOMPARE(main.findChild<QLabel*>("Text2")->text(), QStringLiteral("Settings: "));
        QCOMPARE(main.findChild<QLabel*>("Text1")->text(),
                 QStringLiteral("Status: Port is closed."));
    }

    void aChangeSurvivesARestart() {
        // The real settings file: one window saves, a new one reads it at start.
        QtSettingsStore store;
        // Both windows share the real store, each with a rig of its own.
        TestRig first;
        Platform platform{first.loop,   first.loop,
                          store,        first.loggedDialogs,
                          first.serial, first.platform.sockets,
                          first.log};
        AppState app;
        app.ModelIndex = Model::KD30;
        RxState rx;
        {
            // The first window lives in its own scope and is destroyed before the second is built.
            MainWindow main(platform, app, rx);
            main.OnEnded = [] {};
            main.SerialDevices = [] { return QStringList(); };
            main.LoadSequence();
            WhileModal<SettingsDialog> dialog([](SettingsDialog& d) {
                Pick(d, "cboSpeed", "19200");
                Pick(d, "cboParity", "Even");
                Pick(d, "cboPort", "Com4");
                Ok(d);
            });
            main.Command("mnuSettings")->trigger();
            QVERIFY2(dialog.Done(), dialog.Why());
        }
        TestRig second;
        Platform again{second.loop,   second.loop,
                       store,         second.loggedDialogs,
                       second.serial, second.platform.sockets,
                       second.log};
        AppState app2;
        app2.ModelIndex = Model::KD30;
        MainWindow restarted(again, app2, rx);
        restarted.OnEnded = [] {};
        restarted.LoadSequence();
        // The restarted window configures the port from the store alone: 19200 with Even on Com4,
        // while data and stop bits stay 8 and 1 as in the default 38400,n,8,1.
        QCOMPARE(second.serial.Settings(), QStringLiteral("19200,e,8,1"));
        QCOMPARE(second.serial.number, 4);
        QVERIFY(second.serial.open);
    }
};

// QTEST_MAIN creates the application object and runs every private slot as a test.
QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
