// The serial link in the real main window, offscreen: port commands, line events, the read
// dialog and the progress dialog.
#include "MainWindowRig.h"
#include "SimulatedScale.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"
#include "serial/forms/CancelSendDialog.h"
#include "serial/forms/ReadDialog.h"
#include "serial/forms/SerialLinkUi.h"
#include "shell/Wiring.h"
#include "shell/forms/MainWindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

/// The wired main window on the test rig, port open as after start-up.
struct Window : MainWindowRig {
    // Points at the serial link's UI inside the wiring. It is set once in the constructor and used
    // to reach the read dialog, the progress dialog and the transfer entry point.
    SerialLinkUi* serial = nullptr;

    // The transport key is stored as "1" before Load, so loading reads it. The settings tests show
    // "1" as the value stored for RS232.
    Window() : MainWindowRig(0, true) {
        serial = &wiring->Serial();
        rig.Store("Transtype", "1");
        Load();
    }
};

// Sends a synthetic focus-out straight to the widget. sendEvent delivers it at once, so the
// field's leave handling runs without a real focus change or an active window.
void FocusOut(QWidget* w) {
    QFocusEvent e(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w, &e);
}

} // namespace

class SerialFormsTest : public QObject {
    Q_OBJECT
private slots:
    // One run with no file loaded and one with a file loaded. This shows that the program commands
    // follow both the port state and the load state.
    void closeThenOpenThePort_data() {
        QTest::addColumn<bool>("loaded");
        QTest::addRow("no file loaded") << false;
        QTest::addRow("a file loaded") << true;
    }
    void closeThenOpenThePort() {
        QFETCH(bool, loaded);
        Window w;
        QVERIFY(w.rig.serial.open);
        // A disabled load command is how a loaded file is marked here. After reopening, the
        // program commands are expected to be enabled only in this case.
        if (loaded)
            w.main->SetCommandEnabled("mnuLoadFile", false);
        w.main->Command("mnuClosePort")->setEnabled(true); // hidden items: trigger by hand
        // Closing must leave the port closed and every port-dependent command in its closed state.
        w.main->Handlers.ClosePort();
        QVERIFY(!w.rig.serial.open);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: Port is closed."));
        QCOMPARE(w.Line("Text2"), QStringLiteral("Settings: "));
        QCOMPARE(w.Line("Text3"), QString());
        QVERIFY(!w.ConnectedShown());
        QVERIFY(w.Enabled("mnuOpenPort") && !w.Enabled("mnuClosePort"));
        QVERIFY(w.Enabled("mnuSettings") && w.Enabled("Settings"));
        QVERIFY(!w.Enabled("mnuProgram") && !w.Enabled("SendHexFile"));

        // Reopening restores the default line settings text and the connected indicator. The
        // settings commands go disabled while the port is open.
        w.main->Handlers.OpenPort();
        QVERIFY(w.rig.serial.open);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: Port is opened."));
        QCOMPARE(w.Line("Text2"), QStringLiteral("Settings: 38400,n,8,1"));
        QVERIFY(w.ConnectedShown());
        QVERIFY(!w.Enabled("mnuOpenPort") && w.Enabled("mnuClosePort"));
        QVERIFY(!w.Enabled("mnuSettings") && !w.Enabled("Settings"));
        QCOMPARE(w.Enabled("mnuProgram"), loaded);
        QCOMPARE(w.Enabled("SendHexFile"), loaded);
        // Advancing the simulated loop by 3000 lets Timer2 fire and clear the status. Text3, empty
        // while the port was closed, then carries a time text.
        w.rig.loop.Advance(3000);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: ")); // Timer2 cleared it
        QVERIFY(w.Line("Text3").startsWith("Time: "));
    }

