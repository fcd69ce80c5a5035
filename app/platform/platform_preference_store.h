#pragma once

// The key-value preference store: text values under dotted keys, persisted per user of the
// computer. Callers store JSON text; the store does not look inside values.
//
// The API is asynchronous in shape so a slower backend can replace QSettings without touching
// callers; QSettingsPreferenceStore completes at once.

#include "core/core_errors.h"

#include <QSettings>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tolvane::platform {

// The store could not be read or written (denied, unreadable file, bad format).
class PreferenceStoreError : public core::Error {
public:
    using core::Error::Error;
};

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // The text under `key`, or none when nothing is stored. Throws PreferenceStoreError.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Creates or replaces the value under `key` and persists it. Throws PreferenceStoreError.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removes the value; a missing key is not an error. Throws PreferenceStoreError.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// QSettings: the registry on Windows, an INI-style file on Linux. Keys are kept flat ("/" and
// "\\" would be group separators in QSettings, so they are escaped).
class QSettingsPreferenceStore final : public PreferenceStore {
public:
    // The user's native settings of `organization` / `application`.
    QSettingsPreferenceStore(const QString& organization, const QString& application);
    // An INI file at `filePath` (tests, portable set-ups).
    explicit QSettingsPreferenceStore(const QString& filePath);
    ~QSettingsPreferenceStore() override;

    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    void sync();

    std::unique_ptr<QSettings> m_settings;
};

}  // namespace tolvane::platform
