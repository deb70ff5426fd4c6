// The main window offscreen: command table, start conditions, timers, close and unload.
#include "MainWindowRig.h"
#include "WhileModal.h"
#include "core/Texts.h"
#include "shell/forms/AboutDialog.h"
#include "shell/forms/MainWindow.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolBar>
#include <QtTest>

namespace {

using Window = MainWindowRig;

// The six commands a rejected network start must disable. When the network is accepted,
// networkReady expects all of them enabled except SendHexFile and ClearBuffer.
const char* const kBlocked[] = {"mnuFile",     "mnuSpMode",   "mnuFlash",
                                "OpenHexFile", "SendHexFile", "ClearBuffer"};

} // namespace

// Each slot builds its own rig, so no state carries from one test to the next. Tests that check
// start conditions store values in the rig first, then call Load.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // One row per command with the caption, visibility and enabled state expected right after
    // construction, before Load has run any start sequence.
    void commandTableAtStart_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("load") << "mnuLoadFile"
                              << "&Load File To Programmer Buffer" << true << true;
        QTest::addRow("save") << "mnuSaveFile"
                              << "&Save File From Programmer Buffer" << false << false;
        QTest::addRow("clear") << "mnuClear"
                               << "&Clear Buffer" << true << false;
        QTest::addRow("exit") << "mnuFileExit"
                              << "E&xit" << true << true;
        QTest::addRow("open port") << "mnuOpenPort"
                                   << "&Open" << false << true;
        QTest::addRow("close port") << "mnuClosePort"
                                    << "C&lose" << false << false;
        QTest::addRow("settings") << "mnuSettings"
                                  << "Se&ttings" << true << true;
        QTest::addRow("read") << "mnuRead"
                              << "&Read" << false << false;
        QTest::addRow("program") << "mnuProgram"
                                 << "&Program" << true << false;
        QTest::addRow("verity") << "mnuVerity"
                                << "&Verity" << false << false;
        QTest::addRow("erase") << "mnuErase"
                               << "&Erase" << false << false;
        QTest::addRow("special mode") << "mnuSpMode"
                                      << "&SpecialMode" << false << true;
        QTest::addRow("about") << "mnuAbout"
                               << "&About" << true << true;
        QTest::addRow("simulation menu") << "mnuSimulation"
                                         << "Simu&lation" << false << true;
        QTest::addRow("on/off") << "mnuOn"
                                << "On/Off" << true << true;
        QTest::addRow("file menu") << "mnuFile"
                                   << "&File" << true << true;
        QTest::addRow("port menu") << "mnuPort"
                                   << "&Port" << true << true;
        QTest::addRow("flash menu") << "mnuFlash"
                                    << "&Flash" << true << true;
    }
    // CommandEnabled is compared on every row. The action's own isEnabled is compared only when
    // the action is visible, so a hidden command's enabled state is checked through CommandEnabled
    // alone.
    void commandTableAtStart() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(bool, shown);
        QFETCH(bool, enabled);
        Window w;
        QAction* a = w.main->Command(name);
        // The message carries the lookup key, so a missing command is named, and the test stops
        // before dereferencing a null action.
        QVERIFY2(a, qPrintable(name));
        QCOMPARE(a->text(), caption);
        QCOMPARE(a->isVisible(), shown);
        QCOMPARE(w.main->CommandEnabled(name), enabled);
        if (shown)
            QCOMPARE(a->isEnabled(), enabled);
        // The action's objectName must be the same key that Command looked it up by.
        QCOMPARE(a->objectName(), name);
    }

    // The toolbar's order and tooltips are fixed, and every button must carry a non-null icon.
    void toolbarButtonsInOrderWithTips() {
        Window w;
        auto* bar = w.main->findChild<QToolBar*>("tbrToolBar");
        QVERIFY(bar);
        QStringList keys, tips;
        for (QAction* a : bar->actions()) {
            keys << a->objectName();
            tips << a->toolTip();
            QVERIFY(!a->icon().isNull());
        }
        // Toolbar keys are the actions' objectNames, which differ from the menu keys; for example,
        // OpenHexFile runs what mnuLoadFile runs.
        QCOMPARE(keys, (QStringList{"OpenHexFile", "ClearBuffer", "Settings", "SendHexFile",
                                    "ReceiveHexFile"}));
        QCOMPARE(tips, (QStringList{"Open File...", "Clear Buffer...", "Port Settings...",
                                    "Program Flash...", "Read Data From Flash..."}));
    }

    // Each handler appends one word. Five toolbar clicks must run Load, Clear, Settings, Program
    // and Read in that order, so each button maps onto the same handler as its menu item.
    void toolbarAndMenuRunTheSameCommands() {
        Window w;
        QStringList ran;
        w.main->Handlers.Load = [&] { ran << "load"; };
        w.main->Handlers.Clear = [&] { ran << "clear"; };
        w.main->Handlers.Settings = [&] { ran << "settings"; };
        w.main->Handlers.Program = [&] { ran << "program"; };
        w.main->Handlers.Read = [&] { ran << "read"; };
        for (const char* key :
             {"OpenHexFile", "ClearBuffer", "Settings", "SendHexFile", "ReceiveHexFile"})
            w.main->ToolbarClick(key);
        QCOMPARE(ran, (QStringList{"load", "clear", "settings", "program", "read"}));
        // The read button works although its menu item stays hidden.
        ran.clear();
        // Triggering the toolbar action directly reaches the Read handler, while mnuRead stays
        // hidden. The list is not cleared before mnuLoadFile, so it grows to read then load.
        w.main->Command("ReceiveHexFile")->trigger();
        QCOMPARE(ran, QStringList{"read"});
        QVERIFY(!w.main->Command("mnuRead")->isVisible());
        w.main->Command("mnuLoadFile")->trigger();
        QCOMPARE(ran, (QStringList{"read", "load"}));
    }

    // A stored Transtype of "1" on the default model selects RS232. The port opens and is given
    // the default settings string exactly once, and the settings and empty status lines are drawn
    // with no box shown.
    void serialReady() {
        Window w;
        w.rig.Store("Transtype", "1");
        w.Load();
        QCOMPARE(w.app.TransportType, Transport::RS232);
        QCOMPARE(w.main->windowTitle(), QStringLiteral("Flashkit - TX300"));
        QVERIFY(w.rig.serial.open);
        QCOMPARE(w.rig.serial.settingsGiven, QStringList{"38400,n,8,1"});
        QCOMPARE(w.Line("Text2"), QStringLiteral("Settings: 38400,n,8,1"));
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: "));
        QVERIFY(w.ConnectedShown()); // the port is open
        QVERIFY(w.rig.dialogs.shown.isEmpty());
        // 250 ms is Timer1's interval, so the first tick draws the clock from the rig's start
        // time. The trailing space is part of the expected line, and one more second of rig time
        // moves the clock on by one second.
        w.rig.loop.Advance(250);
        QCOMPARE(w.Line("Text3"), QStringLiteral("Time: 09:00:00 "));
        w.rig.loop.Advance(1000);
        QCOMPARE(w.Line("Text3"), QStringLiteral("Time: 09:00:01 "));
    }

    // The stored CommPort value becomes the serial port number the rig opens.
    void storedPortNumberIsUsed() {
        Window w;
        w.rig.Store("Transtype", "1");
        w.rig.Store("CommPort", "3");
        w.Load();
        QCOMPARE(w.rig.serial.number, 3);
        QVERIFY(w.rig.serial.open);
    }

    // Models 1 and 2, each with the title it is expected to show.
    void kdModelsAlwaysUseTheSerialLine_data() {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("caption");
        QTest::addRow("KD20") << 1 << "Flashkit - KD20";
        QTest::addRow("KD30") << 2 << "Flashkit - KD30";
    }
    // Even with Transtype "2" stored, these models select RS232, open the serial port and make no
    // socket calls at all.
    void kdModelsAlwaysUseTheSerialLine() {
        QFETCH(int, model);
        QFETCH(QString, caption);
        Window w(model);
        w.rig.Store("Transtype", "2");
        w.Load();
        QCOMPARE(w.app.TransportType, Transport::RS232);
        QCOMPARE(w.main->windowTitle(), caption);
        QVERIFY(w.rig.serial.open);
        QVERIFY(w.rig.socketCalls.isEmpty());
    }

    // With nothing stored, the default model picks ETHERNET. The network check calls Listen then
    // Close on the socket, the serial port stays shut, and the connection line shows the rig's
    // local address.
    void networkReady() {
        Window w; // TX300 with nothing stored: ETHERNET
        w.rig.localAddress = "10.10.10.240";
        w.Load();
        QCOMPARE(w.app.TransportType, Transport::ETHERNET);
        QVERIFY(!w.rig.serial.open);
        QCOMPARE(w.rig.socketCalls, (QStringList{"Listen", "Close"}));
        QCOMPARE(w.Line("Text2"), QStringLiteral("IP: 10.10.10.240"));
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: "));
        QVERIFY(w.rig.dialogs.shown.isEmpty());
        // The expected state is "enabled unless SendHexFile or ClearBuffer", so those two stay
        // disabled even when the network is accepted.
        for (const char* name : kBlocked)
            QCOMPARE(w.Enabled(name),
                     QString(name) != "SendHexFile" && QString(name) != "ClearBuffer");
        w.rig.loop.Advance(250);
        QVERIFY(w.Line("Text3").startsWith("Time: "));
    }

    // Three rejected local addresses. The loopback address is reported as no network and leaves
    // the connection line empty. The two others are reported as out of range, and the connection
    // line shows the address.
    void networkBlocked_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("connection");
        QTest::addRow("no network") << "127.0.0.1"
                                    << "Please connect the compute to net"
                                    << "Exit and connect the compute to net"
                                    << "";
        QTest::addRow("scale's own range")
            << "10.10.10.241"
            << "IP address is invalid, please change it to 10.10.10.1 - 240 "
            << "Exit and change IP to 10.10.10.1 - 240 "
            << "IP: 10.10.10.241";
        QTest::addRow("office network")
            << "192.168.1.5"
            << "IP address is invalid, please change it to 10.10.10.1 - 240 "
            << "Exit and change IP to 10.10.10.1 - 240 "
            << "IP: 192.168.1.5";
    }
    // A rejected network start shows exactly one OK box titled with the program name and writes
    // the matching status line. It disables every command in kBlocked and leaves settings, About,
    // the read button and the Port menu usable.
    void networkBlocked() {
        QFETCH(QString, address);
        QFETCH(QString, message);
        QFETCH(QString, status);
        QFETCH(QString, connection);
        Window w;
        w.rig.Store("Transtype", "2");
        w.rig.localAddress = address;
        w.Load();
        QCOMPARE(w.rig.dialogs.Texts(), QStringList{message});
        QCOMPARE(w.rig.dialogs.shown[0].buttons, MsgButtons::Ok);
        QCOMPARE(w.rig.dialogs.shown[0].title, QStringLiteral("Flashkit"));
        QCOMPARE(w.Line("Text1"), status);
        QCOMPARE(w.Line("Text2"), connection);
        for (const char* name : kBlocked)
            QVERIFY2(!w.Enabled(name), name);
        // What stays usable: settings, About, the read button and closing the window.
        for (const char* name :
             {"mnuSettings", "Settings", "mnuAbout", "ReceiveHexFile", "mnuPort"})
            QVERIFY2(w.Enabled(name), name);
        // BusyFlag is false here, so closing is not refused; endings counts how many times the
        // program was ended.
        w.main->close();
        QCOMPARE(w.endings, 1);
    }

    // An empty stored Settings value hands nothing to the port. The port keeps the settings it
    // already had, and those are what the settings line reports.
    void emptyLineSettingsKeepThePortsOwn() {
        Window w(1);
        // The string parses here, so the settings member of the parse result can be dereferenced
        // directly.
        w.rig.serial.settings = *ParseLineSettings("9600,e,7,1").settings;
        w.rig.Store("Settings", "");
        w.Load();
        QVERIFY(w.rig.serial.settingsGiven.isEmpty());
        QVERIFY(w.rig.serial.open);
        QCOMPARE(w.Line("Text2"), QStringLiteral("Settings: 9600,e,7,1"));
    }

    // A stored value the port refuses shows one exclamation box quoting the value. The port never
    // opens, and both status lines stay empty, because the start sequence stops at this point.
    void storedSettingsThePortRefuses() {
        Window w(1);
        w.rig.Store("Settings", "fast");
        w.Load();
        QCOMPARE(w.rig.dialogs.shown.size(), 1);
        const ShownBox box = w.rig.dialogs.shown[0];
        QVERIFY2(box.text.contains("\"fast\""), qPrintable(box.text));
        QCOMPARE(box.icon, MsgIcon::Exclamation);
        QCOMPARE(box.title, QStringLiteral("Flashkit"));
        QVERIFY(!w.rig.serial.open); // the sequence ends: no port, lines untouched
        QCOMPARE(w.Line("Text2"), QString());
        QCOMPARE(w.Line("Text1"), QString());
    }

    // An unreadable Transtype is read as if nothing were stored, so the default model gets
    // ETHERNET. An unreadable CommPort on model 2 falls back to port 1, and the port still opens.
    void garbageInTheStoreIsSkipped() {
        Window w;
        w.rig.Store("Transtype", "abc"); // read as if nothing were stored: ETHERNET
        w.Load();
        QCOMPARE(w.app.TransportType, Transport::ETHERNET);

        Window kd(2);
        kd.rig.Store("CommPort", "x");
        kd.Load();
        QCOMPARE(kd.rig.serial.number, 1);
        QVERIFY(kd.rig.serial.open);
    }

    // The port's own error text is shown unchanged in an exclamation box. The settings and status
    // lines are still filled and Timer1 still runs, but ConnectedShown is false because no port is
    // open.
    void portThatCannotBeOpenedIsReportedAndTheSequenceGoesOn() {
        Window w(1);
        w.rig.serial.openError = "No such device: Com1 (/dev/ttyS0).";
        w.Load();
        QCOMPARE(w.rig.dialogs.Texts(), QStringList{"No such device: Com1 (/dev/ttyS0)."});
        QCOMPARE(w.rig.dialogs.shown[0].icon, MsgIcon::Exclamation);
        QCOMPARE(w.Line("Text2"), QStringLiteral("Settings: 38400,n,8,1"));
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: "));
        QVERIFY(w.main->Timer1().Enabled());
        QVERIFY(!w.ConnectedShown()); // no port is open, whatever the lines say
    }

    // Timer2 waits 3000 ms. Enabling it again at 2000 ms, without stopping it first, keeps the
    // first start. So the second status survives until 2999 ms, is replaced by the idle "Status: "
    // at 3000 ms, and the timer then disables itself.
    void statusClearTimerKeepsItsFirstWait() {
        Window w(1);
        w.Load();
        w.main->SetStatus("Status: first");
        w.main->Timer2().SetEnabled(true);
        w.rig.loop.Advance(2000);
        w.main->SetStatus("Status: second");
        w.main->Timer2().SetEnabled(true); // not stopped first: the wait is not restarted
        w.rig.loop.Advance(999);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: second"));
        w.rig.loop.Advance(1);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: "));
        QVERIFY(!w.main->Timer2().Enabled());
    }

    // After construction, all four timers are stopped with intervals of 250, 3000, 1000 and 150
    // ms, and Form1's caption is three spaces.
    void timersStartStopped() {
        Window w;
        QVERIFY(!w.main->Timer1().Enabled());
        QVERIFY(!w.main->Timer2().Enabled());
        QVERIFY(!w.main->Timer3().Enabled());
        QVERIFY(!w.main->Timer5().Enabled());
        QCOMPARE(w.main->Timer1().Interval(), 250);
        QCOMPARE(w.main->Timer2().Interval(), 3000);
        QCOMPARE(w.main->Timer3().Interval(), 1000);
        QCOMPARE(w.main->Timer5().Interval(), 150);
        QCOMPARE(w.main->Form1().Caption(), QStringLiteral("   "));
    }

    // StopClock empties the clock line at once, and a further 1000 ms of rig time does not refill
    // it.
    void stopClockEmptiesTheClockLine() {
        Window w(1);
        w.Load();
        w.rig.loop.Advance(300);
        QVERIFY(!w.Line("Text3").isEmpty());
        w.main->StopClock();
        QCOMPARE(w.Line("Text3"), QString());
        w.rig.loop.Advance(1000);
        QCOMPARE(w.Line("Text3"), QString());
    }

    // While BusyFlag is set, close returns false, the Exit command does nothing, the port stays
    // open and the program is not ended. Once the flag is cleared, Exit ends the program once and
    // closes the port.
    void closeRefusedWhileBusy() {
        Window w(1);
        w.Load();
        w.app.BusyFlag = true;
        QVERIFY(!w.main->close());
        QVERIFY(w.main->isVisible());
        w.main->Command("mnuFileExit")->trigger();
        QVERIFY(w.main->isVisible());
        QCOMPARE(w.endings, 0);
        QVERIFY(w.rig.serial.open);
        w.app.BusyFlag = false;
        w.main->Command("mnuFileExit")->trigger();
        QCOMPARE(w.endings, 1);
        QVERIFY(!w.rig.serial.open);
    }

    // At 1000 ms per byte, four pending bytes take 4000 ms of rig time. Close waits for them to
    // drain without asking anything, then closes the port and ends the program.
    void unloadWaitsForOutputThatDrains() {
        Window w(1);
        w.Load();
        w.rig.serial.msPerByte = 1000; // 4 bytes take 4 seconds
        w.rig.serial.Write("abcd");
        QVERIFY(w.main->close());
        QVERIFY(w.rig.dialogs.shown.isEmpty());
        QVERIFY(w.rig.loop.ElapsedMs() >= 4000);
        QVERIFY(!w.rig.serial.open);
        QCOMPARE(w.endings, 1);
    }

    // Output marked stuck never drains. After the ten-second wait, one Abort/Retry/Ignore question
    // appears, and answering Abort refuses the close, leaving the port open and the window shown.
    void unloadDrainAbortKeepsTheProgramRunning() {
        Window w(1);
        w.Load();
        w.rig.serial.stuck = true;
        w.rig.serial.Write("x");
        w.rig.dialogs.answers = {MsgAnswer::Abort};
        QVERIFY(!w.main->close());
        QCOMPARE(w.rig.dialogs.Texts(), QStringList{"data can't be sent."});
        const ShownBox box = w.rig.dialogs.shown[0];
        QCOMPARE(box.buttons, MsgButtons::AbortRetryIgnore);
        QCOMPARE(box.icon, MsgIcon::Question);
        // The wait must pass 10 000 ms of rig time and must end by 11 100 ms.
        QVERIFY(w.rig.loop.ElapsedMs() > 10'000 && w.rig.loop.ElapsedMs() <= 11'100);
        QVERIFY(w.rig.serial.open);
        QVERIFY(w.main->isVisible());
        QCOMPARE(w.endings, 0);
    }

    // whileShown records the rig time as each box appears. Retry starts a second wait, so the
    // second box comes more than 10 000 ms and no more than 11 100 ms after the first. Ignore then
    // closes the port and ends the program.
    void unloadDrainRetryWaitsAnotherTenSecondsThenIgnoreCloses() {
        Window w(1);
        w.Load();
        w.rig.serial.stuck = true;
        w.rig.serial.Write("x");
        QList<qint64> askedAt;
        w.rig.dialogs.whileShown = [&](const ShownBox&) { askedAt << w.rig.loop.ElapsedMs(); };
        w.rig.dialogs.answers = {MsgAnswer::Retry, MsgAnswer::Ignore};
        QVERIFY(w.main->close());
        QCOMPARE(askedAt.size(), 2);
        QVERIFY(askedAt[1] - askedAt[0] > 10'000 && askedAt[1] - askedAt[0] <= 11'100);
        QVERIFY(!w.rig.serial.open);
        QCOMPARE(w.endings, 1);
    }

    // The rig clock starts three seconds before midnight, so the ten-second wait crosses midnight.
    // With the rig's guard set at 60 000 ms, the single Ignore box must still come within 11 100
    // ms.
    void unloadDrainStartedBeforeMidnightStillEnds() {
        Window w(1, false, QDateTime(QDate(2026, 3, 2), QTime(23, 59, 57)));
        w.Load();
        w.rig.serial.stuck = true;
        w.rig.serial.Write("x");
        w.rig.loop.SetGuard(60'000);
        w.rig.dialogs.answers = {MsgAnswer::Ignore};
        QVERIFY(w.main->close());
        QCOMPARE(w.rig.dialogs.shown.size(), 1);
        QVERIFY(w.rig.loop.ElapsedMs() <= 11'100);
    }

    // The indicator's x is the central widget's width minus 1.5 frame widths, truncated to int.
    // For example, with an 880-wide central widget and a 40-wide frame, x is 880 - 60 = 820.
    // qWait(0) lets pending events run so the first resize is handled before anything is measured.
    void resizeKeepsTheIndicatorNearTheRightEdge() {
        Window w;
        w.main->show();
        w.main->resize(900, 500);
        QTest::qWait(0);
        QWidget* frame = w.main->Frame1();
        const int inner = w.main->centralWidget()->width();
        QCOMPARE(frame->x(), static_cast<int>(inner - 1.5 * frame->width()));
        w.main->resize(640, 400);
        QCOMPARE(frame->x(),
                 static_cast<int>(w.main->centralWidget()->width() - 1.5 * frame->width()));
    }

    // Turning simulation on checks mnuOn and returns only once the wait is over. The rig delivers
    // one code at 400 ms and another at 900 ms, and trigger returns at exactly 900 ms with
    // RxArrived cleared, so the first arrival does not end the wait and the second does.
    void simulationWaitsForTheScalesSignal() {
        Window w(1);
        w.Load();
        QAction* on = w.main->Command("mnuOn");
        QVERIFY(!on->isChecked());
        w.rig.loop.At(400, [&] {
            w.rx.RxCode = 0x06;
            w.rx.RxArrived = true;
        });
        w.rig.loop.At(900, [&] {
            w.rx.RxCode = 0x17;
            w.rx.RxArrived = true;
        });
        on->trigger();
        QVERIFY(on->isChecked());
        QCOMPARE(w.rig.loop.ElapsedMs(), 900);
        QVERIFY(!w.rx.RxArrived);
        on->trigger();
        QVERIFY(!on->isChecked());
    }

    // WhileModal runs its callback while the About dialog is modal. The callback collects the
    // dialog's title and label texts, then clicks cmdClose so the dialog returns. Done and Why
    // report whether that happened.
    void aboutBoxShowsTheProgramsTexts() {
        Window w(1);
        QStringList texts;
        QString caption;
        WhileModal<AboutDialog> about([&](AboutDialog& d) {
            caption = d.windowTitle();
            for (QLabel* l : d.findChildren<QLabel*>())
                texts << l->text();
            d.findChild<QPushButton*>("cmdClose")->click();
        });
        w.main->Command("mnuAbout")->trigger();
        QVERIFY2(about.Done(), about.Why());
        // The title ends in a space, and the program name appears as a label of its own.
        QCOMPARE(caption, QStringLiteral("About "));
        QVERIFY(texts.contains("Flashkit"));
        QVERIFY(texts.contains(" ( For KD20 , KD30 or TX300  Flash Memory  Program  Download )"));
    }

    // A rejected address on the default model leaves connection, status, message, answer and
    // time-stamp entries in the session log. The message entry carries the box title in brackets,
    // and the answer entry records OK.
    void sessionLogRecordsWhatTheOperatorSaw() {
        Window w;
        w.rig.localAddress = "192.168.1.5";
        w.Load();
        const QString log = w.rig.log.Lines().join('\n');
        QVERIFY(log.contains("connection: IP: 192.168.1.5"));
        QVERIFY(log.contains("status: Exit and change IP to 10.10.10.1 - 240 "));
        QVERIFY(log.contains("message: [Flashkit] IP address is invalid"));
        QVERIFY(log.contains("answer: OK"));
        QVERIFY(log.contains("2026-03-02 09:00:00"));
    }

    // The status line's idle text, put back every three seconds, stays out of the log; what the
    // operator was told stays in it.
    void sessionLogLeavesTheIdleStatusOut() {
        // Over 10 s with Timer2 running, the status line is put back to idle more than once.
        Window w;
        w.rig.Store("Transtype", "1");
        w.Load();
        w.main->SetStatus("Status: Port is opened.");
        w.main->Timer2().SetEnabled(true);
        w.rig.loop.Advance(10'000);
        QCOMPARE(w.Line("Text1"), QStringLiteral("Status: "));
        const QStringList statuses = w.rig.log.Lines().filter(" status: ");
        // This pattern matches a logged status whose value is "Status:" followed only by
        // whitespace, which is the idle text.
        QVERIFY(statuses.filter(QRegularExpression(" status: Status:\\s*$")).isEmpty());
        QVERIFY(!statuses.filter("status: Status: Port is opened.").isEmpty());
    }

    // The log window saves what it shows to the file the operator chooses, and closes.
    void sessionLogWindowSavesAndCloses() {
        // mnuShowLog opens the frmLog dialog, and cmdSaveAs asks the rig's save dialog exactly
        // once, with the overwrite prompt on.
        Window w;
        w.Load();
        w.main->SetStatus("Status: Port is opened.");
        QTemporaryDir dir;
        const QString path = dir.filePath("bench.log");
        w.rig.dialogs.saveAnswers = {path};
        w.main->Command("mnuShowLog")->trigger();
        auto* log = w.main->findChild<QDialog*>("frmLog");
        QVERIFY(log && log->isVisible());
        log->findChild<QPushButton*>("cmdSaveAs")->click();
        QCOMPARE(w.rig.dialogs.saveRequests.size(), 1);
        QVERIFY(w.rig.dialogs.saveRequests[0].overwritePrompt);
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(saved.readAll()).split('\n', Qt::SkipEmptyParts);
        // Everything up to the save, the chosen file's line last.
        QVERIFY(lines.size() >= 3);
        // The file is compared with the log's first lines only, because the log goes on growing
        // after the save. The operator's status comes second to last and the save-file line comes
        // last.
        QCOMPARE(lines, w.rig.log.Lines().mid(0, lines.size()));
        QVERIFY(lines[lines.size() - 2].endsWith("status: Status: Port is opened."));
        QVERIFY(lines.last().endsWith("save-file: " + path));

        // A file that cannot be written is said so, and nothing else changes.
        w.rig.dialogs.saveAnswers = {dir.filePath("no/such/folder/x.log")};
        log->findChild<QPushButton*>("cmdSaveAs")->click();
        QCOMPARE(w.rig.dialogs.Texts().filter("Cannot write ").size(), 1);

        // QPointer turns null if closing deletes the dialog, so the check accepts a dialog that
        // was either deleted or hidden.
        QPointer<QDialog> guard(log);
        log->findChild<QPushButton*>("cmdClose")->click();
        QVERIFY(!guard || !guard->isVisible());
    }

    // The window keeps the last lines only, as the log does, however long the run.
    void sessionLogWindowIsBounded() {
        // kKeptLines + 100 lines are written while the window is open. The window must hold
        // exactly kKeptLines blocks, and its first and last blocks must match the log's, so it
        // drops the same oldest lines the log drops.
        Window w;
        w.Load();
        w.main->Command("mnuShowLog")->trigger();
        auto* text = w.main->findChild<QPlainTextEdit*>("txtLog");
        QVERIFY(text);
        for (int i = 0; i < SessionLog::kKeptLines + 100; ++i)
            w.rig.log.Write("status", QString::number(i));
        QCOMPARE(text->document()->blockCount(), SessionLog::kKeptLines);
        QCOMPARE(text->document()->lastBlock().text(), w.rig.log.Lines().last());
        QCOMPARE(text->document()->firstBlock().text(), w.rig.log.Lines().first());
    }
};

// The test class is declared in this .cpp with Q_OBJECT, so the generated moc file is included
// below the main macro.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
