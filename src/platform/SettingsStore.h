// SettingsStore: per-user text values addressed by application, section and key.
#pragma once

#include <QString>

/// The per-user settings store; abstract so tests can use an in-memory map.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    /// The stored text, or `def` when the key is missing.
    virtual QString Get(const QString& app, const QString& section, const QString& key,
                        const QString& def) const = 0;
    virtual void Set(const QString& app, const QString& section, const QString& key,
                     const QString& value) = 0;
};
