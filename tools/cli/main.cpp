// flashkit-cli: programs a scale (serial line or Ethernet) or reads its flash from the command
// line, with the same loaders and transfers as the window; for production lines, tests and
// benchmarks.
#include "NetworkCommand.h"
#include "SpecialCommand.h"
#include "core/HeadlessHost.h"
#include "core/Texts.h"
#include "image/ImageCommands.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"
#include "platform/MapSettingsStore.h"
#include "platform/Platform.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSerialPort.h"
#include "serial/ProgramOverSerial.h"
#include "serial/ReadOverSerial.h"
#include "serial/SerialSession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

namespace {

QTextStream& Err() {
    static QTextStream err(stderr);
    return err;
}

/// Message boxes become lines on standard error; the save dialog answers with --out.
class ConsoleDialogs : public Dialogs {
public:
    QString savePath;
    QStringList shown;
    MsgAnswer Message(const QString& text, const QString&, MsgIcon, MsgButtons) override {
        shown << text;
        Err() << text << Qt::endl;
        return MsgAnswer::Ok;
    }
    std::optional<QString> OpenFile(const FileDialogRequest&) override { return std::nullopt; }
    std::optional<QString> SaveFile(const FileDialogRequest&) override {
        return savePath.isEmpty() ? std::nullopt : std::optional<QString>(savePath);
    }
};

/// The progress dialog as a line on standard error, refreshed once a second.
class ConsoleProgress : public ProgramReport, public TransferProgressView {
public:
    bool quiet = false;
    void ShowProgress(const QString& title, int barMaximum) override {
        m_max = barMaximum;
        if (!quiet)
            Err() << title << Qt::endl;
    }
    void SetProgressStatus(const QString& text) override { m_status = text; }
    void HideProgress() override {
        if (!quiet && m_printed)
            Err() << Qt::endl;
    }
    void ShowProgramDialog(bool) override {}
    TransferProgressView* ProgressView() override { return this; }

