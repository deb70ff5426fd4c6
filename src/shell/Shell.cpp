// Shell: retry bookkeeping, the local-address rule and the two progress displays.
#include "Shell.h"

#include "platform/Clock.h"

// Example: from RetryCount 15, this call makes it 16 and sets RetryGiveUp; the pending flag and
// the time stay as they were. Calls 1 to 15 each mark a pending retry at the current second.
void NoteRetry(AppState& app, const Clock& clock) {
    app.RetryCount = static_cast<qint16>(app.RetryCount + 1);
    if (app.RetryCount > 15) {
        app.RetryGiveUp = true;
        return;
    }
    app.RetryPending = true;
    app.LastRetryTime = clock.Seconds();
}

bool CheckLocalAddress(const QString& address) {
    // The text after the last "." is the host number; a text without "." has none.
    const int dot = address.lastIndexOf(QLatin1Char('.'));
    const int pos = dot < 0 ? 0 : dot + 1;
    const QString prefix = address.left(pos);
    bool ok = false;
    const int last = address.mid(pos).trimmed().toInt(&ok);
    return ok && prefix == QLatin1String("10.10.10.") && last >= 1 && last <= 240;
}

void TransferProgressTick(const AppState& app, int dataLength, const Clock& clock,
                          TransferProgressView* view, Timer& timer3) {
    // Stops its own timer once the counter reaches dataLength, after a give-up, or when there is
    // no view.
    if (!(app.ProgressCounter < dataLength && !app.RetryGiveUp) || !view) {
        timer3.SetEnabled(false);
        return;
    }
    view->SetBarValue(app.ProgressCounter);
    const qint64 elapsed = clock.Seconds() - app.TransferStartTime;
    // The estimate is skipped in seconds 0 to 5 of each minute. Example: elapsed 30, maximum 300,
    // counter 99 gives 30*201/100 = 60 s remaining; the +1 keeps a zero counter from dividing by
    // zero.
    if (elapsed % 60 > 5) {
        const qint64 remaining = elapsed * (view->BarMaximum() - app.ProgressCounter) /
                                 (static_cast<qint64>(app.ProgressCounter) + 1);
        view->SetRemain(FormatHms(remaining) + QLatin1Char(' '));
    }
    view->SetUsed(FormatHms(elapsed) + QLatin1Char(' '));
    const qint64 total = dataLength / 1024;
    // On the network the counter is in bytes; otherwise it counts 128-byte blocks, so a counter of
    // 16 shows 16*128/1024 = 2 K.
    const qint64 done = app.TransportType == 2
                            ? app.ProgressCounter / 1024
                            : static_cast<qint64>(app.ProgressCounter) * 128 / 1024;
    view->SetAmount(NumberText(done) + QStringLiteral(" /") + NumberText(total) +
                    QStringLiteral(" K"));
}

void ProgressWindowTick(const AppState& app, ProgressWindow& window) {
    window.SetValue(app.ProgressCounter);
    const int max = window.Maximum();
    // Example: 21 of a maximum of 50 gives "42%"; a zero maximum shows "0%".
    const qint64 percent = max > 0 ? static_cast<qint64>(app.ProgressCounter) * 100 / max : 0;
    window.SetCaption(QString::number(percent) + QLatin1Char('%'));
}

// Each menu item moves together with its toolbar button.
void ShowBufferLoaded(MainHost& host, bool loaded) {
    host.SetCommandEnabled(QStringLiteral("mnuLoadFile"), !loaded);
    host.SetCommandEnabled(QStringLiteral("OpenHexFile"), !loaded);
    host.SetCommandEnabled(QStringLiteral("mnuClear"), loaded);
    host.SetCommandEnabled(QStringLiteral("ClearBuffer"), loaded);
    host.SetCommandEnabled(QStringLiteral("mnuProgram"), loaded);
    host.SetCommandEnabled(QStringLiteral("SendHexFile"), loaded);
}
