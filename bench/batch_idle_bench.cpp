// batch_idle_bench: the special mode window running its batch against ten scales that are not
// there, so every slot retries every 8 seconds; prints the CPU the whole process used.
#include "core/HeadlessHost.h"
#include "image/ProgrammerBuffer.h"
#include "net/forms/SpecialModeWindow.h"
#include "platform/qt/PosixTcpSocket.h"
#include "platform/qt/QtEventLoop.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

namespace {

/// The one file dialog answers with the bitmap; boxes are answered OK.
class BenchDialogs : public Dialogs {
public:
    QString path;
    MsgAnswer Message(const QString&, const QString&, MsgIcon, MsgButtons) override {
        return MsgAnswer::Ok;
    }
    std::optional<QString> OpenFile(const FileDialogRequest&) override { return path; }
    std::optional<QString> SaveFile(const FileDialogRequest&) override { return std::nullopt; }
};

double CpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication qapp(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20;

    QTemporaryDir dir;
    BenchDialogs dialogs;
    dialogs.path = dir.filePath(QStringLiteral("logo.bin"));
    {
        QFile f(dialogs.path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QByteArray(1441792, '\x5A'));
    }
    // A port on which nothing listens: every connection is refused.
    PosixTcpSocket probe;
    probe.BindAddress(QStringLiteral("127.0.0.1"));
    probe.Listen();
    const int port = probe.LocalPort();
    probe.Abort();

    QtClock clock;
    QtEventLoop loop;
    HeadlessHost host(loop);
    AppState app;
    ProgrammerBuffer buffer;
    ImageContext ctx{{clock, loop, dialogs}, app, host, buffer, {}, {}};
    ScaleAddresses addresses;
    for (int i = 0; i < 10; ++i)
        addresses.BatchHosts[i] = QStringLiteral("127.0.0.%1").arg(241 + i);
    addresses.CommandPort = port;
    SpecialModeWindow window(
        ctx, [] { return std::make_unique<PosixTcpSocket>(); }, addresses);
    window.show();
    window.Check(3)->setChecked(true);
    window.OpenButton(3)->click();

    // Let the window settle and the first attempts go out before measuring.
    double cpu0 = 0;
    qint64 wall0 = 0;
    QTimer::singleShot(2000, [&] {
        cpu0 = CpuSeconds();
        wall0 = clock.SteadyMs();
    });
    QTimer::singleShot(2000 + seconds * 1000, [&] {
        const double cpu = CpuSeconds() - cpu0;
        const double wall = double(clock.SteadyMs() - wall0) / 1000;
        QTextStream(stdout) << "measured " << wall << " s of the special mode with ten slots "
                            << "retrying" << Qt::endl
                            << "batch-idle-cpu-percent: "
                            << QString::number(100 * cpu / wall, 'f', 2) << Qt::endl;
        window.Batch().RequestStop();
    });
    window.StartButton()->click(); // runs until the stop above
    window.Batch().CloseAll();
    return 0;
}