    // The adapter pulled while nothing runs: the box with the port's own text, the closed state
    // as Close leaves it, no transfer flag touched; plugged in again, Open opens it.
    void aVanishedPortIsShownClosedAndOpensAgain() {
        Window w;
        const QString gone = "The serial port Com1 (/dev/ttyUSB0) has gone: the device hung up.";
        // Vanish makes the simulated port disappear with the given text. The loop has to advance
        // before the window hears of it, since the event is delivered through the loop.
        w.rig.serial.Vanish(gone);
        w.rig.loop.Advance(10);
        QCOMPARE(w.rig.dialogs.Texts(), QStringList{gone});
        QCOMPARE(w.rig.dialogs.shown[0].icon, MsgIcon::Exclamation);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: Port is closed."));
        QCOMPARE(w.Line("Text2"), QStringLiteral("Settings: "));
        QVERIFY(!w.ConnectedShown());
        QVERIFY(w.Enabled("mnuOpenPort") && !w.Enabled("mnuClosePort"));
        QVERIFY(w.Enabled("mnuSettings") && w.Enabled("Settings"));
        QVERIFY(!w.Enabled("mnuProgram") && !w.Enabled("SendHexFile"));
        QVERIFY(!w.app.RetryGiveUp);

        // A vanished port is not left half open: a plain Open opens it again.
        w.main->Handlers.OpenPort();
        QVERIFY(w.rig.serial.open);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: Port is opened."));
    }

    void aPortThatDoesNotOpenIsNotShownAsOpen() {
        Window w;
        w.main->Handlers.ClosePort();
        // With an open error set, the next open fails and its text is shown unchanged in an
        // exclamation box.
        w.rig.serial.openError = "No such device: Com1 (/dev/ttyS0).";
        w.main->Handlers.OpenPort();
        QCOMPARE(w.rig.dialogs.Texts(), QStringList{"No such device: Com1 (/dev/ttyS0)."});
        QCOMPARE(w.rig.dialogs.shown[0].icon, MsgIcon::Exclamation);
        // Only the absence of the "opened" status is checked, not the exact text that replaces it.
        QVERIFY(w.Line("Text1") != QStringLiteral("Status: Port is opened."));
        QVERIFY(w.Enabled("mnuOpenPort"));
        QVERIFY(!w.ConnectedShown());
    }

    void portCommandsWaitWhileBusy() {
        Window w;
        // With the busy flag set, both commands do nothing: the port stays open and no read dialog
        // is created.
        w.app.BusyFlag = true;
        w.main->Handlers.ClosePort();
        QVERIFY(w.rig.serial.open);
        w.main->Handlers.Read();
        QVERIFY(!w.serial->ReadWindow());
    }

    void eraseSendsItsCommandPackage() {
        Window w;
        w.main->Handlers.Erase();
        // Erase writes exactly these bytes, compared as hex, and shows no message box.
        QCOMPARE(w.rig.serial.written.toHex(' '), QByteArray("02 ff 00 00 00 ff ff ff fc 03"));
        QVERIFY(w.rig.dialogs.shown.isEmpty());
    }

    void lineEventsReachTheHandler() {
        Window w;
        // A single received byte goes through the loop to the receive state, which records that
        // data arrived and its value.
        w.rig.serial.Inject(QByteArray::fromHex("15"));
        w.rig.loop.Advance(5);
        QVERIFY(w.rx.RxArrived);
        QCOMPARE(int(w.rx.RxCode), 0x15);
        // A framing error is fatal. It shows one message, counts one ending and closes the port.
        w.rig.serial.InjectEvent(LineEvent::Framing);
        w.rig.loop.Advance(5);
        QCOMPARE(w.rig.dialogs.Texts(), QStringList{"Frame Error.Program will be terminated."});
        QCOMPARE(w.endings, 1);
        QVERIFY(!w.rig.serial.open);
    }

