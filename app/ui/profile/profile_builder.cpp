/*
 * Keeps a widget made by the caller's builder in step with one user's live profile. The
 * constructor builds it from a placeholder, and the first show looks up the profile source and
 * subscribes. Values and errors both end in setLive(), which falls back to the placeholder when
 * there is no profile and rebuilds when a compared field differs. m_generation marks the current
 * subscription, so callbacks of an earlier one are ignored.
 */
#include "ui/profile/profile_builder.h"

#include "desktop/desktop_profiles.h"
#include "domain/domain_gateways.h"
#include "ui/shell/shell_scopes.h"

#include <QVBoxLayout>

namespace tolvane::ui {

ProfileBuilder::ProfileBuilder(QString userId, QString fallbackName, Builder builder, QWidget* parent)
    : QWidget(parent), m_userId(std::move(userId)), m_fallbackName(std::move(fallbackName)), m_builder(std::move(builder))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_profile = placeholder(m_userId, m_fallbackName);
    rebuild();
}

ProfileBuilder::~ProfileBuilder() = default;

domain::UserProfile ProfileBuilder::placeholder(const QString& userId, const QString& fallbackName)
{
    domain::UserProfile profile;
    profile.userId = userId;
    profile.name = fallbackName.isEmpty() ? desktop::kDefaultProfileName : fallbackName;
    profile.frame = domain::kFrameNone;
    return profile;
}

void ProfileBuilder::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_resolved)
        return;
    m_resolved = true;
    if (auto* host = ScopeHost::of(this))
        connect(host, &ScopeHost::changed, this, &ProfileBuilder::followScope);
    followScope();
}

void ProfileBuilder::followScope()
{
    auto* profiles = ProfileScope::of(this);
    // A scope change that leaves the same source keeps a running subscription; one that is
    // inactive is started again.
    if (profiles == m_profiles && m_subscription.isActive())
        return;
    m_profiles = profiles;
    subscribe();
}

void ProfileBuilder::setUserId(const QString& userId)
{
    if (userId == m_userId)
        return;
    m_userId = userId;
    // Drops the former user's data at once, even before the first show, when subscribe() has not
    // run yet and showEvent() will do so with the new id.
    setLive(std::nullopt);
    if (m_resolved)
        subscribe();
}

void ProfileBuilder::subscribe()
{
    m_subscription.cancel();
    // A callback still on its way after the cancel carries the older number, say 3 against 4, and
    // is dropped in accept.
    const quint64 generation = ++m_generation;
    setLive(std::nullopt);
    if (!m_profiles)
        return;
    QPointer<ProfileBuilder> self(this);
    const auto accept = [self, generation](std::optional<domain::UserProfile> profile) {
        if (self && self->m_generation == generation)
            self->setLive(std::move(profile));
    };
    try {
        m_subscription = m_profiles->watchProfile(m_userId).listen(
            [accept](const std::optional<domain::UserProfile>& profile) { accept(profile); },
            // A profile that cannot be loaded shows as the placeholder; it is not an error here.
            [accept](std::exception_ptr) { accept(std::nullopt); });
    } catch (...) {
        setLive(std::nullopt);
    }
}

void ProfileBuilder::setLive(std::optional<domain::UserProfile> profile)
{
    m_live = std::move(profile);
    domain::UserProfile next = m_live ? *m_live : placeholder(m_userId, m_fallbackName);
    // The requested id replaces whatever id the source delivered, so the builder sees the one it
    // was asked for.
    next.userId = m_userId;
    // Only these four fields decide on a rebuild. If a builder shows another field of the profile,
    // it must be compared here too, or a change in it alone stays unseen.
    const bool same = next.userId == m_profile.userId && next.name == m_profile.name && next.frame == m_profile.frame
        && next.photo == m_profile.photo;
    m_profile = std::move(next);
    // Without content, as when the builder returned null, even an equal profile runs the builder
    // again.
    if (same && m_content)
        return;
    rebuild();
    emit profileChanged(m_profile);
}

void ProfileBuilder::rebuild()
{
    // Keyed by the user id: the content is always rebuilt, never patched, so nothing of another
    // user's profile survives in it.
    QWidget* next = m_builder ? m_builder(m_profile) : nullptr;
    if (m_content) {
        layout()->removeWidget(m_content);
        // Out of the tree at once, deleted later: the builder may be running inside it.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = next;
    if (m_content)
        layout()->addWidget(m_content);
}

}  // namespace tolvane::ui
