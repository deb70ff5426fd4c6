// JobFromFile: the window's Load, Program preparation and Device Start rules, as the command
// line's serial and Ethernet paths both apply them to a file named on the command line.
#pragma once

#include "image/ImageCommands.h"
#include "image/ProgramJob.h"
#include "image/ProgramPreparation.h"

#include <QString>

/// Fills `job`'s Device Start and End from the proposal or from `given` (when `isGiven`), with
/// the dialog's rules: one to six hexadecimal figures, and the data must end below the top of
/// flash ("Out Range!"). Returns why it is refused, or an empty text.
QString ApplyDeviceStart(const ProgramProposal& proposal, bool isGiven, const QString& given,
                         ProgramJob& job);

/// Loads `path` with the Load command's own checks and messages, classifies it as the Program
/// command does and fills `job`, Device Start included (`startGiven`/`start`: --device-start).
/// Returns why the file cannot be programmed, or an empty text.
QString JobFromFile(ImageContext& image, const QString& path, bool startGiven, const QString& start,
                    ProgramJob& job);