    void readDialogAsTheReadCommandOpensIt() {
        Window w;
        // The toolbar button opens the read dialog and disables the main window and the load and
        // read buttons while it is up.
        w.main->ToolbarClick("ReceiveHexFile");
        ReadDialog* d = w.serial->ReadWindow();
        QVERIFY(d);
        QVERIFY(d->isVisible());
        QCOMPARE(d->objectName(), QStringLiteral("frmRead"));
        QCOMPARE(d->windowTitle(), QStringLiteral("Read"));
        // Expected defaults for fields 1 to 6, in order. Field is one-based, hence the index n -
        // 1.
        const QStringList defaults{"020000", "07FFFF", "000000", "05FFFF", "", "000000"};
        for (int n = 1; n <= 6; ++n)
            QCOMPARE(d->Field(n)->text(), defaults[n - 1]);
        QCOMPARE(d->Field(1)->toolTip(), QStringLiteral("Range: 020000--07FFFF"));
        QCOMPARE(d->Field(2)->toolTip(), QStringLiteral("Range: 020000--07FFFF"));
        // Fields 3 and 4 start disabled, and of the two frames only Frame2 is visible.
        QVERIFY(!d->Field(3)->isEnabled() && !d->Field(4)->isEnabled());
        QVERIFY(d->findChild<QGroupBox*>("Frame1")->isHidden());
        QVERIFY(!d->findChild<QGroupBox*>("Frame2")->isHidden());
        QVERIFY(!w.Enabled("OpenHexFile") && !w.Enabled("ReceiveHexFile"));
        QVERIFY(!w.main->isEnabled());

        // Command2 closes the dialog and undoes every change made when it opened.
        d->findChild<QPushButton*>("Command2")->click();
        QVERIFY(!w.serial->ReadWindow());
        QVERIFY(w.main->isEnabled());
        QVERIFY(w.Enabled("ReceiveHexFile"));
        QVERIFY(w.Enabled("OpenHexFile")); // no file loaded: Load is available again
    }

