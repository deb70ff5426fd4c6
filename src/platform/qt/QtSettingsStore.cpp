// QtSettingsStore: QSettings in INI form, one section per group.
#include "QtSettingsStore.h"

#include <QSettings>

namespace {
QSettings Open(const QString& app) {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("flashkit"), app);
}
QString Path(const QString& section, const QString& key) {
    return section + '/' + key;
}
} // namespace

QString QtSettingsStore::Get(const QString& app, const QString& section, const QString& key,
                             const QString& def) const {
    // Whatever another tool stored comes back as text; the readers check it. The INI reader
    // takes a hand-written line with commas and no quotes (Settings=9600,n,8,1) for a list:
    // put it back together as the text it was.
    const QVariant value = Open(app).value(Path(section, key), def);
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void QtSettingsStore::Set(const QString& app, const QString& section, const QString& key,
                          const QString& value) {
    QSettings s = Open(app);
    s.setValue(Path(section, key), value);
    s.sync();
}
