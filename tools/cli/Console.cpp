// Console: the lines and --json objects flashkit-cli writes, and its answers to the dialogs.
#include "Console.h"

#include "ExitStatus.h"
#include "core/FailureCauses.h"

#include <QJsonDocument>

#include <csignal>
#include <cstdio>

Console::Console(bool quiet, bool json) : m_quiet(quiet), m_json(json) {}

// A function-local static: made on first use and shared by every caller, so all standard error
// output goes through this one buffered stream; Out works the same way for standard output.
QTextStream& Console::Err() {
    static QTextStream err(stderr);
    return err;
}

QTextStream& Console::Out() {
    static QTextStream out(stdout);
    return out;
}

// Both streams buffer, so whatever they still hold would be lost if the process ended without
// destroying them.
void Console::FlushStreams() {
    Out().flush();
    Err().flush();
}

// Each UTF-16 unit below 0x20 other than LF and TAB, and each from 0x7F to 0x9F, becomes "\x" and
// two lowercase hex digits: ESC becomes "\x1b", CR "\x0d", DEL "\x7f". Every other character
// passes unchanged.
QString Console::Printable(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7f && u <= 0x9f))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QByteArray Console::JsonLine(const QJsonObject& object) {
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // DEL and C1 can only stand inside strings, where JSON takes them escaped as well.
    const QString text = QString::fromUtf8(json);
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x7f && u <= 0x9f)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.toUtf8();
}

void Console::Warn(const QString& text) {
    Err() << "flashkit-cli: " << Printable(text) << Qt::endl;
}

// The error line goes out even with quiet. The cause is reduced to one line; standard error adds
// it when the cause given is non-empty, the JSON when the reduced text is non-empty. The JSON
// "reason" keeps the raw text, since JsonLine escapes it there. Returning `status` lets callers
// write `return console.Fail(...)`.
int Console::Fail(int status, const QString& text, const QString& cause) {
    const QString oneLine = FailureCauses::OneLine(cause);
    Err() << "flashkit-cli: " << Printable(text);
    if (!cause.isEmpty())
        Err() << ": " << Printable(oneLine);
    Err() << Qt::endl;
    QJsonObject o{{QStringLiteral("ok"), false},
                  {QStringLiteral("exit"), status},
                  {QStringLiteral("reason"), text}};
    if (!oneLine.isEmpty())
        o.insert(QStringLiteral("cause"), oneLine);
    Emit(QStringLiteral("result"), o);
    return status;
}

// A bare "Status:", surrounding spaces included, produces neither a line nor a JSON object; any
// other text goes to standard error unless quiet, and to the JSON in either case.
void Console::Status(const QString& text) {
    if (text.trimmed() == QLatin1String("Status:"))
        return;
    if (!m_quiet)
        Err() << Printable(text) << Qt::endl;
    Emit(QStringLiteral("status"), {{QStringLiteral("text"), text}});
}

const char* Console::SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

void Console::Stopping(int signal) {
    Err() << "flashkit-cli: " << SignalName(signal) << ": stopping" << Qt::endl;
}

// SIGINT (2) gives 128 + 2 = 130 and SIGTERM (15) gives 143.
int Console::Stopped(int signal) {
    return Fail(ExitStatus::SignalBase + signal,
                QStringLiteral("stopped by %1").arg(QLatin1String(SignalName(signal))));
}

// JSON numbers are doubles, so the byte counts are converted to double; without --json the two
// lines go to standard output. Returns ExitStatus::Completed (0).
int Console::Completed(const Throughput& t, const QString& transferSeconds) {
    if (m_json) {
        Emit(QStringLiteral("result"),
             {{QStringLiteral("ok"), true},
              {QStringLiteral("exit"), 0},
              {QStringLiteral("bytes"), double(t.bytes)},
              {QStringLiteral("seconds"), t.Seconds()},
              {QStringLiteral("bytes_per_second"), double(t.BytesPerSecond())}});
    } else {
        Out() << "transfer-seconds: " << transferSeconds << Qt::endl
              << "throughput: " << ThroughputText(t) << Qt::endl;
    }
    return 0;
}

