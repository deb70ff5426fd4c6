// ProgressDisplays: what the transfer progress display and the progress window show each tick.
#include "ProgressDisplays.h"

#include "Texts.h"
#include "platform/Clock.h"
#include "platform/Timer.h"

void TransferProgressTick(const AppState& app, int dataLength, const Clock& clock,
                          TransferProgressView* view, Timer& timer3) {
    // Timer3 stops, and nothing is written, once the counter reaches the data length, once a
    // give-up is set, or when there is no view.
    if (!(app.ProgressCounter < dataLength && !app.RetryGiveUp) || !view) {
        timer3.SetEnabled(false);
        return;
    }
    view->SetBarValue(app.ProgressCounter);
    const qint64 elapsed = clock.Seconds() - app.TransferStartTime;
    // The remaining time is written only when the elapsed seconds past the whole minute exceed 5.
    // At 65 s it is skipped; at 70 s it is computed. For example, 10 s elapsed with bar maximum
    // 100 and counter 24 gives 10*76/25 = 30 s in integer division. The +1 keeps a counter of 0
    // from dividing by zero.
    if (elapsed % 60 > 5) {
        const qint64 remaining = elapsed * (view->BarMaximum() - app.ProgressCounter) /
                                 (static_cast<qint64>(app.ProgressCounter) + 1);
        view->SetRemain(FormatHms(remaining) + QLatin1Char(' '));
    }
    view->SetUsed(FormatHms(elapsed) + QLatin1Char(' '));
    const qint64 total = dataLength / 1024;
    // Over Ethernet the counter is taken as bytes. Otherwise it counts 128-byte blocks, so 40
    // blocks give 40*128/1024 = 5 K.
    const qint64 done = app.TransportType == Transport::ETHERNET
                            ? app.ProgressCounter / 1024
                            : static_cast<qint64>(app.ProgressCounter) * 128 / 1024;
    view->SetAmount(NumberText(done) + QStringLiteral(" /") + NumberText(total) +
                    QStringLiteral(" K"));
}

void TransferProgressEnd(const AppState& app, int dataLength, const Clock& clock,
                         TransferProgressView* view, Timer& timer3) {
    timer3.SetEnabled(false);
    if (!view)
        return;
    // The bar and amount are set to full from the maximum and the total, whatever the counter
    // reached.
    view->SetBarValue(view->BarMaximum());
    view->SetRemain(FormatHms(0) + QLatin1Char(' '));
    view->SetUsed(FormatHms(clock.Seconds() - app.TransferStartTime) + QLatin1Char(' '));
    const qint64 total = dataLength / 1024;
    view->SetAmount(NumberText(total) + QStringLiteral(" /") + NumberText(total) +
                    QStringLiteral(" K"));
}

void ProgressWindowTick(const AppState& app, ProgressWindow& window) {
    window.SetValue(app.ProgressCounter);
    const int max = window.Maximum();
    // With a maximum of 0 the caption is "0%"; 42 of 100 gives "42%". The product is taken in 64
    // bits before dividing.
    const qint64 percent = max > 0 ? static_cast<qint64>(app.ProgressCounter) * 100 / max : 0;
    window.SetCaption(QString::number(percent) + QLatin1Char('%'));
}
