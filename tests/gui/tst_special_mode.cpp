// The special mode window offscreen, on simulated time: the Start rule, the file choice and its
// refusals, the grid, a slot row while its file goes out, Stop's question and the close rule.
#include "FakeFtpScale.h"
#include "FakeHost.h"
#include "Fakes.h"
#include "SRecords.h"
#include "image/ImageCommands.h"
#include "image/ProgramPreparation.h"
#include "net/ProgramOverNetwork.h"
#include "net/forms/SpecialModeWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using namespace Fixture;

// Gathers everything one test needs around a single special mode window. The simulated loop comes
// first, so the host, the context and the sockets built from it exist only after it. The socket
// factory hands each socket's ownership to whoever calls it. The rig keeps only raw pointers, in
// creation order, so a test can reach a slot's sockets by index.
struct Rig {
    SimLoop loop;
    FakeHost host{loop};
    ScriptedDialogs dialogs;
    AppState app;
    ProgrammerBuffer buffer;
    ImageContext ctx{{loop, loop, dialogs}, app, host, buffer, {}, {}};
    std::vector<SimTcpSocket*> sockets;
    std::unique_ptr<SpecialModeWindow> window;
    std::vector<std::unique_ptr<FakeFtpScale>> scales;
    QTemporaryDir dir;
    bool closedToMain = false;

    Rig() {
        loop.SetGuard(600 * 1000);
        // The window is built before the scales because the scales are wired to sockets the
        // window's factory calls create. By the end of construction there must be at least 2 *
        // kSlots of them, or the indexing below runs past the vector.
        window = std::make_unique<SpecialModeWindow>(
            ctx,
            [this] {
                auto s = std::make_unique<SimTcpSocket>(loop);
                // Numbers the sockets by creation order: the first socket listens on 5000, the
                // second on 5001, and so on.
                s->listenPort = 5000 + int(sockets.size());
                sockets.push_back(s.get());
                return s;
            },
            ScaleAddresses());
        window->OnClosed = [this] { closedToMain = true; };
        // Scale i plays the peer of sockets 2i and 2i+1. For slot 4 (i = 3) those are sockets 6
        // and 7. The second of each pair is the one the tests slow down as the data socket.
        for (int i = 0; i < SpecialBatch::kSlots; ++i)
            scales.push_back(
                std::make_unique<FakeFtpScale>(loop, *sockets[2 * i], *sockets[2 * i + 1]));
    }
    ~Rig() {
        // The window's batch closes its sockets as it goes; the scales playing their peers first.
        for (SimTcpSocket* s : sockets) {
            // The callbacks are cleared before anything is destroyed. A socket closed while the
            // window is torn down then has no callback left pointing into a scale that is already
            // gone.
            s->onConnect = nullptr;
            s->onSent = nullptr;
            s->onLocalClose = nullptr;
            s->onLocalReset = nullptr;
        }
        // The scales hold references to sockets, so they go while those sockets still exist, ahead
        // of the window.
        scales.clear();
        window.reset();
    }

    // Writes the bytes into the rig's temporary directory under `name` and returns the full path,
    // which tests pass to Choose or to the loaders directly.
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    /// Ticks (or unticks) kind `k` as a click does.
    void Tick(int k, bool on) { window->Check(k)->setChecked(on); }
    /// Chooses `path` with Open button `k`.
    void Choose(int k, const QString& path) {
        // The answer has to be queued before the click, because the open dialog takes it while the
        // click is being handled.
        dialogs.openAnswers << path;
        window->OpenButton(k)->click();
    }
    bool StartEnabled() const { return window->StartButton()->isEnabled(); }
    // An absent item reads as an empty string, so untouched or reset cells compare equal to
    // QString().
    QString Cell(int row, int column) const {
        const QTableWidgetItem* item = window->Grid()->item(row, column);
        return item ? item->text() : QString();
    }
};

