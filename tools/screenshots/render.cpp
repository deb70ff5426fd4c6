// render: draws every window and dialog of Flashkit offscreen into PNG files, on the test doubles,
// so anyone can look at the program without a display.
#include "TestRig.h"
#include "core/FailureCauses.h"
#include "core/ProgramReport.h"
#include "core/Texts.h"
#include "image/ImageCommands.h"
#include "image/forms/DumpView.h"
#include "image/forms/ProgramDialog.h"
#include "net/forms/SpecialModeWindow.h"
#include "platform/qt/QtFibers.h"
#include "platform/widgets/QtDialogs.h"
#include "records/JobStore.h"
#include "records/forms/JobHistoryWindow.h"
#include "serial/forms/CancelSendDialog.h"
#include "serial/forms/ReadDialog.h"
#include "serial/forms/SerialBatchWindow.h"
#include "serial/forms/SerialLinkUi.h"
#include "shell/Wiring.h"
#include "shell/forms/AboutDialog.h"
#include "shell/forms/LogWindow.h"
#include "shell/forms/MainWindow.h"
#include "shell/forms/ModelDialog.h"
#include "shell/forms/ProgressForm.h"
#include "shell/forms/SettingsDialog.h"
#include "shell/forms/TransferModeDialog.h"

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTextStream>

namespace {

// Output folder for the pictures: argv[1] if given, otherwise "screenshots".
QString g_dir;

/// `asOpened`: the window keeps the size it gives itself, rather than its smallest.
void Save(QWidget& w, const QString& name, bool asOpened = false) {
    // Shown before sizing, so the layout exists; adjustSize then shrinks a dialog to its smallest
    // size, while main windows keep theirs.
    w.show();
    if (!asOpened && !w.inherits("QMainWindow"))
        w.adjustSize();
    // Lets pending layout and paint events run, so the grab holds the finished window.
    QApplication::processEvents();
    const QString path = g_dir + '/' + name + ".png";
    w.grab().save(path);
    // Each saved path goes on its own line on standard output.
    QTextStream(stdout) << path << '\n';
    // Hidden again, so the next picture starts from a closed window; for a modal box this also
    // ends its dialog loop.
    w.hide();
}

// Builds a SerialDevice from one argument per field; callers pass {} for fields a device does not
// report.
SerialDevice Device(const QString& path, const QString& byId, const QString& description,
                    const QString& manufacturer, const QString& serialNumber, const QString& vidPid,
                    bool accessible) {
    SerialDevice d;
    d.path = path;
    d.byId = byId;
    d.description = description;
    d.manufacturer = manufacturer;
    d.serialNumber = serialNumber;
    d.vidPid = vidPid;
    d.accessible = accessible;
    return d;
}

// Members are built in the order declared, so the window receives a rig, app state and rx state
// that already exist; reordering them would hand it unbuilt objects.
struct MainRig {
    TestRig rig;
    AppState app;
    RxState rx;
    MainWindow window{rig.platform, app, rx};
    explicit MainRig(int model) {
        app.ModelIndex = Model(model);
        // Closing the window then does nothing.
        window.OnEnded = [] {};
    }
};

} // namespace