// Does nothing without --json. "event" is inserted after the caller's fields, so it replaces any
// "event" key they hold; "job" is added only to "result" objects, and only once jobId is set. Each
// line is written through stdio and flushed at once, so a reader of the pipe gets every object as
// soon as it is emitted.
void Console::Emit(const QString& event, QJsonObject object) {
    if (!m_json)
        return;
    object.insert(QStringLiteral("event"), event);
    if (event == QLatin1String("result") && !jobId.isEmpty())
        object.insert(QStringLiteral("job"), jobId);
    const QByteArray line = JsonLine(object);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Every box is answered Ok. Its text is printed except for an OkCancel box while stopping, the
// stop question that the stop signal has already answered. The title and icon are not used.
MsgAnswer Console::Message(const QString& text, const QString&, MsgIcon, MsgButtons buttons) {
    if (!(stopping && buttons == MsgButtons::OkCancel))
        Err() << Printable(text) << Qt::endl;
    return MsgAnswer::Ok;
}

// There is no open dialog on the command line, so it is always answered as cancelled.
std::optional<QString> Console::OpenFile(const FileDialogRequest&) {
    return std::nullopt;
}

// The save dialog is answered with savePath, or as cancelled when savePath is empty.
std::optional<QString> Console::SaveFile(const FileDialogRequest&) {
    return savePath.isEmpty() ? std::nullopt : std::optional<QString>(savePath);
}

ConsoleProgress::ConsoleProgress(Console& console, Counting counting)
    : m_console(console), m_counting(counting) {}

// In byte counting, the reported total is m_max - 1, because the network's bar maximum is one past
// the last byte: a maximum of 1001 reports 1000 bytes.
void ConsoleProgress::ShowProgress(const QString& title, int barMaximum) {
    m_max = barMaximum;
    if (!m_console.Quiet())
        Console::Err() << Console::Printable(title) << Qt::endl;
    // The network's bar runs one past the last byte.
    m_console.Emit(
        QStringLiteral("start"),
        m_counting == Counting::Packages
            ? QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("packages"), m_max}}
            : QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("bytes"), m_max - 1}});
}

// With bytes, each change of status is emitted and printed at once, trimmed. With packages, the
// status is only stored, and SetUsed shows it inside the progress line.
void ConsoleProgress::SetProgressStatus(const QString& text) {
    // The serial status changes with every package: the progress line carries it.
    if (m_counting == Counting::Bytes && text != m_status) {
        m_console.Emit(QStringLiteral("status"), {{QStringLiteral("text"), text.trimmed()}});
        if (!m_console.Quiet())
            Console::Err() << Console::Printable(text.trimmed()) << Qt::endl;
    }
    m_status = text;
}

// Ends the carriage-return line with a line break only if a progress line was printed.
void ConsoleProgress::HideProgress() {
    if (!m_console.Quiet() && m_printed)
        Console::Err() << Qt::endl;
}

// The call that writes progress: each time it is called, it emits a "progress" object from the
// last bar value, maximum, status and remaining time, and rewrites the terminal line. The JSON is
// emitted even when quiet; m_remain shows "--:--:--" until SetRemain gives a time.
void ConsoleProgress::SetUsed(const QString& text) {
    const QString used = text.trimmed(), remain = m_remain.trimmed();
    QString line;
    if (m_counting == Counting::Packages) {
        m_console.Emit(QStringLiteral("progress"), {{QStringLiteral("package"), m_value},
                                                    {QStringLiteral("packages"), m_max},
                                                    {QStringLiteral("status"), m_status.trimmed()},
                                                    {QStringLiteral("used"), used},
                                                    {QStringLiteral("remain"), remain}});
        // With status "Sending", value 12 of 40: "\rSending  12/40 packages  used 00:00:05 remain
        // 00:00:10 ". The leading CR makes each line overwrite the last one.
        line = QStringLiteral("\r%1  %2/%3 packages  used %4 remain %5 ")
                   .arg(Console::Printable(m_status.trimmed()))
                   .arg(m_value)
                   .arg(m_max)
                   .arg(used, remain);
    } else {
        m_console.Emit(QStringLiteral("progress"), {{QStringLiteral("sent"), m_value},
                                                    {QStringLiteral("bytes"), m_max - 1},
                                                    {QStringLiteral("used"), used},
                                                    {QStringLiteral("remain"), remain}});
        line = QStringLiteral("\r%1/%2 bytes  used %3 remain %4 ")
                   .arg(m_value)
                   .arg(m_max - 1)
                   .arg(used, remain);
    }
    if (m_console.Quiet())
        return;
    // Flushed without a line end, so the cursor stays on the line that the next CR overwrites.
    Console::Err() << line << Qt::flush;
    m_printed = true;
}
