// MapSettingsStore: a settings store that lives in memory for one run.
#pragma once

#include "SettingsStore.h"

#include <QMap>

/// Settings that are not kept: front ends that are told everything on their command line, and
/// tests.
class MapSettingsStore : public SettingsStore {
public:
    QString Get(const QString& app, const QString& section, const QString& key,
                const QString& def) const override {
        return values.value(Key(app, section, key), def);
    }
    void Set(const QString& app, const QString& section, const QString& key,
             const QString& value) override {
        values.insert(Key(app, section, key), value);
    }
    /// "Flashkit/Property/Transtype" style keys.
    static QString Key(const QString& app, const QString& section, const QString& key) {
        return app + '/' + section + '/' + key;
    }
    QMap<QString, QString> values;
};
