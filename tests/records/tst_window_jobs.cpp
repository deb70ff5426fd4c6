// tst_window_jobs: the window's own transfers leave their records in a real store: a bitmap
// programmed into the simulated scale and one the scale cancels, each record checked field by
// field against what the scale took, and the program dialog's checksum is the record's.
#include "MainWindowRig.h"
#include "Patterns.h"
#include "SimulatedScale.h"
#include "image/forms/ProgramDialog.h"
#include "records/JobStore.h"
#include "shell/Wiring.h"
#include "shell/forms/MainWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Each row runs one programming transfer through the main window on a fresh store and simulated
// scale. The row checks the single record left behind.
class WindowJobsTest : public QObject {
    Q_OBJECT
private slots:
    void programmingLeavesTheRecordOfWhatTheScaleTook_data() {
        QTest::addColumn<int>("canPackage");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("failureClass");
        // The ok row passes 0 for canPackage and expects no failure class. The cancelling row
        // passes 3.
        QTest::addRow("ok") << 0 << JobResults::Ok << QString();
        QTest::addRow("the scale cancels")
            << 3 << JobResults::Failed << JobFailures::ScaleCancelled;
    }
    void programmingLeavesTheRecordOfWhatTheScaleTook() {
        QFETCH(int, canPackage);
        QFETCH(QString, result);
        QFETCH(QString, failureClass);
        QTemporaryDir dir;
        JobStore store(dir.filePath(QStringLiteral("jobs.sqlite")));
        MainWindowRig f(int(Model::KD20), true);
        // The window's transfers write their records to this store.
        f.app.Recorder = &store;
        ScaleFaults faults;
        faults.canPackage = canPackage;
        SimulatedScale scale(f.rig.loop, f.rig.serial, faults);
        f.Load();

        // 1000 bytes, which are the file size, the byte count and the checksum the record must
        // name.
        const QByteArray bitmap = Bitmap(1000);
        QFile file(dir.filePath(QStringLiteral("LOGO.BIN")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bitmap);
        file.close();
        // The scripted open dialog answers with this file.
        f.rig.dialogs.openAnswers << file.fileName();
        f.main->ToolbarClick("OpenHexFile");
        f.main->ToolbarClick("SendHexFile");
        ProgramDialog& form = f.wiring->ProgramForm();
        const QString sha = Sha256Hex(bitmap);
        QCOMPARE(form.Checksum()->text(), QStringLiteral("SHA-256: %1 (1000 bytes)").arg(sha));
        // The transfer has ended by the time the store is read below, since its record must
        // already be there with an end time.
        form.findChild<QPushButton*>(QStringLiteral("Command1"))->click();
        form.hide();

        const QList<JobRecord> records = store.Query({});
        QCOMPARE(records.size(), 1);
        const JobRecord& r = records.first();
        QCOMPARE(r.result, result);
        QCOMPARE(r.failureClass, failureClass);
        QCOMPARE(r.cause.isEmpty(), result == JobResults::Ok);
        QCOMPARE(r.operation, QStringLiteral("program"));
        QCOMPARE(r.transport, QStringLiteral("serial"));
        QCOMPARE(r.model, QStringLiteral("KD20"));
        QCOMPARE(r.device, f.rig.serial.DeviceOf(f.rig.serial.PortNumber()));
        QCOMPARE(r.lineSettings, f.rig.serial.Settings());
        QCOMPARE(r.fileName, QStringLiteral("LOGO.BIN"));
        QCOMPARE(r.filePath, file.fileName());
        QCOMPARE(r.fileSize, 1000);
        QCOMPARE(r.flashStart, QStringLiteral("0A0000"));
        // 1000 bytes from 0A0000 end at 0A0000 + 999, which is 0A03E7 when 999 is written as 3E7.
        QCOMPARE(r.flashEnd, QStringLiteral("0A03E7"));
        QCOMPARE(r.sha256, sha);
        QVERIFY(r.ended.isValid());
        if (result == JobResults::Ok) {
            // What the scale took, without the last package's padding, is what the record names.
            QCOMPARE(Sha256Hex(scale.accepted.left(1000)), r.sha256);
            QCOMPARE(r.bytes, 1000);
        } else {
            // When the scale cancels, the record counts what the scale had accepted by then.
            QCOMPARE(r.bytes, scale.accepted.size());
        }
    }
};

QTEST_MAIN(WindowJobsTest)
#include "tst_window_jobs.moc"
