// ImageContext: the texts and the warning shared by the buffer's commands and the Program
// preparation.
#include "ImageContext.h"

#include "core/Texts.h"

QString ByteCountText(qint64 count) {
    if (count == 0)
        return {};
    QString digits = QString::number(count);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

QString OpenedText(qint64 fileLength) {
    return QStringLiteral("File is opened(") + ByteCountText(fileLength) + QStringLiteral("bytes)");
}

void Warn(const ImageContext& ctx, const QString& text) {
    ctx.services.dialogs.Message(text, kAppTitle, MsgIcon::Exclamation, MsgButtons::Ok);
}
