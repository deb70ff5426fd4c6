// JobFromFile: the window's Load and Program preparation for a file named on the command line.
#include "JobFromFile.h"

#include "image/AddressText.h"

#include <QFileInfo>

// A proposal that cannot be edited refuses an explicit start and otherwise leaves `job` as it is.
// An editable one parses the given or proposed start and derives the end from it. The Device Start
// fields are written only when both checks pass, so a refusal leaves them as they were.
QString ApplyDeviceStart(const ProgramProposal& p, bool isGiven, const QString& given,
                         ProgramJob& job) {
    if (isGiven && !p.editable)
        return QStringLiteral("an S-record program has no Device Start to choose");
    if (!p.editable)
        return {};
    // Device Start takes six figures at most, and the data must end below the top of flash.
    const QString text = isGiven ? given : p.DeviceStart;
    const std::optional<qint64> start = AddressValue(text);
    if (!start)
        return QStringLiteral("--device-start wants one to six hexadecimal figures, not \"%1\"")
            .arg(text);
    // A BufferEnd that does not parse counts as 0. The message counts bufferEnd + 1 bytes, because
    // BufferEnd is the last offset, not a length.
    const qint64 bufferEnd = HexValue(p.BufferEnd).value_or(0);
    const std::optional<qint64> end = DeviceEndFor(*start, 0, bufferEnd);
    if (!end)
        return QStringLiteral("Out Range! %1 bytes from Device Start %2 would pass the top of "
                              "flash (1FFFFF)")
            .arg(bufferEnd + 1)
            .arg(SixHex(*start));
    job.DeviceStart = SixHex(*start);
    job.DeviceEnd = SixHex(*end);
    return {};
}

// The order matters: load first, then run the Program preparation against a capturing view, then
// build the job, and last apply the Device Start rules.
QString JobFromFile(ImageContext& image, const QString& path, bool startGiven, const QString& start,
                    ProgramJob& job) {
    if (path.isEmpty())
        return QStringLiteral("name the file to program");
    // The Load command's own checks and messages (extension, size, header, empty).
    if (!LoadChosenFile(image, QFileInfo(path).absoluteFilePath()))
        return QStringLiteral("%1 was not loaded").arg(path);

    // Stands in for the Program dialog: Fill keeps the proposal, and ShowDialog only records that
    // the preparation got as far as showing the dialog. Not shown means the preparation refused
    // the file.
    struct Capture : ProgramDialogView {
        ProgramProposal proposal;
        bool shown = false;
        void PrepareFields() override {}
        void Fill(const ProgramProposal& p) override { proposal = p; }
        void ShowDialog() override { shown = true; }
    } dialog;
    ProgramPreparation(image, dialog);
    if (!dialog.shown)
        return QStringLiteral("%1 cannot be programmed").arg(path);
    const ProgramProposal& p = dialog.proposal;
    job = ProgramJob{p.BufferFormat,           p.DeviceStart, p.DeviceEnd,
                     QStringLiteral("000000"), p.BufferEnd,   image.app.LoadedPathLower};
    // The transfer mode, fast-image kind and image number come from the state that the load left
    // in `image`.
    job.TransferMode = image.app.TransferMode;
    job.FastImageKind = image.buffer.FastImageKind;
    job.ImageNumber = image.buffer.ImageNumber;
    // On a refusal, `job` still holds the proposal's values.
    return ApplyDeviceStart(p, startGiven, start, job);
}
