// JobFields: a job record's fields by their column names, as JSON, CSV and text, and the filter
// the history views share.
#pragma once

#include "core/JobRecord.h"

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>

/// The record's columns in the order the store, the CSV export and --json list them.
const QStringList& JobColumns();
QJsonObject JobToJson(const JobRecord& r);
JobRecord JobFromJson(const QJsonObject& o);
/// One CSV line (RFC 4180 quoting) of `r`'s columns; JobColumns() joined is the header.
QString JobCsvLine(const JobRecord& r);
QString CsvField(const QString& text);
/// "2026-12-13T06:55:04.123Z": sorts as text in the order of time.
QString JobTimeText(const QDateTime& t);
QDateTime JobTimeFromText(const QString& text);

/// Which records a view asks for; empty fields do not filter.
struct JobFilter {
    QDateTime since, until;  ///< started at or after / before
    bool failedOnly = false; ///< every result but ok
    QString result;          ///< one result exactly
    QString file;            ///< part of the file's name or path
    QString peer;            ///< part of the device or the address
    QString text;            ///< part of any text field
};