    void readDialogFieldRules_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("status");
        // Each row gives the field, the text set, the text after leaving the field and the status
        // then. Text is padded to six digits and uppercased, so "2abc" becomes "002ABC". The start
        // must lie in 020000..07FFFF, so 002ABC and 080000 are refused and 03FF00 is taken. The
        // end accepts 000100, below that range, but not 080000. A seventh character is dropped
        // when set, so "0345678" keeps "034567".
        QTest::addRow("start below the range") << 1 << "2abc"
                                               << "002ABC"
                                               << "Status: Out Range!";
        QTest::addRow("start at the top") << 1 << "80000"
                                          << "080000"
                                          << "Status: Out Range!";
        QTest::addRow("start in range, lower case") << 1 << "3ff00"
                                                    << "03FF00"
                                                    << "Status: ";
        QTest::addRow("end low is allowed") << 2 << "100"
                                            << "000100"
                                            << "Status: ";
        QTest::addRow("end at the top") << 2 << "080000"
                                        << "080000"
                                        << "Status: Out Range!";
        QTest::addRow("a seventh character is not taken") << 2 << "0345678"
                                                          << "034567"
                                                          << "Status: ";
    }
    void readDialogFieldRules() {
        QFETCH(int, field);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        QFETCH(QString, status);
        Window w;
        w.main->Handlers.Read();
        ReadDialog* d = w.serial->ReadWindow();
        // The status is reset first, which shows that setting the text alone leaves it unchanged.
        // Only the focus-out formats the text and checks the range.
        w.main->SetStatus("Status: ");
        d->Field(field)->setText(typed);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: "));
        FocusOut(d->Field(field));
        QCOMPARE(d->Field(field)->text(), after);
        QCOMPARE(w.Line("Text1"), status);
    }

    // Typed by the operator and left with Tab: six characters at most, and a value out of range
    // comes back with the focus selected whole, ready to be typed over.
    void readDialogRefusedValueIsSelectedWhenTheFocusReturns_data() {
        // Each row gives the field, the seven characters typed and the six the field keeps.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addRow("start below the range") << 1 << "0100001"
                                               << "010000";
        QTest::addRow("end beyond the range") << 2 << "0900000"
                                              << "090000";
    }
    void readDialogRefusedValueIsSelectedWhenTheFocusReturns() {
        QFETCH(int, field);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        Window w;
        w.main->Handlers.Read();
        ReadDialog* d = w.serial->ReadWindow();
        // Real key presses need the dialog to be the active window; otherwise neither they nor the
        // focus changes reach the field.
        d->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(d));
        QLineEdit* edit = d->Field(field);
        edit->setFocus();
        edit->selectAll();
        // The seventh typed character is refused by the field, so six remain.
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), kept);
        QTest::keyClick(edit, Qt::Key_Tab);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: Out Range!"));
        // QTRY_VERIFY polls because the focus comes back to the field through the event loop,
        // after Tab has moved it away.
        QTRY_VERIFY(edit->hasFocus());
        QCOMPARE(edit->selectedText(), kept);
    }

    void readDialogReportsTextThatIsNoNumber() {
        Window w;
        w.main->Handlers.Read();
        ReadDialog* d = w.serial->ReadWindow();
        // Unlike a range error, text that is no hex number is reported as soon as it is set.
        // Timer2, the timer that clears the status, is started.
        d->Field(2)->setText("07FG");
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: number false!"));
        QVERIFY(w.main->Timer2().Enabled());
        // Run refuses such a field.
        d->findChild<QPushButton*>("Command1")->click();
        // Run with a bad field neither asks where to save nor writes to the port.
        QVERIFY(w.rig.dialogs.saveRequests.isEmpty());
        QVERIFY(w.rig.serial.written.isEmpty());
    }

    void readDialogRunReadsIntoTheChosenFile() {
        Window w;
        // The simulated scale answers on the rig's serial port through its loop. It serves reads
        // from a flash of 0x1000 bytes of 0x5a.
        SimulatedScale scale(w.rig.loop, w.rig.serial);
        scale.flash = QByteArray(0x1000, '\x5a');
        QTemporaryDir dir;
        // The save dialog's answer is queued beforehand, so Run gets this path without a real file
        // dialog.
        w.rig.dialogs.saveAnswers = {dir.filePath("flash.hex")};
        QStringList dumps;
        // ShowReadDump is replaced so that it records the paths it is given instead of showing
        // them.
        w.serial->ShowReadDump = [&](const QString& path) { dumps << path; };
        w.main->Handlers.Read();
        ReadDialog* d = w.serial->ReadWindow();
        // With the default start 020000 and this end, the read covers 0x0201FF - 0x020000 + 1 =
        // 0x200 bytes, the length the file must hold.
        d->Field(2)->setText("0201FF");
        d->findChild<QPushButton*>("Command1")->click();
        QCOMPARE(dumps, QStringList{dir.filePath("flash.hex")});
        QFile f(dir.filePath("flash.hex"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray(0x200, '\x5a'));
        QCOMPARE(w.rig.dialogs.Texts(), QStringList{"Transmission is succeed."});
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status:  File has been received."));
        QVERIFY(w.serial->ReadWindow()); // the dialog stays open for another read
    }

    void progressDialogFieldsAndCancel() {
        Window w;
        // ProgressDialog returns the one dialog held by the serial UI, used here by reference.
        CancelSendDialog& d = w.serial->ProgressDialog();
        QCOMPARE(d.objectName(), QStringLiteral("frmCancelSend"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Send File"));
        // This is set before ShowProgress, so the empty Text1 checked below shows that
        // ShowProgress clears it.
        d.SetRemain("x");
        d.ShowProgress("Sending Hex File - /tmp/a.bin", 12);
        QVERIFY(d.isVisible());
        // The keep flag is false while progress is shown and becomes true only once the transfer
        // is cancelled.
        QVERIFY(!d.DialogKeepFlag());
        QCOMPARE(d.findChild<QLabel*>("Label1")->text(),
                 QStringLiteral("Sending Hex File - /tmp/a.bin"));
        QCOMPARE(d.findChild<QProgressBar*>("ProgressBar1")->maximum(), 12);
        QCOMPARE(d.findChild<QLineEdit*>("Text1")->text(), QString());
        d.SetProgressStatus("Sending is in gear.");
        QCOMPARE(d.findChild<QLineEdit*>("Text2")->text(), QStringLiteral("Sending is in gear."));
        d.SetUsed("00:00:07 ");
        d.SetAmount(" 1 / 64 K");
        QCOMPARE(d.findChild<QLineEdit*>("Text4")->text(), QStringLiteral("00:00:07 "));
        QCOMPARE(d.findChild<QLineEdit*>("Text5")->text(), QStringLiteral(" 1 / 64 K"));
        QCOMPARE(d.findChild<QPushButton*>("Command1")->text(), QStringLiteral("Cancel"));

        // Cancel asks; "Cancel" in the question leaves everything running.
        w.app.BusyFlag = true;
        // The queued answer goes to the confirmation box that the Cancel button opens.
        w.rig.dialogs.answers = {MsgAnswer::Cancel};
        d.findChild<QPushButton*>("Command1")->click();
        QVERIFY(d.isVisible());
        QVERIFY(!w.app.RetryGiveUp);
        // OK: two CANs, the window back, the transfer told to give up.
        w.rig.dialogs.answers = {MsgAnswer::Ok};
        d.findChild<QPushButton*>("Command1")->click();
        // The loop must advance for the two CAN bytes to be written.
        w.rig.loop.Advance(10);
        QCOMPARE(w.rig.serial.written.toHex(), QByteArray("1818"));
        QVERIFY(!d.isVisible());
        QVERIFY(d.DialogKeepFlag());
        QVERIFY(w.app.RetryGiveUp);
        QVERIFY(!w.app.BusyFlag);
        // A confirmed cancel also clears the busy flag and resets the status.
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: "));
    }

    void closingTheProgressDialogOfARunningTransferAsksFirst() {
        Window w;
        CancelSendDialog& d = w.serial->ProgressDialog();
        d.ShowProgress("Sending Hex File - /tmp/a.bin", 3);
        // Timer5 is enabled to show that closing the dialog disables it, even when the close is
        // refused.
        w.main->Timer5().SetEnabled(true);
        w.rig.dialogs.answers = {MsgAnswer::Cancel};
        // close() while progress is shown asks first, and the Cancel answer keeps the dialog open.
        d.close();
        QVERIFY(d.isVisible());
        QCOMPARE(w.rig.dialogs.Texts(), QStringList{"Stop sending file?"});
        QVERIFY(!w.main->Timer5().Enabled()); // closing it stops the progress window's timer
        // Once the transfer is over it simply closes.
        d.HideProgress();
        // After HideProgress the close goes through without a question, so the box count stays at
        // one.
        d.show();
        d.close();
        QVERIFY(!d.isVisible());
        QCOMPARE(w.rig.dialogs.shown.size(), 1);
    }

    void programmingThroughTheEntryPoint() {
        Window w;
        SimulatedScale scale(w.rig.loop, w.rig.serial);
        ProgrammerBuffer buffer;
        // Five blocks of 128 bytes, 640 in all. The job's ranges 0A0000..0A027F and 000000..00027F
        // each span 0x280 = 640 bytes, matching the buffer.
        buffer.data = QByteArray(5 * 128, '\x33');
        buffer.DataLength = 5 * 128;
        buffer.BlockCount = 5;
        buffer.BufferFormat = DataFormat::Binary;
        ProgramJob job{DataFormat::Binary, "0A0000", "0A027F", "000000", "00027F", "/tmp/x.bin"};
        QList<bool> programDialog;
        // Records each call of ShowProgramDialog; the run makes two calls, both with false.
        w.serial->ShowProgramDialog = [&](bool on) { programDialog << on; };
        // RunSerialProgram returns when the transfer ends, here as completed. The loop then
        // advances so the scale's accepted data can be compared.
        QCOMPARE(w.serial->RunSerialProgram(job, buffer), TransferEnd::Completed);
        w.rig.loop.Advance(10);
        QCOMPARE(scale.accepted, buffer.data);
        // At the end Timer3 is off, the progress dialog is hidden and the status reports the file
        // as sent.
        QVERIFY(!w.main->Timer3().Enabled());
        QCOMPARE(programDialog, (QList<bool>{false, false}));
        QVERIFY(!w.serial->ProgressDialog().isVisible());
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status:  File has been sent."));
    }
};

// QTEST_MAIN creates the application object and runs every private slot as a test.
QTEST_MAIN(SerialFormsTest)
#include "tst_serial_forms.moc"