    int BarMaximum() const override { return m_max; }
    void SetBarValue(int value) override { m_value = value; }
    void SetRemain(const QString& text) override { m_remain = text; }
    void SetUsed(const QString& text) override {
        m_used = text;
        if (quiet)
            return;
        Err() << QStringLiteral("\r%1  %2/%3 packages  used %4 remain %5 ")
                     .arg(m_status.trimmed())
                     .arg(m_value)
                     .arg(m_max)
                     .arg(m_used.trimmed(), m_remain.trimmed())
              << Qt::flush;
        m_printed = true;
    }
    void SetAmount(const QString&) override {}

private:
    int m_max = 0, m_value = 0;
    bool m_printed = false;
    QString m_status, m_used, m_remain = QStringLiteral("--:--:--");
};

int Fail(const QString& text) {
    Err() << "flashkit-cli: " << text << Qt::endl;
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flashkit-cli"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Programs a scale's flash over the serial line or Ethernet, or reads a "
                       "range of it over the serial line.\n\n"
                       "  flashkit-cli program --port DEVICE FILE [--device-start HEX]\n"
                       "  flashkit-cli read --port DEVICE --start HEX --end HEX --out FILE\n"
                       "  flashkit-cli program --ethernet FILE [--standard|--fast] "
                       "[--device-start HEX]\n"
                       "  flashkit-cli special [--main F.hex] [--const F.txb] [--bitmap F.bin] "
                       "[--rounds N]\n\n"
                       "FILE is an S-record program (*.hex), a bitmap (*.bin) or a setting file "
                       "(*.txb), loaded and checked as the window does. The exit status is 0 only "
                       "when the scale confirmed the end of the transfer."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("program or read"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("the file to program"));
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Serial device."),
                                     QStringLiteral("DEVICE"));
    const QCommandLineOption settingsOpt(QStringLiteral("settings"),
                                         QStringLiteral("Line settings (default 38400,n,8,1)."),
                                         QStringLiteral("TEXT"), QStringLiteral("38400,n,8,1"));
    const QCommandLineOption startOpt(QStringLiteral("device-start"),
                                      QStringLiteral("Device Start for a bitmap or setting file "
                                                     "(default: the file's header or the usual "
                                                     "address)."),
                                      QStringLiteral("HEX"));
    const QCommandLineOption readStart(QStringLiteral("start"),
                                       QStringLiteral("First address to read."),
                                       QStringLiteral("HEX"), QStringLiteral("020000"));
    const QCommandLineOption readEnd(QStringLiteral("end"), QStringLiteral("Last address to read."),
                                     QStringLiteral("HEX"), QStringLiteral("07FFFF"));
    const QCommandLineOption outOpt(QStringLiteral("out"),
                                    QStringLiteral("File the data read goes to."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption quietOpt(QStringLiteral("quiet"), QStringLiteral("No progress line."));
    parser.addOptions({portOpt, settingsOpt, startOpt, readStart, readEnd, outOpt, quietOpt});
    const NetworkOptions networkOpts;
    AddNetworkOptions(parser, networkOpts);
    const SpecialOptions specialOpts;
    AddSpecialOptions(parser, specialOpts);
    parser.process(qapp);

    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    if (command == QLatin1String("special"))
        return RunSpecial(parser, specialOpts);
    if (command != QLatin1String("program") && command != QLatin1String("read"))
        return Fail(QStringLiteral("say program or read (see --help)"));
    if (command == QLatin1String("program") && parser.isSet(networkOpts.ethernet))
        return RunNetworkProgram(parser, networkOpts, args.value(1), parser.value(startOpt),
                                 parser.isSet(quietOpt));
    if (!parser.isSet(portOpt))
        return Fail(QStringLiteral("--port DEVICE is needed"));

    QtClock clock;
    QtEventLoop loop;
    MapSettingsStore settings; // nothing is stored: the chosen device is "Com1" for this run
    ConsoleDialogs dialogs;
    const Services services{clock, loop, dialogs};
    QtSerialPort port(settings);
    port.SetDeviceFor(1, parser.value(portOpt));
    AppState app;
    app.TransportType = Transport::RS232;
    RxState rx;
    HeadlessHost host(loop);
    const bool quiet = parser.isSet(quietOpt);
    host.OnStatus = [quiet](const QString& s) {
        if (!quiet && s.trimmed() != QLatin1String("Status:"))
            Err() << s << Qt::endl;
    };
    SerialSession session(services, port, app, rx, host);
    session.Receiver().EndProgram = [] { QCoreApplication::exit(1); };
    SerialLink& link = session.Link();

    if (const QString e = port.SetSettings(parser.value(settingsOpt)); !e.isEmpty())
        return Fail(e);
    port.SetPortNumber(1);
    if (const QString e = port.Open(); !e.isEmpty())
        return Fail(e);

    QElapsedTimer wall;
    wall.start();
    TransferEnd end = TransferEnd::Refused;
    if (command == QLatin1String("read")) {
        if (!parser.isSet(outOpt))
            return Fail(QStringLiteral("--out FILE is needed"));
        dialogs.savePath = QFileInfo(parser.value(outOpt)).absoluteFilePath();
        end = RunRead(link, parser.value(readStart), parser.value(readEnd), {});
    } else {
        const QString path = args.value(1);
        if (path.isEmpty())
            return Fail(QStringLiteral("name the file to program"));
        ProgrammerBuffer buffer;
        ImageContext image{services, app, host, buffer, [] { return SendMode::Standard; }, [] {}};
        app.LoadedPath = QFileInfo(path).absoluteFilePath();
        app.LoadedPathLower = app.LoadedPath.toLower();
        app.TransferMode = SendMode::Standard;
        app.BusyFlag = true;
        if (!LoadFileSerial(image, app.LoadedPath))
            return Fail(QStringLiteral("%1 was not loaded").arg(path));
        app.BusyFlag = false;

        struct Capture : ProgramDialogView {
            ProgramProposal proposal;
            bool shown = false;
            void PrepareFields() override {}
            void Fill(const ProgramProposal& p) override { proposal = p; }
            void ShowDialog() override { shown = true; }
        } dialog;
        ProgramPreparation(image, dialog);
        if (!dialog.shown)
            return Fail(QStringLiteral("%1 cannot be programmed").arg(path));

        ProgramJob job{dialog.proposal.BufferFormat, dialog.proposal.DeviceStart,
                       dialog.proposal.DeviceEnd,    QStringLiteral("000000"),
                       dialog.proposal.BufferEnd,    app.LoadedPathLower};
        if (parser.isSet(startOpt)) {
            if (!dialog.proposal.editable)
                return Fail(QStringLiteral("an S-record program has no Device Start to choose"));
            job.DeviceStart = parser.value(startOpt).toUpper();
        }
        ConsoleProgress progress;
        progress.quiet = quiet;
        host.Timer3().OnTick = [&] {
            TransferProgressTick(app, buffer.DataLength, clock, progress.ProgressView(),
                                 host.Timer3());
        };
        end = ProgramOverSerial(link, progress, job, buffer);
    }
    port.Close();
    if (end == TransferEnd::Completed)
        QTextStream(stdout) << "transfer-seconds: "
                            << QString::number(wall.elapsed() / 1000.0, 'f', 3) << Qt::endl;
    return end == TransferEnd::Completed ? 0 : 1;
}
