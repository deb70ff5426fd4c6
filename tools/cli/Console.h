// Console: what flashkit-cli tells the operator: error lines, progress, message boxes, --json.
#pragma once

#include "core/ProgramReport.h"
#include "core/ProgressDisplays.h"
#include "core/Throughput.h"
#include "platform/Dialogs.h"

#include <QJsonObject>
#include <QString>
#include <QTextStream>

/// Standard error and standard output for every command: the error line (with its cause) and
/// the exit status it goes with, status lines, the stop lines of a signal, the result of a
/// completed transfer, and --json's one object per line. Message boxes become lines on
/// standard error; the save dialog answers with `savePath` (read --out).
class Console : public Dialogs {
public:
    /// `quiet`: no status or progress lines (errors are still told); `json`: the objects on
    /// standard output, and no "transfer-seconds"/"throughput" lines.
    Console(bool quiet, bool json);

    bool Quiet() const { return m_quiet; }
    bool Json() const { return m_json; }

    /// A line on standard error, as a box or the transcript shows it.
    static QTextStream& Err();
    /// Standard output: the reports of the commands (`history`, the batches' lines, a
    /// completed transfer's figures). `ports` keeps a stream of its own for its column widths.
    static QTextStream& Out();
    /// Writes out what the two streams still hold (before the process ends without its
    /// teardown).
    static void FlushStreams();
    /// "flashkit-cli: text": a problem that does not end the command.
    static void Warn(const QString& text);
    /// The error line, with the cause when the transfer knows one, and the same as --json's
    /// result; returns `status`, the exit status.
    int Fail(int status, const QString& text, const QString& cause = {});
    /// A line of the host's status bar (the empty "Status:" is not one).
    void Status(const QString& text);
    /// The line a stop signal prints as the command starts to stop.
    void Stopping(int signal);
    /// The command's end after a stop signal: its error line and 128 + the signal.
    int Stopped(int signal);
    /// The end of a transfer the scale confirmed: its time and throughput, or --json's result.
    int Completed(const Throughput& throughput, const QString& transferSeconds);

    /// With --json, `object` as one compact line on standard output, "event" set to `event`.
    void Emit(const QString& event, QJsonObject object = {});

    /// The name of a stop signal, as the lines say it.
    static const char* SignalName(int signal);

    /// `text` safe for a terminal: every control character but the line end and the tab (C0,
    /// DEL, C1) written as "\xNN", so that what a scale or a stranger on its network sends can
    /// never drive the terminal. For every line on standard error and standard output that
    /// carries text from outside.
    static QString Printable(const QString& text);
    /// `object` as one compact JSON line: valid JSON with the strings' exact text, and no raw
    /// control character in it (JSON escapes C0 itself; DEL and C1 become "\u00NN" too).
    static QByteArray JsonLine(const QJsonObject& object);

    QString savePath;
    /// The id of the transfer's job record: --json's result names it.
    QString jobId;
    /// Set when a stop signal has asked the transfer to stop: its "Stop sending file?" is then
    /// answered OK without a line.
    bool stopping = false;

    MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                      MsgButtons buttons) override;
    std::optional<QString> OpenFile(const FileDialogRequest&) override;
    std::optional<QString> SaveFile(const FileDialogRequest&) override;

private:
    bool m_quiet;
    bool m_json;
};

/// The progress dialog as a line on standard error, refreshed once a second, and as --json's
/// "start" and "progress" objects. The serial line counts packages; the network counts bytes,
/// since it sends the buffer in one piece, and tells each change of its status.
class ConsoleProgress : public ProgramReport, public TransferProgressView {
public:
    enum class Counting { Packages, Bytes };
    ConsoleProgress(Console& console, Counting counting);

    void ShowProgress(const QString& title, int barMaximum) override;
    void SetProgressStatus(const QString& text) override;
    void HideProgress() override;
    void ShowProgramDialog(bool) override {}
    TransferProgressView* ProgressView() override { return this; }

    int BarMaximum() const override { return m_max; }
    void SetBarValue(int value) override { m_value = value; }
    void SetRemain(const QString& text) override { m_remain = text; }
    void SetUsed(const QString& text) override;
    void SetAmount(const QString&) override {}

private:
    Console& m_console;
    Counting m_counting;
    int m_max = 0, m_value = 0;
    bool m_printed = false;
    QString m_status, m_remain = QStringLiteral("--:--:--");
};