// Builds an S-record main file from a name record and 16 S2 records of 32 bytes each. They cover
// 0x010000 to 0x0101FF (512 bytes), and record i is filled with byte i. An S9 record ends the
// file. The default name yields image number 1, and other tests pass names such as "tx300_2_m" to
// get image 2.
QByteArray MainFile(const QByteArray& name = "tx300_1_m") {
    QByteArray text = NameRecord(name) + "\r\n";
    for (int i = 0; i < 16; ++i)
        text += S2(0x010000 + 32 * i, QByteArray(32, char(i))) + "\r\n";
    return text + "S9030000FC\r\n";
}

// Puts a header in front of the data, holding the start address, the end address and the length.
// For start 0x0B1234 and 65536 bytes, the end is 0x0C1233 and the length is 65536.
QByteArray WithHeader(int start, const QByteArray& data) {
    return Header(quint32(start), quint32(start + data.size() - 1), quint32(data.size())) + data;
}

} // namespace

class TestSpecialMode : public QObject {
    Q_OBJECT
private slots:
    // A fresh window has nothing ticked, every Open button and file label disabled, and Start
    // disabled.
    void opensIdle() {
        Rig r;
        QCOMPARE(r.window->windowTitle(), QStringLiteral("Special Mode"));
        QCOMPARE(r.window->objectName(), QStringLiteral("frmSpmode"));
        for (int k = 1; k <= 3; ++k) {
            QVERIFY(!r.window->Check(k)->isChecked());
            QVERIFY(!r.window->OpenButton(k)->isEnabled());
            QVERIFY(!r.window->FileLabel(k)->isEnabled());
            QCOMPARE(r.window->OpenButton(k)->text(), QStringLiteral("Open"));
        }
        QCOMPARE(r.window->Check(1)->text(), QStringLiteral("Main"));
        QCOMPARE(r.window->Check(2)->text(), QStringLiteral("Const"));
        QCOMPARE(r.window->Check(3)->text(), QStringLiteral("Bitmap"));
        QCOMPARE(r.window->StartButton()->text(), QStringLiteral("Start"));
        QVERIFY(!r.StartEnabled());
    }

    void gridHeadingsAndWidths() {
        Rig r;
        QTableWidget* grid = r.window->Grid();
        // One heading row plus one row per slot, 10 slots in all, numbered from row 1.
        QCOMPARE(grid->rowCount(), 11);
        QCOMPARE(grid->columnCount(), 6);
        const QStringList headings{"Scale",     "Status",      "Progress",
                                   "Used time", "Remain time", "Speed byte/s"};
        // The designed column widths in twips, one for each heading in the same order.
        const int twips[] = {500, 2500, 1500, 900, 900, 1000};
        const int dpi = grid->logicalDpiX();
        for (int c = 0; c < 6; ++c) {
            QCOMPARE(r.Cell(0, c), headings[c]);
            // The drawn widths are the floor; a heading wider than its column widens it.
            QVERIFY(grid->columnWidth(c) >= SpecialModeWindow::TwipsToPixels(twips[c], dpi));
        }
        // The Progress column holds only its bars and a short heading: it keeps its width.
        QCOMPARE(grid->columnWidth(2), SpecialModeWindow::TwipsToPixels(twips[2], dpi));
        for (int i = 1; i <= 10; ++i) {
            QCOMPARE(r.Cell(i, 0), QString::number(i));
            // Each slot's bar sits over its row's Progress cell.
            QCOMPARE(grid->cellWidget(i, 2), static_cast<QWidget*>(r.window->Bar(i)));
            QCOMPARE(r.window->Bar(i)->objectName(), QStringLiteral("PB%1").arg(i));
            QCOMPARE(r.window->Bar(i)->value(), 0);
        }
        // 1440 twips is one inch, which is 96 px at 96 dpi. 2500 twips at 96 dpi is 166.67 px and
        // comes out as 167. 300 twips at 120 dpi is exactly 25.
        QCOMPARE(SpecialModeWindow::TwipsToPixels(1440, 96), 96);
        QCOMPARE(SpecialModeWindow::TwipsToPixels(2500, 96), 167);
        QCOMPARE(SpecialModeWindow::TwipsToPixels(300, 120), 25);
    }

