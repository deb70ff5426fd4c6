// Retry: counting tries against the one limit.
#include "Retry.h"

#include "platform/Clock.h"

void NoteRetry(AppState& app, const Clock& clock) {
    app.RetryCount = static_cast<qint16>(app.RetryCount + 1);
    if (app.RetryCount > 15) {
        app.RetryGiveUp = true;
        return;
    }
    app.RetryPending = true;
    app.LastRetryTime = clock.Seconds();
}
