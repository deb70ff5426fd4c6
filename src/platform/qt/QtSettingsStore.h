// QtSettingsStore: the settings store as INI files in the user's config directory.
#pragma once

#include "../SettingsStore.h"

/// One INI file per application name: $XDG_CONFIG_HOME/flashkit/<app>.ini.
class QtSettingsStore : public SettingsStore {
public:
    QString Get(const QString& app, const QString& section, const QString& key,
                const QString& def) const override;
    void Set(const QString& app, const QString& section, const QString& key,
             const QString& value) override;
};
