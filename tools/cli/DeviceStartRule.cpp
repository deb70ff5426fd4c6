// DeviceStartRule: the program dialog's Device Start rules for the command line.
#include "DeviceStartRule.h"

#include "image/AddressText.h"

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
