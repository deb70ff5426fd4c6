// The Serial Batch window offscreen on real pseudo-terminals against simulated scale processes:
// four rows (one done, two busy, one failing), Stop refused with Cancel and then taken with OK,
// columns that fit their texts, and the results in the session log.
#include "Fakes.h"
#include "ScaleSimProcess.h"
#include "core/HeadlessHost.h"
#include "image/ImageCommands.h"
#include "platform/MapSettingsStore.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtFibers.h"
#include "platform/qt/QtSerialPort.h"
#include "serial/forms/SerialBatchWindow.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>

class TestSerialBatchWindow : public QObject {
    Q_OBJECT
private slots:
    void fourPortsOneFailingStopAsksFirst();
};

void TestSerialBatchWindow::fourPortsOneFailingStopAsksFirst() {
    // Scale 1 flat out (done at once), 2 and 3 at 38400 baud (busy when Stop comes), 4 NAKs.
    const QStringList paced{QStringLiteral("--baud"), QStringLiteral("38400")};
    ScaleSimProcess scales[4] = {
        ScaleSimProcess(QStringList()), ScaleSimProcess(paced), ScaleSimProcess(paced),
        ScaleSimProcess(QStringList{QStringLiteral("--nak-every"), QStringLiteral("16")})};
    QStringList devices;
    for (ScaleSimProcess& scale : scales) {
        const QString error = scale.Start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        devices << scale.TerminalPath();
    }

    QtClock clock;
    QtEventLoop loop;
    ScriptedDialogs dialogs;
    AppState app;
    app.TransportType = Transport::RS232;
    ProgrammerBuffer buffer;
    HeadlessHost host(loop);
    ImageContext ctx{{clock, loop, dialogs}, app, host, buffer, {}, {}};
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("logo.bin"));
    QByteArray image(65536, '\0');
    QRandomGenerator(20).fillRange(reinterpret_cast<quint32*>(image.data()), image.size() / 4);
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(image);
    }
    QVERIFY(LoadChosenFile(ctx, file));

    QtFibers fibers;
    std::deque<MapSettingsStore> stores;
    FixedSerialDevices source = FixedSerialDevices::FromPaths(devices);
    SerialBatchWindow window(
        ctx, {fibers,
              [&stores](const QString& device, QString& error) -> std::unique_ptr<SerialPort> {
                  auto port = std::make_unique<QtSerialPort>(stores.emplace_back());
                  port->SetDeviceFor(1, device);
                  error = port->SetSettings(QStringLiteral("38400,n,8,1"));
                  port->SetPortNumber(1);
                  return port;
              },
              source});
    QStringList log;
    window.Log = [&log](const QString& kind, const QString& text) { log << kind + ": " + text; };
    window.show();

    QVERIFY(window.FileLabel()->text().contains(QStringLiteral("logo.bin")));
    QCOMPARE(window.PortModel().rowCount(), 4);
    QVERIFY(!window.StartButton()->isEnabled()); // no port ticked yet
    for (const QString& device : devices)
        window.TickPort(device);
    QVERIFY(window.StartButton()->isEnabled());

    window.StartStop();
    QCOMPARE(window.StartButton()->text(), QStringLiteral("Stop"));
    QTableWidget* grid = window.Grid();
    QCOMPARE(grid->rowCount(), 5);
    for (int row = 1; row <= 4; ++row)
        QCOMPARE(grid->item(row, 0)->text(), devices[row - 1]);
    QTRY_COMPARE_WITH_TIMEOUT(grid->item(1, 1)->text(), QStringLiteral("Done"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(grid->item(4, 1)->text(), QStringLiteral("Failed"), 20000);
    QVERIFY(grid->item(4, 6)->text().contains(QStringLiteral("refused package 1")));
    // The window grew with its grid, as far as the screen allows, so the cause can be read.
    int columns = 0;
    for (int c = 0; c < grid->columnCount(); ++c)
        columns += grid->columnWidth(c);
    const int room = window.screen()->availableGeometry().width() - 40;
    QVERIFY2(
        window.width() >= std::min(columns, room),
        qPrintable(QStringLiteral("%1 wide for %2 of columns").arg(window.width()).arg(columns)));
    QCOMPARE(grid->item(4, 6)->toolTip(), grid->item(4, 6)->text());
    QCOMPARE(window.Bar(1)->value(), 100);
    QTRY_VERIFY_WITH_TIMEOUT(window.Bar(2)->value() > 0 && window.Bar(3)->value() > 0, 20000);
    QCOMPARE(grid->item(2, 1)->text(), QStringLiteral("Sending"));

    // Stop while two ports are busy: Cancel leaves them running.
    dialogs.answers = {MsgAnswer::Cancel};
    window.StartStop();
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown.last().text, SerialBatchText::StopQuestion);
    QVERIFY(!window.Batch()->Stopping());
    QCOMPARE(window.StartButton()->text(), QStringLiteral("Stop"));

    // OK stops both as Cancel does; the others keep their results.
    dialogs.answers = {MsgAnswer::Ok};
    window.StartStop();
    QTRY_VERIFY_WITH_TIMEOUT(window.Batch()->Finished(), 20000);
    QCOMPARE(dialogs.shown.size(), 2); // the ports' own Cancel questions are not asked again
    QCOMPARE(window.StartButton()->text(), QStringLiteral("Start"));
    const QStringList statuses{grid->item(1, 1)->text(), grid->item(2, 1)->text(),
                               grid->item(3, 1)->text(), grid->item(4, 1)->text()};
    QCOMPARE(statuses, (QStringList{QStringLiteral("Done"), QStringLiteral("Stopped"),
                                    QStringLiteral("Stopped"), QStringLiteral("Failed")}));
    QVERIFY(grid->item(2, 6)->text().contains(QStringLiteral("Stopped by the operator")));

    // The stopped scales got CAN: their flash ends early, the finished one holds the image.
    QTRY_VERIFY_WITH_TIMEOUT(scales[0].SavedFlash().mid(0xA0000, image.size()) == image, 5000);

    // Every column is as wide as its widest text.
    const QFontMetrics metrics(grid->font());
    for (int c = 0; c < grid->columnCount(); ++c)
        for (int row = 0; row < grid->rowCount(); ++row)
            if (const QTableWidgetItem* item = grid->item(row, c))
                QVERIFY2(
                    grid->columnWidth(c) >= metrics.horizontalAdvance(item->text()),
                    qPrintable(QStringLiteral("column %1 cuts \"%2\"").arg(c).arg(item->text())));

    // The session log has each port's result and the end.
    const auto logged = [&log](const QString& text) {
        return std::count_if(log.begin(), log.end(),
                             [&text](const QString& line) { return line.contains(text); });
    };
    QCOMPARE(logged(devices[0] + QStringLiteral(" done 65536 bytes")), 1);
    QCOMPARE(logged(QStringLiteral(" stopped ")), 2);
    QCOMPARE(logged(devices[3] + QStringLiteral(" failed 0 bytes")), 1);
    QCOMPARE(logged(QStringLiteral("serial-batch: End: 1 ports done, 3 not")), 1);
    QCOMPARE(logged(QStringLiteral("serial-batch: Stop")), 1);
}

QTEST_MAIN(TestSerialBatchWindow)
#include "tst_serial_batch_window.moc"
