/*
 * Keeps text preferences in QSettings, one flat entry per key. Each operation escapes its key
 * first, and a write or removal then syncs and checks the status, so a failure reaches that same
 * caller as PreferenceStoreError. The coroutines contain no suspension point, so their work is
 * done by the time the call returns.
 */
#include "platform/platform_preference_store.h"

namespace tolvane::platform {

namespace {

// QSettings treats "/" and "\\" as group separators; keep every key a single flat entry.
QString flatKey(const QString& key)
{
    QString flat;
    flat.reserve(key.size());
    for (const QChar c : key) {
        // The percent sign is escaped too, which keeps the mapping one-to-one: "a/b" becomes
        // "a%2Fb", while a key that already reads "a%2Fb" becomes "a%252Fb".
        if (c == QLatin1Char('%'))
            flat += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            flat += QLatin1String("%2F");
        else if (c == QLatin1Char('\\'))
            flat += QLatin1String("%5C");
        else
            flat += c;
    }
    return flat;
}

void checkStatus(const QSettings& settings, const char* operation)
{
    switch (settings.status()) {
    case QSettings::NoError:
        return;
    case QSettings::AccessError:
        throw PreferenceStoreError(QStringLiteral("preferences could not be %1 (access denied): %2")
                                       .arg(QLatin1String(operation), settings.fileName()));
    case QSettings::FormatError:
        throw PreferenceStoreError(QStringLiteral("preferences could not be %1 (unreadable format): %2")
                                       .arg(QLatin1String(operation), settings.fileName()));
    }
}

}  // namespace

QSettingsPreferenceStore::QSettingsPreferenceStore(const QString& organization, const QString& application)
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organization, application))
{
}

QSettingsPreferenceStore::QSettingsPreferenceStore(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

QSettingsPreferenceStore::~QSettingsPreferenceStore() = default;

void QSettingsPreferenceStore::sync()
{
    // setValue and remove may only change memory; the status tells whether they reached storage
    // once sync has run.
    m_settings->sync();
    checkStatus(*m_settings, "saved");
}

QCoro::Task<std::optional<QString>> QSettingsPreferenceStore::read(QString key)
{
    // Without this check an unreadable file would look like a missing key.
    checkStatus(*m_settings, "read");
    const QVariant value = m_settings->value(flatKey(key));
    // An invalid variant means no entry; a stored empty text is valid and is returned as such.
    if (!value.isValid())
        co_return std::nullopt;
    // Values written by this store are always text; anything else was put there by hand and
    // reads as text the caller will not be able to decode.
    co_return value.toString();
}

QCoro::Task<> QSettingsPreferenceStore::write(QString key, QString value)
{
    m_settings->setValue(flatKey(key), value);
    sync();
    co_return;
}

QCoro::Task<> QSettingsPreferenceStore::remove(QString key)
{
    m_settings->remove(flatKey(key));
    sync();
    co_return;
}

}  // namespace tolvane::platform
