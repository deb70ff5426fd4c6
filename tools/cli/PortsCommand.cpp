// PortsCommand: one block of lines (or one --json object) per serial device.
#include "PortsCommand.h"

#include "Console.h"

#include <QJsonObject>
#include <QTextStream>

int RunPorts(const SerialDeviceSource& devices, Console& console, bool json) {
    // The list is read once: the same snapshot feeds each device's output and the "ports" count in
    // the final result.
    const QList<SerialDevice> list = devices.Devices();
    QTextStream out(stdout);
    for (const SerialDevice& d : list) {
        if (json) {
            // "may_open" is the device's accessible flag; the "hint" key exists only on objects
            // where it is false.
            QJsonObject o{{QStringLiteral("path"), d.path},
                          {QStringLiteral("by_id"), d.byId},
                          {QStringLiteral("description"), d.description},
                          {QStringLiteral("manufacturer"), d.manufacturer},
                          {QStringLiteral("serial_number"), d.serialNumber},
                          {QStringLiteral("vid_pid"), d.vidPid},
                          {QStringLiteral("may_open"), d.accessible}};
            if (!d.accessible)
                o.insert(QStringLiteral("hint"), AccessHint(d));
            // In JSON mode nothing goes to the text stream, and the continue skips the text block.
            console.Emit(QStringLiteral("port"), o);
            continue;
        }
        // The stable name first: it is what to give --port, and it survives a replug.
        out << d.StableName() << Qt::endl;
        // Pads the label to 15 left-aligned columns, then sets the width back to 0 so the value is
        // not padded; an empty value prints no line at all.
        auto field = [&](const char* label, const QString& value) {
            if (!value.isEmpty())
                out << "  " << qSetFieldWidth(15) << Qt::left << label << qSetFieldWidth(0) << value
                    << Qt::endl;
        };
        // The "device:" line with the plain path appears only when the device also has a byId
        // name.
        if (!d.byId.isEmpty())
            field("device:", d.path);
        field("description:", d.description);
        field("manufacturer:", d.manufacturer);
        field("serial number:", d.serialNumber);
        field("USB ID:", d.vidPid);
        // This line always prints, because its value is never empty; when the answer is no, the
        // access hint goes through console.Warn.
        field("may open:", d.accessible ? QStringLiteral("yes") : QStringLiteral("no"));
        if (!d.accessible)
            console.Warn(AccessHint(d));
    }
    // With --json an empty machine is reported as "ports": 0; the "No serial devices found." text
    // line appears only without --json.
    if (json)
        console.Emit(QStringLiteral("result"), {{QStringLiteral("ok"), true},
                                                {QStringLiteral("exit"), 0},
                                                {QStringLiteral("ports"), int(list.size())}});
    else if (list.isEmpty())
        out << "No serial devices found." << Qt::endl;
    return 0;
}