int main(int argc, char* argv[]) {
    // Offscreen, on a screen the size of a usual desktop's, since windows size themselves to
    // the room the screen gives them.
    QTemporaryDir screenDir;
    // The file lives in a temporary folder that is deleted when main returns.
    const QString screenFile = screenDir.filePath(QStringLiteral("offscreen.json"));
    {
        QFile config(screenFile);
        if (config.open(QIODevice::WriteOnly))
            config.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920,
                             "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96,
                             "dpr": 1}]})");
    }
    // Must be set before the QApplication is built, because the platform plugin is chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screenFile.toLocal8Bit());
    QApplication qapp(argc, argv);
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(g_dir);

    // These three dialogs need no rig and are saved at their smallest size.
    ModelDialog model;
    Save(model, "frmSelect1-model");
    TransferModeDialog mode;
    Save(mode, "frmSelect-transfer-mode");
    AboutDialog about;
    Save(about, "frmAbout");

    {
        MainRig serial(1);
        serial.window.show();
        serial.window.LoadSequence();
        serial.rig.loop.Advance(300);
        serial.window.SetStatus("Status: File is opened(1,234,567bytes)");
        Save(serial.window, "frm_main-serial-ready");

        ProgressWindow& form1 = serial.window.Form1();
        // A maximum of 3 with the counter at 1 shows the bar part way.
        form1.SetMaximum(3);
        serial.app.ProgressCounter = 1;
        ProgressWindowTick(serial.app, form1);
        // Save takes a QWidget, and ProgressWindow is reached as ProgressForm; a failed reference
        // cast throws.
        Save(dynamic_cast<ProgressForm&>(form1), "Form1-progress");

        LogWindow log(serial.rig.log, serial.rig.loggedDialogs);
        Save(log, "frmLog-session-log");

        // Two USB adapters and the board's own port, one adapter chosen by its stable name.
        const QString ftdi =
            QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
        // The built-in port is marked not accessible, so the dialog shows one device that cannot
        // be chosen.
        FixedSerialDevices devices({
            Device("/dev/ttyS0", {}, {}, {}, {}, {}, false),
            Device("/dev/ttyUSB0", ftdi, "FT232R USB UART", "FTDI", "A1B2C3", "0403:6001", true),
            Device("/dev/ttyUSB1",
                   "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_0001-if00-port0",
                   "CP2102 USB to UART Bridge Controller", "Silicon Labs", "0001", "10c4:ea60",
                   true),
        });
        const SerialPort& port = serial.rig.serial;
        // The callbacks accept any choice and give the same stable path for any port number, so
        // the dialog shows that adapter as the one in use.
        SettingsDialog settings(
            LoadPropertySettings(port.Settings(), port.PortNumber(), ftdi, Transport::RS232,
                                 Model::TX300),
            [](const SettingsChoice&) { return true; }, [ftdi](int) { return ftdi; }, devices);
        Save(settings, "frmSet-settings");
    }
    {
        MainRig blocked(0);
        blocked.rig.localAddress = "192.168.1.5";
        blocked.window.show();
        blocked.window.LoadSequence();
        Save(blocked.window, "frm_main-network-blocked");
    }
    {
        // The serial link's dialogs as a technician sees them in the middle of their work.
        MainRig serial(0);
        // The link UI is built on the rig's window and state, and nullptr is passed as its last
        // argument.
        SerialLinkUi link(serial.rig.platform, serial.app, serial.rx, serial.window, nullptr);
        // The sending dialog is filled with fixed values, so the picture is the same every run;
        // HideProgress closes it afterwards.
        CancelSendDialog& send = link.ProgressDialog();
        send.ShowProgress("Sending Hex File - /home/tech/images/LOGO_KD30.bin", 11264);
        send.SetProgressStatus("Sending is in gear.");
        send.SetBarValue(4321);
        send.SetUsed("00:02:31 ");
        send.SetRemain("00:04:01 ");
        send.SetAmount(" 540 / 1408 K");
        Save(send, "frmCancelSend-sending");
        send.HideProgress();

        link.Read();
        Save(*link.ReadWindow(), "frmRead");
        // Half-way through a read of 020000 to 07FFFF: the Counter at the last byte received.
        link.ReadWindow()->Field(6)->setText("04C37F");
        Save(*link.ReadWindow(), "frmRead-reading");
    }
    {
        // A failure box as the real dialogs show it, its details opened.
        QtDialogs dialogs;
        // A zero-time timer runs once the box's modal loop is running, because MessageWithDetails
        // does not return until the box is closed.
        QTimer::singleShot(0, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // With no modal widget there is no picture.
            if (!box)
                return;
            // Clicking the action-role button opens the details before the grab.
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QMessageBox::ActionRole)
                    b->click(); // "Show Details..."
            Save(*box, "msgbox-failure-details");
        });
        dialogs.MessageWithDetails(ProgramTexts::Error, kAppTitle, MsgIcon::Exclamation,
                                   MsgButtons::Ok, FailureCauses::NoAnswerAtPackage(212, 512));
    }
    {
        // The program dialog for a 1,000-byte bitmap, and the dump view of the same buffer.
        MainRig serial(0);
        serial.rig.Store("Transtype", "1");
        Wiring wiring(serial.rig.platform, serial.app, serial.rx, serial.window);
        serial.window.show();
        serial.window.LoadSequence();
        // A folder of the same name every run, so the pictures change only when a window does.
        QDir dir(QDir::tempPath() + QStringLiteral("/flashkit-samples"));
        dir.mkpath(QStringLiteral("."));
        const QString path = dir.filePath("logo.bin");
        // The guard deletes the folder when the block ends, whatever happens after this line.
        const auto removeSamples = qScopeGuard([&dir] { dir.removeRecursively(); });
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            // 1000 bytes of 0x80 + i mod 0x7F: i = 0 gives 0x80, i = 126 gives 0xFE, and i = 127
            // starts over at 0x80, so no byte is 0x00 or 0xFF.
            QByteArray bytes(1000, '\0');
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char(0x80 + i % 0x7F);
            file.write(bytes);
            file.close();
        }
        // The rig's open dialog hands back this path without asking anyone, so the toolbar click
        // loads the file.
        serial.rig.dialogs.openAnswers << path;
        serial.window.ToolbarClick("OpenHexFile");
        Save(serial.window, "frm_main-loaded");
        // Shown again because Save hid it, and the next step works from an open window.
        serial.window.show();
        serial.window.ToolbarClick("SendHexFile");
        Save(wiring.ProgramForm(), "frmProgram-bitmap");
        wiring.ShowBufferDump();
        Save(wiring.DumpWindow(), "frmDump-buffer");

        // The special mode with its bitmap chosen and rows as the batch reports them.
        serial.window.Handlers.SpecialMode();
        SpecialModeWindow& special = *wiring.SpecialMode();
        // Slot 3 is ticked and given the same file through its open button.
        special.Check(3)->setChecked(true);
        serial.rig.dialogs.openAnswers << path;
        special.OpenButton(3)->click();
        // Slots 1 to 6 show progress of slot × 150 out of 1000 (slot 6: 900) and times whose third
        // value is 150 × slot / 3 (slot 6: 300); slots 7 to 10 show 0 and a connecting status.
        for (int slot = 1; slot <= 10; ++slot) {
            const QString host = QStringLiteral("10.10.10.%1").arg(240 + slot);
            special.SlotProgress(slot, slot <= 6 ? slot * 150 : 0, 1000);
            special.SlotStatus(slot, slot <= 6 ? QStringLiteral("Downloading file-logo.bin")
                                               : QStringLiteral("Connectting... ") + host);
            if (slot <= 6)
                special.SlotTimes(slot, QStringLiteral("00:00:0%1").arg(slot + 2),
                                  QStringLiteral("00:00:04"), QString::number(150 * slot / 3));
        }
        Save(special, "frmSpmode-running");

        // The Serial Batch window with the same bitmap and two of three adapters ticked.
        QtFibers fibers;
        // The third adapter is marked not accessible, so it shows but cannot be ticked.
        FixedSerialDevices adapters({
            Device("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0",
                   "FT232R USB UART", "FTDI", "A1B2C3", "0403:6001", true),
            Device("/dev/ttyUSB1", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_D4E5F6-if00-port0",
                   "FT232R USB UART", "FTDI", "D4E5F6", "0403:6001", true),
            Device("/dev/ttyUSB2",
                   "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_0001-if00-port0",
                   "CP2102 USB to UART Bridge Controller", "Silicon Labs", "0001", "10c4:ea60",
                   false),
        });
        // The context is assembled from the rig's loop and dialogs, the app state, the window and
        // the loaded buffer; the last two parts are left empty.
        ImageContext image{{serial.rig.loop, serial.rig.loop, serial.rig.dialogs},
                           serial.app,
                           serial.window,
                           wiring.Buffer(),
                           {},
                           {}};
        // The opener always fails and returns nullptr, so the window is pictured without opening
        // any port.
        SerialBatchWindow batch(image,
                                {fibers,
                                 [](const QString&, QString& error) -> std::unique_ptr<SerialPort> {
                                     error = QStringLiteral("not in a picture");
                                     return nullptr;
                                 },
                                 adapters});
        batch.TickPort("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
        batch.TickPort("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_D4E5F6-if00-port0");
        // Saved as opened, so the window keeps the size it chooses for its list.
        Save(batch, "frmSerialBatch-ports", true);
    }
    {
        // Log -> Job History over a store of a day's work: programs, a read, the special mode,
        // a failure and a transfer the operator stopped.
        QTemporaryDir dir;
        // The job database lives in a temporary folder that is deleted at the end of the block.
        JobStore store(dir.filePath(QStringLiteral("jobs.sqlite")));
        // A fixed start time, so the history looks the same in every run.
        const QDateTime day(QDate(2026, 12, 11), QTime(8, 0), Qt::UTC);
        const struct {
            const char *operation, *transport, *model, *peer, *file, *result, *cause;
            int slot, minutes;
            qint64 bytes;
        } jobs[] = {
            {"program", "serial", "TX300", "/dev/ttyUSB0", "main_v412.hex", "ok", "", 0, 0, 524288},
            {"program", "serial", "TX300", "/dev/ttyUSB1", "main_v412.hex", "ok", "", 0, 1, 524288},
            {"program", "serial", "KD20", "/dev/ttyUSB0", "setting.txb", "failed",
             "The scale did not answer, package 3.", 0, 9, 0},
            {"program", "serial", "KD20", "/dev/ttyUSB0", "setting.txb", "ok", "", 0, 11, 65536},
            {"read", "serial", "KD20", "/dev/ttyUSB0", "flash-090000.bin", "ok", "", 0, 14, 65536},
            {"program", "ethernet", "KD30", "10.10.10.241", "logo_kd30.bin", "ok", "", 0, 30,
             1441792},
            {"program", "ethernet", "KD30", "10.10.10.241", "logo_kd30.bin", "cancelled",
             "Stopped by the operator.", 0, 28, 0},
            {"special", "ethernet", "TX300", "10.10.10.242", "tx300font_0A0000.bin", "ok", "", 2,
             45, 1441792},
            {"special", "ethernet", "TX300", "10.10.10.243", "tx300font_0A0000.bin", "ok", "", 3,
             45, 1441792},
            {"special", "ethernet", "TX300", "10.10.10.244", "tx300font_0A0000.bin", "failed",
             "The scale refused the login: 530 Login incorrect.", 4, 45, 0},
        };
        // Each row becomes one finished job: written by Begin, then completed by End.
        for (const auto& j : jobs) {
            JobRecord r =
                NewJobRecord(QString::fromLatin1(j.operation), QString::fromLatin1(j.transport),
                             QString::fromLatin1(j.model));
            r.host = QStringLiteral("line2-station1");
            r.user = QStringLiteral("tech");
            // Each job starts its row's minute count after the fixed start time.
            r.started = day.addSecs(60 * j.minutes);
            (r.transport == QLatin1String("serial") ? r.device : r.address) =
                QString::fromLatin1(j.peer);
            // Line settings exist only for serial jobs.
            if (r.transport == QLatin1String("serial"))
                r.lineSettings = QStringLiteral("115200,n,8,1");
            r.slot = j.slot;
            // Round 1 for jobs that have a special-mode slot, 0 for all others.
            r.round = j.slot ? 1 : 0;
            r.fileName = QString::fromLatin1(j.file);
            r.filePath = QStringLiteral("/srv/release/") + r.fileName;
            // A job with 0 bytes still gets a file size of 65536, so the file column is never
            // empty.
            r.fileSize = j.bytes ? j.bytes : 65536;
            r.sha256 = Sha256Hex(r.fileName.toUtf8());
            r.bytes = j.bytes;
            // At 40000 bytes a second: 524288 bytes take 13.1072 s, and a job with 0 bytes takes 4
            // s at a rate of 0.
            r.seconds = j.bytes ? double(j.bytes) / 40000.0 : 4.0;
            r.bytesPerSecond = j.bytes ? 40000.0 : 0;
            // The end time is the start plus the duration, to the millisecond.
            r.ended = r.started.addMSecs(qint64(r.seconds * 1000));
            r.result = QString::fromLatin1(j.result);
            r.cause = QString::fromLatin1(j.cause);
            store.Begin(r);
            store.End(r);
        }
        MainRig rig(0);
        // The window reads the store that was just filled, so its rows are the ten jobs above.
        JobHistoryWindow history(store, rig.rig.dialogs);
        Save(history, "frmJobHistory", true);
    }
    return 0;
}
