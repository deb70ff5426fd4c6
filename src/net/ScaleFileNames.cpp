// ScaleFileNames: which name a file goes to the scale under.
#include "ScaleFileNames.h"

// Any kind other than Boot goes to the main folder; image 1 becomes "?", so Boot with 1 gives
// "<tx300>boot/program?.hex" and Main640 with 3 gives "<tx300>main/program3.hex".
QString FastProgramName(FastImage kind, int imageNumber) {
    const QString folder = kind == FastImage::Boot ? QStringLiteral("<tx300>boot/program")
                                                   : QStringLiteral("<tx300>main/program");
    // The scale reads "?" as its first image.
    return folder + (imageNumber == 1 ? QStringLiteral("?") : QString::number(imageNumber)) +
           QStringLiteral(".hex");
}

// The Device Start text goes in unchanged, so "8000" gives "tx300const_8000.txb".
QString SettingFileName(const QString& start) {
    return QStringLiteral("tx300const_") + start + QStringLiteral(".txb");
}

QString BitmapFileName(const QString& start) {
    return QStringLiteral("tx300font_") + start + QStringLiteral(".bin");
}

QString RemoteName(const QString& pathLower, SendMode mode, FastImage kind, int imageNumber,
                   const QString& deviceStart) {
    // Only the last four characters count, compared case-sensitively against lower-case
    // extensions; a path shorter than four characters yields no match.
    const QString extension = pathLower.right(4);
    if (extension == QLatin1String(".hex"))
        return mode == SendMode::Fast ? FastProgramName(kind, imageNumber)
                                      : QStringLiteral("tx300.hex");
    if (extension == QLatin1String(".bin"))
        return BitmapFileName(deviceStart);
    if (extension == QLatin1String(".txb"))
        return SettingFileName(deviceStart);
    return {};
}

QString RemoteName(const ProgramJob& job) {
    return RemoteName(job.FilePath, job.TransferMode, job.FastImageKind, job.ImageNumber,
                      job.DeviceStart);
}
