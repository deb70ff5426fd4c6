// JobFields: column names, JSON and CSV of a job record.
#include "JobFields.h"

#include <QJsonValue>

// Built once on first call and returned by reference. Its order is the field order of every CSV
// line, and the store builds its column list, placeholders and update list from it, so a new
// column must be added here and in JobToJson together.
const QStringList& JobColumns() {
    static const QStringList columns = {QStringLiteral("id"),
                                        QStringLiteral("started"),
                                        QStringLiteral("ended"),
                                        QStringLiteral("seconds"),
                                        QStringLiteral("program"),
                                        QStringLiteral("version"),
                                        QStringLiteral("host"),
                                        QStringLiteral("user"),
                                        QStringLiteral("model"),
                                        QStringLiteral("transport"),
                                        QStringLiteral("operation"),
                                        QStringLiteral("device"),
                                        QStringLiteral("line_settings"),
                                        QStringLiteral("address"),
                                        QStringLiteral("slot"),
                                        QStringLiteral("round"),
                                        QStringLiteral("file_name"),
                                        QStringLiteral("file_path"),
                                        QStringLiteral("file_size"),
                                        QStringLiteral("sha256"),
                                        QStringLiteral("flash_start"),
                                        QStringLiteral("flash_end"),
                                        QStringLiteral("remote_name"),
                                        QStringLiteral("bytes"),
                                        QStringLiteral("bytes_per_second"),
                                        QStringLiteral("result"),
                                        QStringLiteral("failure_class"),
                                        QStringLiteral("cause")};
    return columns;
}

QString JobTimeText(const QDateTime& t) {
    // An invalid time gives an empty string. Converting to UTC first with a fixed-width pattern
    // makes the text sort as time does; a time of 08:55:04.123 at +02:00 becomes
    // "…T06:55:04.123Z".
    return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) : QString();
}

QDateTime JobTimeFromText(const QString& text) {
    // Tries the millisecond ISO form first, then plain ISO, so texts with or without ".zzz" both
    // parse.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    // A zone-less text parses as local time; it is relabelled as UTC rather than converted, so
    // "2026-01-01T10:00:00" stays 10:00 UTC. Empty or unparsable text stays invalid.
    if (t.isValid() && t.timeSpec() == Qt::LocalTime && !text.contains(QLatin1Char('+')))
        t.setTimeSpec(Qt::UTC);
    return t.toUTC();
}

QJsonObject JobToJson(const JobRecord& r) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), r.id);
    o.insert(QStringLiteral("started"), JobTimeText(r.started));
    // An unset end becomes JSON null rather than an empty string, so the store binds it as NULL
    // and JobCsvLine writes an empty field.
    o.insert(QStringLiteral("ended"),
             r.ended.isValid() ? QJsonValue(JobTimeText(r.ended)) : QJsonValue());
    o.insert(QStringLiteral("seconds"), r.seconds);
    o.insert(QStringLiteral("program"), r.program);
    o.insert(QStringLiteral("version"), r.version);
    o.insert(QStringLiteral("host"), r.host);
    o.insert(QStringLiteral("user"), r.user);
    o.insert(QStringLiteral("model"), r.model);
    o.insert(QStringLiteral("transport"), r.transport);
    o.insert(QStringLiteral("operation"), r.operation);
    o.insert(QStringLiteral("device"), r.device);
    o.insert(QStringLiteral("line_settings"), r.lineSettings);
    o.insert(QStringLiteral("address"), r.address);
    o.insert(QStringLiteral("slot"), r.slot);
    o.insert(QStringLiteral("round"), r.round);
    o.insert(QStringLiteral("file_name"), r.fileName);
    o.insert(QStringLiteral("file_path"), r.filePath);
    o.insert(QStringLiteral("file_size"), r.fileSize);
    o.insert(QStringLiteral("sha256"), r.sha256);
    o.insert(QStringLiteral("flash_start"), r.flashStart);
    o.insert(QStringLiteral("flash_end"), r.flashEnd);
    o.insert(QStringLiteral("remote_name"), r.remoteName);
    o.insert(QStringLiteral("bytes"), r.bytes);
    o.insert(QStringLiteral("bytes_per_second"), r.bytesPerSecond);
    o.insert(QStringLiteral("result"), r.result);
    o.insert(QStringLiteral("failure_class"), r.failureClass);
    o.insert(QStringLiteral("cause"), r.cause);
    return o;
}

JobRecord JobFromJson(const QJsonObject& o) {
    // s and n yield "" and 0 for a missing key or a value of another type. n reads through a
    // double, as JSON numbers are doubles, so integers beyond 2^53 lose precision.
    const auto s = [&o](const char* k) { return o.value(QLatin1String(k)).toString(); };
    const auto n = [&o](const char* k) {
        return static_cast<qint64>(o.value(QLatin1String(k)).toDouble());
    };
    JobRecord r;
    r.id = s("id");
    r.started = JobTimeFromText(s("started"));
    // Only a non-empty end is parsed; a null or missing end leaves r.ended invalid, mirroring
    // JobToJson.
    if (!s("ended").isEmpty())
        r.ended = JobTimeFromText(s("ended"));
    r.seconds = o.value(QLatin1String("seconds")).toDouble();
    r.program = s("program");
    r.version = s("version");
    r.host = s("host");
    r.user = s("user");
    r.model = s("model");
    r.transport = s("transport");
    r.operation = s("operation");
    r.device = s("device");
    r.lineSettings = s("line_settings");
    r.address = s("address");
    r.slot = int(n("slot"));
    r.round = int(n("round"));
    r.fileName = s("file_name");
    r.filePath = s("file_path");
    // A missing size reads as -1 while other missing numbers read as 0. RecordFrom in the store
    // leaves NULL columns out, so a NULL file_size comes back as -1.
    r.fileSize = o.contains(QLatin1String("file_size")) ? n("file_size") : -1;
    r.sha256 = s("sha256");
    r.flashStart = s("flash_start");
    r.flashEnd = s("flash_end");
    r.remoteName = s("remote_name");
    r.bytes = n("bytes");
    r.bytesPerSecond = o.value(QLatin1String("bytes_per_second")).toDouble();
    r.result = s("result");
    r.failureClass = s("failure_class");
    r.cause = s("cause");
    return r;
}

// Text without a comma, quote, CR or LF is returned as is. Otherwise inner quotes are doubled and
// the whole is wrapped in quotes: a"b,c becomes "a""b,c".
QString CsvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString JobCsvLine(const JobRecord& r) {
    const QJsonObject o = JobToJson(r);
    QStringList fields;
    for (const QString& c : JobColumns()) {
        const QJsonValue v = o.value(c);
        // Numbers are written with up to 15 significant digits, so 1234.5 gives "1234.5" and -1
        // gives "-1", with no trailing ".0". Null and string values go through toString, so an
        // unset end is an empty field.
        fields << CsvField(v.isDouble() ? QString::number(v.toDouble(), 'g', 15) : v.toString());
    }
    // No line ending is appended; the caller separates lines.
    return fields.join(QLatin1Char(','));
}
