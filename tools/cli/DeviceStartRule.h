// DeviceStartRule: the program dialog's rules for Device Start, applied to the command line's
// --device-start by both the serial and the Ethernet path.
#pragma once

#include "image/ImageCommands.h"
#include "image/ProgramJob.h"

#include <QString>

/// Fills `job`'s Device Start and End from the proposal or from `given` (when `isGiven`), with
/// the dialog's rules: one to six hexadecimal figures, and the data must end below the top of
/// flash ("Out Range!"). Returns why it is refused, or an empty text.
QString ApplyDeviceStart(const ProgramProposal& proposal, bool isGiven, const QString& given,
                         ProgramJob& job);
