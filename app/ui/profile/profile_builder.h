#pragma once

// Shows a person's live profile: watches `watchProfile(userId)` of the profiles repository found
// through ProfileScope and rebuilds its content with the caller's builder on every change. While no
// profile is available (no repository, not loaded yet, failed, or none stored) the builder gets a
// placeholder: the fallback name (or "Room member"), frame "none", no picture.

#include "core/core_stream.h"
#include "domain/domain_records.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tolvane::domain {
class ProfilesGateway;
}

namespace tolvane::ui {

class ProfileBuilder : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(const domain::UserProfile&)>;

    ProfileBuilder(QString userId, QString fallbackName, Builder builder, QWidget* parent = nullptr);
    ~ProfileBuilder() override;

    // Subscribes again for another user (a reused row never shows the old user's profile).
    void setUserId(const QString& userId);

    [[nodiscard]] const QString& userId() const { return m_userId; }
    // What the content was last built from: the live profile or the placeholder.
    [[nodiscard]] const domain::UserProfile& profile() const { return m_profile; }
    [[nodiscard]] bool isPlaceholder() const { return !m_live.has_value(); }
    [[nodiscard]] QWidget* content() const { return m_content; }
    // Builds the content again from the current profile (for state the builder reads elsewhere).
    void rebuild();

    [[nodiscard]] static domain::UserProfile placeholder(const QString& userId, const QString& fallbackName);

signals:
    void profileChanged(const domain::UserProfile& profile);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void followScope();
    void subscribe();
    void setLive(std::optional<domain::UserProfile> profile);

    QString m_userId;
    QString m_fallbackName;
    Builder m_builder;
    domain::ProfilesGateway* m_profiles = nullptr;
    bool m_resolved = false;
    core::Subscription m_subscription;
    quint64 m_generation = 0;
    std::optional<domain::UserProfile> m_live;
    domain::UserProfile m_profile;
    QWidget* m_content = nullptr;
};

}  // namespace tolvane::ui