    // At 96 dpi the given widths cut "Status", "Used time", "Remain time" and "Speed byte/s" and
    // most statuses; every heading and the longest texts a slot shows must read whole, and the
    // window must leave room for the grid it holds.
    void noHeadingOrStatusIsCut() {
        Rig r;
        QTableWidget* grid = r.window->Grid();
        // The cut checks below rely on the 96 dpi layout, so the test first checks that the grid
        // really reports 96.
        QCOMPARE(grid->logicalDpiX(), 96);
        // Fills slots with the longest status and time texts a slot can show, so the width check
        // covers the worst case.
        r.window->SlotStatus(1, "Connected,wait for welcome massage.");
        r.window->SlotStatus(2, "Downloading file-tx300const_090000.txb");
        r.window->SlotStatus(3, "Failed: no answer to the connection within 20 s");
        r.window->SlotTimes(4, "00:12:34", "01:23:45", "1234567");
        // The window must be shown and exposed before the column widths and viewport reflect the
        // final layout.
        r.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(r.window.get()));
        // The text rectangle of a cell loses the focus-frame margin and one pixel on each side.
        const int margins =
            2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
        const QFontMetrics fm(grid->font());
        for (int row = 0; row <= 10; ++row)
            for (int c = 0; c < 6; ++c)
                if (const QString text = r.Cell(row, c); !text.isEmpty())
                    QVERIFY2(
                        fm.horizontalAdvance(text) + margins <= grid->columnWidth(c),
                        qPrintable(
                            QStringLiteral("\"%1\" in %2 px").arg(text).arg(grid->columnWidth(c))));
        // The columns must fit together inside the viewport, not merely each on its own.
        int total = 0;
        for (int c = 0; c < 6; ++c)
            total += grid->columnWidth(c);
        QVERIFY(grid->viewport()->width() >= total);
    }

    // Steps: "+k" ticks kind k, "-k" unticks it, "fk" chooses a good file of kind k.
    void startRule_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("enabled");

        QTest::addRow("nothing ticked") << QStringList{} << false;
        QTest::addRow("ticked without file") << QStringList{"+3"} << false;
        QTest::addRow("ticked with file") << QStringList{"+3", "f3"} << true;
        QTest::addRow("second kind ticked after a file") << QStringList{"+1", "f1", "+2"} << false;
        QTest::addRow("both with files") << QStringList{"+1", "f1", "+2", "f2"} << true;
        QTest::addRow("untick the kind without file")
            << QStringList{"+1", "f1", "+2", "-2"} << true;
        QTest::addRow("untick the only kind") << QStringList{"+3", "f3", "-3"} << false;
        QTest::addRow("untick and tick again: file forgotten")
            << QStringList{"+3", "f3", "-3", "+3"} << false;
        QTest::addRow("all three") << QStringList{"+1", "+2", "+3", "f3", "f1", "f2"} << true;
    }
    void startRule() {
        QFETCH(QStringList, steps);
        QFETCH(bool, enabled);
        Rig r;
        // The files are indexed by kind minus one: Main, then setting, then bitmap.
        const QString files[] = {r.Write("Main.HEX", MainFile()),
                                 r.Write("set.txb", QByteArray(65536, 'c')),
                                 r.Write("font.bin", QByteArray(5000, 'b'))};
        for (const QString& step : steps) {
            // The kind number is everything after the first character of the step, so "+3" and
            // "f3" both give 3.
            const int k = step.mid(1).toInt();
            if (step[0] == u'+' || step[0] == u'-')
                r.Tick(k, step[0] == u'+');
            else
                r.Choose(k, files[k - 1]);
        }
        QCOMPARE(r.StartEnabled(), enabled);
        // Every file used here is acceptable, so no step may raise a message.
        QVERIFY(r.dialogs.shown.isEmpty());
    }

    // Good files: label, image, start text and the remote name they lead to.
    void fileChoice_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("remoteName");

        const QByteArray setting(65536, 's');
        QTest::addRow("setting without header")
            << 2 << "Set.TXB" << setting << setting << "tx300const_090000.txb";
        QTest::addRow("setting with header")
            << 2 << "s.txb" << WithHeader(0x0B1234, setting) << setting << "tx300const_0B1234.txb";
        const QByteArray bitmap(3000, '\x81');
        QTest::addRow("bitmap without header")
            << 3 << "Font.Bin" << bitmap << bitmap << "tx300font_0A0000.bin";
        QTest::addRow("bitmap with header")
            << 3 << "f.bin" << WithHeader(0x0C0000, bitmap) << bitmap << "tx300font_0C0000.bin";
        QTest::addRow("largest bitmap") << 3 << "l.bin" << QByteArray(1441792, '\x01')
                                        << QByteArray(1441792, '\x01') << "tx300font_0A0000.bin";
    }
    void fileChoice() {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, image);
        QFETCH(QString, remoteName);
        Rig r;
        r.Tick(kind, true);
        r.Choose(kind, r.Write(name, content));
        QVERIFY(r.dialogs.shown.isEmpty());
        // The label shows the chosen name lower-cased: "Set.TXB" reads "set.txb".
        QCOMPARE(r.window->FileLabel(kind)->text(), name.toLower());
        QVERIFY(r.window->Files().Image(kind) == image);
        QCOMPARE(r.window->Files().RemoteName(kind), remoteName);
        QVERIFY(!r.app.BusyFlag);
        // The first open request records how the dialog was asked for: its title, a filter in
        // "description|pattern" form, and a file that must exist.
        const FileDialogRequest request = r.dialogs.openRequests.value(0);
        QCOMPARE(request.title, QStringLiteral("Open"));
        QCOMPARE(request.filterIndex, 1);
        QVERIFY(request.fileMustExist);
        QCOMPARE(request.filter, kind == 2 ? QStringLiteral("setting file (*.txb)|*.txb")
                                           : QStringLiteral("bitmap file (*.bin)|*.bin"));
        QCOMPARE(request.initialName,
                 kind == 2 ? QStringLiteral("*.txb") : QStringLiteral("*.bin"));
    }

    // The main file is decoded with the progress window, and read by its path as chosen even
    // where the lower-cased name would be another file.
    void mainFileDecodes() {
        Rig r;
        // The main window had a bitmap loaded, ready to program.
        r.app.LoadedPath = r.app.LoadedPathLower = QStringLiteral("/tmp/logo.bin");
        r.host.enabled[QStringLiteral("mnuProgram")] = true;
        r.host.enabled[QStringLiteral("SendHexFile")] = true;
        r.Tick(1, true);
        const QString path = r.Write("Prog.HEX", MainFile("tx300_2_m"));
        // A different, undecodable file whose name is the chosen one lower-cased. If the decoder
        // opened the lower-cased path, the choice would fail.
        r.Write("prog.hex", "not an S-record file");
        int maxSeen = -1;
        // Starting from -1 shows that the progress window really was given a maximum, which must
        // equal the file size.
        r.host.form1.maximum = -1;
        r.Choose(1, path);
        maxSeen = r.host.form1.maximum;
        QCOMPARE(r.dialogs.Texts(), QStringList());
        QCOMPARE(r.window->FileLabel(1)->text(), QStringLiteral("prog.hex"));
        QCOMPARE(maxSeen, int(QFileInfo(path).size()));
        // After decoding, the progress window is hidden again and timer5 is off.
        QVERIFY(!r.host.form1.shown);
        QVERIFY(!r.host.timer5->Enabled());
        // The image number comes from the name record: "tx300_2_m" gives 2 and the remote name
        // program2.hex.
        QCOMPARE(r.window->Files().ImageNumber, 2);
        QCOMPARE(r.window->Files().RemoteName(1), QStringLiteral("<tx300>main/program2.hex"));
        QCOMPARE(r.window->Files().MainImage.size(), r.buffer.DataLength);
        QCOMPARE(r.window->Files().MainImage.mid(0, 32), QByteArray(32, '\0'));
        // The buffer holds the chosen image, its kind and number, in whole blocks.
        QCOMPARE(r.buffer.data, r.window->Files().MainImage);
        QCOMPARE(r.buffer.FastImageKind, FastImage::Main512);
        QCOMPARE(int(r.buffer.ImageNumber), 2);
        // A Main512 image is 512 KiB, so 0x80000 bytes in 128-byte blocks gives 4096 blocks.
        QCOMPARE(r.buffer.BlockCount, 0x80000 / 128);
        QVERIFY(!r.app.BusyFlag);
        // The buffer changed under the main window: it no longer offers to program the bitmap.
        QVERIFY(!r.host.CommandEnabled(QStringLiteral("mnuProgram")));
        QVERIFY(!r.host.CommandEnabled(QStringLiteral("SendHexFile")));
        QVERIFY(r.app.LoadedPath.isEmpty());
    }

    // A main file the special mode does not take leaves what the main window loaded as it was:
    // the image, and the kind and number its Program names the scale's file by.
    void mainFileNotTakenLeavesTheLoadedImage_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("messages");
        const QByteArray end = "S9030000FC\r\n";
        QTest::addRow("boot image")
            << NameRecord("tx300_4_b") + "\r\n" + S2(0x000000, "\x04") + "\r\n" + end
            << QStringList();
        QTest::addRow("main image with overlapping records")
            << NameRecord("tx300_5_m") + "\r\n" + S2(0x010000, "\x01") + "\r\n" +
                   S2(0x010000, "\x02") + "\r\n" + end
            << QStringList{"Motorola decode error."};
        QTest::addRow("main image with data beyond it")
            << NameRecord("tx300_6_m") + "\r\n" + S2(0x0B0000, "\x01") + "\r\n" + end
            << QStringList();
        QTest::addRow("another model's name")
            << NameRecord("tx301_3_m") + "\r\n" + S2(0x010000, "\x01") + "\r\n" + end
            << QStringList{"File name error."};
    }
    void mainFileNotTakenLeavesTheLoadedImage() {
        QFETCH(QByteArray, content);
        Rig r;
        // First the main window's own load path is run, over Ethernet in Fast mode, to give a
        // known loaded image. Its buffer, remote name and description are then recorded to compare
        // against after the refused choice.
        r.app.TransportType = Transport::ETHERNET;
        r.ctx.AskTransferMode = [] { return SendMode::Fast; };
        QVERIFY(LoadChosenFile(r.ctx, r.Write("loaded.hex", MainFile("tx300_2_m"))));
        const ProgrammerBuffer before = r.buffer;
        const QString remoteName = RemoteName(r.app.LoadedPathLower, r.app.TransferMode,
                                              r.buffer.FastImageKind, r.buffer.ImageNumber, {});
        QCOMPARE(remoteName, QStringLiteral("<tx300>main/program2.hex"));
        const QString kind = DescribeLoadedFile(r.ctx).kind;
        QCOMPARE(kind, QStringLiteral("S-record program, Fast main (512 KiB) image 2"));

        r.Tick(1, true);
        r.Choose(1, r.Write("other.hex", content));
        // QTEST compares the shown texts with the "messages" column of the current row.
        QTEST(r.dialogs.Texts(), "messages");
        QCOMPARE(r.window->FileLabel(1)->text(), QString());
        QVERIFY(!r.StartEnabled());
        QVERIFY(!r.app.BusyFlag);
        QCOMPARE(r.buffer.FastImageKind, before.FastImageKind);
        QCOMPARE(r.buffer.ImageNumber, before.ImageNumber);
        QCOMPARE(r.buffer.data, before.data);
        QCOMPARE(r.buffer.DataLength, before.DataLength);
        QVERIFY(r.buffer.FastMain512Image == before.FastMain512Image);
        QCOMPARE(RemoteName(r.app.LoadedPathLower, r.app.TransferMode, r.buffer.FastImageKind,
                            r.buffer.ImageNumber, {}),
                 remoteName);
        QCOMPARE(DescribeLoadedFile(r.ctx).kind, kind);
        QVERIFY(r.app.LoadedPath.endsWith("loaded.hex"));
        QVERIFY(r.host.CommandEnabled(QStringLiteral("mnuProgram")));
    }

    // Each refusal shows its message and leaves the earlier choice of that kind.
    void refusals_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");

        QTest::addRow("bitmap too large")
            << 3 << QByteArray(1441793, '\x01') << "File is too large.";
        QTest::addRow("main too large") << 1 << QByteArray(1441793, 'S') << "File is too large.";
        QTest::addRow("setting of 65,600 bytes")
            << 2 << QByteArray(65600, 's') << "File is not match.";
        QTest::addRow("setting of 65,535 bytes")
            << 2 << QByteArray(65535, 's') << "File is not match.";
        QByteArray broken = WithHeader(0x0A0000, QByteArray(65536, 's'));
        broken[40] = 0x7F; // the length field no longer fits the file
        QTest::addRow("setting with broken header") << 2 << broken << "File-Head error.";
        QByteArray brokenBitmap = WithHeader(0x0A0000, QByteArray(4000, 'b'));
        brokenBitmap[40] = 0x7F;
        QTest::addRow("bitmap with broken header") << 3 << brokenBitmap << "File-Head error.";
        QTest::addRow("bitmap too short for a header check")
            << 3 << QByteArray(100, 'b') << "File-Head error.";
    }
    void refusals() {
        QFETCH(int, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        Rig r;
        r.Tick(kind, true);
        // A good file of the same kind is chosen first, so the test can show that a refusal keeps
        // it.
        const QByteArray good = kind == 2 ? QByteArray(65536, 'g') : QByteArray(2000, 'g');
        r.Choose(kind, r.Write(kind == 1   ? "good.hex"
                               : kind == 2 ? "good.txb"
                                           : "good.bin",
                               kind == 1 ? MainFile() : good));
        QVERIFY(r.dialogs.shown.isEmpty());
        const BatchFiles before = r.window->Files();
        r.Choose(kind, r.Write(kind == 1 ? "bad.hex" : kind == 2 ? "bad.txb" : "bad.bin", content));
        QCOMPARE(r.dialogs.Texts(), QStringList{message});
        QCOMPARE(r.dialogs.shown.first().icon, MsgIcon::Exclamation);
        QCOMPARE(r.window->FileLabel(kind)->text(), QString(kind == 1   ? "good.hex"
                                                            : kind == 2 ? "good.txb"
                                                                        : "good.bin"));
        QVERIFY(r.window->Files().Image(kind) == before.Image(kind));
        QCOMPARE(r.window->Files().RemoteName(kind), before.RemoteName(kind));
        // The earlier good choice still counts, so Start stays enabled after the refusal.
        QVERIFY(r.StartEnabled());
        QVERIFY(!r.app.BusyFlag);
    }

    void cancelAndBusy() {
        Rig r;
        r.Tick(3, true);
        // With no answer queued, the dialog returns as cancelled and nothing is chosen.
        r.window->OpenButton(3)->click();                 // unscripted: cancelled
        r.dialogs.openAnswers << r.dir.filePath("*.bin"); // the pattern left in the name
        r.window->OpenButton(3)->click();
        // Neither the cancel nor the bare pattern leaves a file chosen.
        QCOMPARE(r.window->FileLabel(3)->text(), QString());
        QVERIFY(!r.app.BusyFlag);
        // While another file is being decoded, Open does nothing at all.
        r.app.BusyFlag = true;
        // Counting requests shows that the busy Open never even asks for a file.
        const int asked = r.dialogs.openRequests.size();
        r.window->OpenButton(3)->click();
        QCOMPARE(r.dialogs.openRequests.size(), asked);
    }

    // A slot row while its file goes out slowly; then Stop asks, Cancel changes nothing, OK
    // stops and resets the grid.
    void runningRowAndStop() {
        Rig r;
        r.Tick(3, true);
        r.Choose(3, r.Write("big.bin", QByteArray(10 * 65536, '\x55')));
        QVERIFY(r.StartEnabled());
        SimTcpSocket& data4 = *r.sockets[2 * 3 + 1];
        data4.msPerPiece = 1000;
        QStringList row;
        int barValue = -1, barMax = -1;
        bool ticksOff = false;
        r.loop.At(5500, [&] {
            row = QStringList{r.Cell(4, 1), r.Cell(4, 3), r.Cell(4, 4), r.Cell(4, 5)};
            barValue = r.window->Bar(4)->value();
            barMax = r.window->Bar(4)->maximum();
            // While a batch runs, the ticked kind's check box and Open button must both be
            // disabled.
            ticksOff = !r.window->Check(3)->isEnabled() && !r.window->OpenButton(3)->isEnabled();
            r.dialogs.answers << MsgAnswer::Cancel;
            r.window->StartButton()->click(); // Stop, answered with Cancel
        });
        bool stillRunning = false;
        bool closeRefused = false;
        r.loop.At(6000, [&] {
            stillRunning = r.window->StartButton()->text() == QLatin1String("Stop") &&
                           r.window->Batch().Running();
            r.window->close();
            // Close counts as refused if the window stays visible or the main window was not told
            // to come back.
            closeRefused = r.window->isVisible() || !r.closedToMain;
            r.dialogs.answers << MsgAnswer::Ok;
            r.window->StartButton()->click(); // Stop, answered with OK
        });
        r.window->show();
        r.window->StartButton()->click(); // Start: runs until the Stop above
        QCOMPARE(row[0], QStringLiteral("Downloading file-big.bin"));
        QCOMPARE(row[1], QStringLiteral("00:00:05"));
        QVERIFY(!row[2].isEmpty());
        QVERIFY(row[3].toInt() > 0);
        // Half way through the sixth second, between four and five 65536-byte lengths have gone
        // out. The bar's maximum is the whole file.
        QVERIFY(barValue >= 4 * 65536 && barValue <= 5 * 65536);
        QCOMPARE(barMax, 10 * 65536);
        QVERIFY(ticksOff);
        QVERIFY(stillRunning);
        QVERIFY(closeRefused);
        // Only the two Stop questions show a dialog. The refused close adds none.
        QCOMPARE(r.dialogs.shown.size(), 2);
        QCOMPARE(r.dialogs.shown[0].text, QStringLiteral("Stop sending file?"));
        QCOMPARE(r.dialogs.shown[0].title,
                 QStringLiteral("Click 'ok' exit,click 'cancel' ignore."));
        QCOMPARE(r.dialogs.shown[0].buttons, MsgButtons::OkCancel);
        // Stopped: the grid is fresh, the choice usable again, every socket closed.
        QCOMPARE(r.window->StartButton()->text(), QStringLiteral("Start"));
        QVERIFY(r.window->Check(3)->isEnabled() && r.window->OpenButton(3)->isEnabled());
        // Kind 1 was never ticked, so its Open button stays disabled after the reset.
        QVERIFY(!r.window->OpenButton(1)->isEnabled());
        for (int i = 1; i <= 10; ++i) {
            QCOMPARE(r.Cell(i, 1), QString());
            QCOMPARE(r.Cell(i, 3), QString());
            QCOMPARE(r.window->Bar(i)->value(), 0);
            QCOMPARE(r.Cell(i, 0), QString::number(i));
        }
        // The OK on Stop closes every socket the window created, not just those of slot 4.
        for (SimTcpSocket* s : r.sockets)
            QVERIFY(s->IsClosed());
        // Now the window closes and the main window comes back.
        QVERIFY(r.window->close());
        QVERIFY(r.closedToMain);
    }

    // No scale answers: no slot ever becomes active, so Stop asks nothing.
    void stopWithoutActiveSlotDoesNotAsk() {
        Rig r;
        for (auto& scale : r.scales)
            scale->dropsConnect = true;
        r.Tick(2, true);
        r.Choose(2, r.Write("s.txb", QByteArray(65536, 's')));
        QString status;
        r.loop.At(20000, [&] {
            status = r.Cell(7, 1);
            r.window->StartButton()->click();
        });
        r.window->StartButton()->click();
        QCOMPARE(status, QStringLiteral("Connectting... 10.10.10.247"));
        QVERIFY(r.dialogs.shown.isEmpty());
        QCOMPARE(r.window->StartButton()->text(), QStringLiteral("Start"));
        QVERIFY(r.window->close());
    }
};

// Runs each test slot in turn. A slot with a matching _data function runs once per row added
// there.
QTEST_MAIN(TestSpecialMode)
#include "tst_special_mode.moc"
