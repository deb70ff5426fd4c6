// JsonLines: flashkit-cli's --json output: one JSON object per line on standard output, for
// production scripts and dashboards that follow a transfer as it runs.
#pragma once

#include "core/Throughput.h"

#include <QJsonObject>
#include <QString>

namespace JsonLines {

/// From now on Emit writes; before that it does nothing.
void Enable();
bool Enabled();

/// Writes `object` as one compact line, with "event" set to `event`, and flushes it.
void Emit(const QString& event, QJsonObject object = {});

/// The "result" line of a transfer the scale confirmed: exit 0 and its throughput.
void EmitCompleted(const Throughput& t);
/// The "result" line of anything else: the exit status, its reason and, when known, the cause.
void EmitFailed(int exitStatus, const QString& reason, const QString& cause = {});

} // namespace JsonLines
