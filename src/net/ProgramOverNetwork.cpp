// ProgramOverNetwork: the login, the file, the logout, and Cancel over the network.
#include "ProgramOverNetwork.h"

#include "core/FailureCauses.h"
#include "core/JobRecord.h"
#include "core/ProgramTransfer.h"
#include "core/Texts.h"
#include "image/AddressText.h"
#include "image/ProgrammerBuffer.h"
#include "image/SentBytes.h"

namespace {

void Log(NetworkLink& link, const QString& text) {
    if (link.Log)
        link.Log(QStringLiteral("ftp"), text);
}

} // namespace

TransferEnd ProgramOverNetwork(NetworkLink& link, ProgramReport& report, const ProgramJob& job,
                               const ProgrammerBuffer& buffer) {
    AppState& app = link.app;
    const QString name = RemoteName(job);
    // Without a known kind the scale would get "STOR " with no name at all.
    if (name.isEmpty()) {
        link.services.dialogs.Message(NetworkTexts::UnknownKind, kAppTitle, MsgIcon::Exclamation,
                                      MsgButtons::Ok);
        return TransferEnd::Refused;
    }
    // The address becomes part of the stored name; the dialog lets only hexadecimal figures in,
    // other front ends might not.
    if (!name.endsWith(QLatin1String(".hex")) && !HexValue(job.DeviceStart)) {
        RefuseNumber(link.host, link.services.dialogs);
        return TransferEnd::Refused;
    }

    BeginProgramTransfer(app, link.host, report, link.services.loop,
                         {QStringLiteral("Sending Hex File - ") + job.FilePath,
                          buffer.DataLength + 1, NetworkTexts::Connecting});

    const QByteArray bytes = NetworkProgramBytes(buffer);
    JobRecord record = NewJobRecord(QStringLiteral("program"), QStringLiteral("ethernet"),
                                    ModelName(int(app.ModelIndex)));
    record.address = app.Addresses.ScaleHost;
    record.remoteName = name;
    SetJobFile(record, app.LoadedPath.isEmpty() ? job.FilePath : app.LoadedPath);
    // The decoded image for a Fast load, the file as it stands for a Standard one: what the
    // buffer holds is what goes out.
    record.sha256 = Sha256Hex(bytes);
    JobTrace trace(app.Recorder, std::move(record));

    FtpClient& ftp = link.client;
    ftp.Transcript = [&link](const QString& line) { Log(link, line); };
    const ScaleAddresses& places = app.Addresses;
    bool completed = false;
    link.cause.clear();
    link.throughput = {};
    qint64 startMs = 0;
    // Each step names its own cause, so that the log says which one the scale refused.
    if (!ftp.ConnectServer(places.ScaleHost, places.CommandPort)) {
        link.cause = FailureCauses::NoConnection(places.ScaleHost, ftp.FailureText());
    } else if (!ftp.SendUser(false, ScaleLogin::User) ||
               !ftp.SendPassword(false, ScaleLogin::Password)) {
        link.cause = FailureCauses::LoginRefused(ftp.FailureText());
    } else {
        app.TransferStartTime = link.services.clock.Seconds();
        startMs = link.services.clock.SteadyMs();
        link.host.Timer3().SetEnabled(true);
        report.SetProgressStatus(NetworkTexts::Sending);
        if (!ftp.StoreBuffer(name, bytes)) {
            link.cause = FailureCauses::FileRefused(name, ftp.FailureText());
        } else {
            // The file's time ends with the scale's "226"; the logout is not part of it.
            const Throughput stored{bytes.size(), link.services.clock.SteadyMs() - startMs};
            if (!ftp.SendQuit()) {
                link.cause = FailureCauses::LogoutNotConfirmed(ftp.FailureText());
            } else {
                completed = true;
                link.throughput = stored;
                TransferProgressEnd(app, buffer.DataLength, link.services.clock,
                                    report.ProgressView(), link.host.Timer3());
                link.services.dialogs.Message(ProgramTexts::Completed, kAppTitle, MsgIcon::None,
                                              MsgButtons::Ok);
            }
        }
    }
    if (!completed && app.RetryGiveUp) // Cancel closed the sockets under the waiting step
        link.cause = FailureCauses::StoppedByOperator();
    if (!completed) {
        Log(link, QStringLiteral("Sending ended: ") + ftp.FailureText());
        if (link.Log)
            link.Log(QStringLiteral("cause"), FailureCauses::OneLine(link.cause));
    }
    ftp.Transcript = nullptr;
    if (completed)
        trace.End(JobResults::Ok, link.throughput.bytes, link.throughput.ms);
    else if (app.RetryGiveUp)
        trace.End(JobResults::Cancelled, 0, 0, JobFailures::Stopped, link.cause);
    else
        trace.End(JobResults::Failed, 0, 0, JobFailures::NetworkFailed, link.cause);
    EndProgramTransfer(app, link.host, report, NetworkTexts::Over);
    return completed ? TransferEnd::Completed : TransferEnd::Failed;
}

void CancelNetworkTransfer(NetworkLink& link, ProgramReport& report) {
    if (!AskToStopSending(link.services.dialogs))
        return;
    link.services.loop.Yield();
    link.client.Abort();
    EndCancelledTransfer(link.app, link.host, report);
}
