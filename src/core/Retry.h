// Retry: the one retry limit of the serial transfers.
#pragma once

#include "AppState.h"

class Clock;

/// Counts one retry: fifteen are granted (each sets RetryPending and restarts the retry clock),
/// the sixteenth call gives up (RetryGiveUp).
void NoteRetry(AppState& app, const Clock& clock);
