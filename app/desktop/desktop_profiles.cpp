/*
 * Keeps user profiles in the document store and converts between its loosely typed fields and
 * domain::UserProfile. ensureProfile fixes the signed-in uid first and passes it to stillCurrent
 * after its waits, so a reply that arrives after a change of user ends in an exception instead of
 * further work. Reading goes through decodeProfile, which insists on a name but forgives an odd
 * frame or picture. watchProfile wraps the store's document stream and runs that decoder on its
 * events.
 */
#include "desktop/desktop_profiles.h"

#include "core/core_errors.h"
#include "desktop/desktop_firestore.h"
#include "domain/domain_failure.h"
#include "domain/domain_validation.h"

#include <QPointer>

#include <memory>

namespace tolvane::desktop {

namespace {

const QString kUpdatedAt = QStringLiteral("updatedAt");

QString profilePath(const QString& uid) { return QStringLiteral("profiles/") + uid; }

}  // namespace

DesktopProfiles::DesktopProfiles(DesktopFirestore& store, QObject* parent) : QObject(parent), m_store(store) {}

DesktopProfiles::~DesktopProfiles() = default;

// The guard is tested before m_store is reached, because the object may have been destroyed during
// the wait. user(uid) is called only for its exception.
void DesktopProfiles::stillCurrent(const QPointer<DesktopProfiles>& guard, const QString& uid)
{
    if (!guard)
        throw core::TransportError(QStringLiteral("profiles repository closed"));
    (void)guard->m_store.user(uid);
}

domain::UserProfile DesktopProfiles::decodeProfile(const QString& userId, const DesktopDocument& document)
{
    const auto name = document.fields.constFind(QStringLiteral("name"));
    if (name == document.fields.constEnd() || name->typeId() != QMetaType::QString)
        throw core::FormatError(QStringLiteral("profile without a name"));
    // The id comes from the caller, not from the document. An empty name passes, since only the
    // type is tested here.
    domain::UserProfile out;
    out.userId = userId;
    out.name = name->toString();
    // A missing frame or one of another type becomes kFrameNone; a string is taken as it is,
    // without a look at kProfileFrames.
    const auto frame = document.fields.constFind(QStringLiteral("frame"));
    out.frame = frame != document.fields.constEnd() && frame->typeId() == QMetaType::QString ? frame->toString()
                                                                                            : domain::kFrameNone;
    const auto photo = document.fields.constFind(QStringLiteral("photo"));
    if (photo != document.fields.constEnd() && photo->typeId() == QMetaType::QByteArray)
        out.photo = photo->toByteArray();
    return out;
}

QCoro::Task<> DesktopProfiles::ensureProfile(domain::Account account)
{
    const QString uid = m_store.user(account.uid);
    QPointer<DesktopProfiles> guard(this);
    const auto existing = co_await m_store.get(profilePath(uid));
    stillCurrent(guard, uid);
    if (existing)
        co_return;

    const QString trimmed = domain::trimUnicode(account.displayName);
    // validateDisplayName returns a message when it refuses the name, so a set result selects the
    // default name.
    const QString name = domain::validateDisplayName(trimmed) ? kDefaultProfileName : trimmed;
    QList<DocumentWrite> writes;
    writes << m_store.write(profilePath(uid),
                            {{QStringLiteral("name"), name}, {QStringLiteral("frame"), domain::kFrameNone},
                             {QStringLiteral("photo"), QVariant()}},
                            kUpdatedAt, true);
    // The exception is stored because co_await is not allowed inside a catch block, and the
    // recovery below needs another read.
    std::exception_ptr failed;
    try {
        co_await m_store.commit(std::move(writes));
    } catch (...) {
        failed = std::current_exception();
    }
    stillCurrent(guard, uid);
    if (!failed)
        co_return;
    // Created elsewhere at the same moment (another device signing in)?
    const auto again = co_await m_store.get(profilePath(uid));
    // If the profile exists now, the failed commit counts as success. Otherwise the commit's own
    // error is passed on.
    stillCurrent(guard, uid);
    if (!again)
        std::rethrow_exception(failed);
}

core::Stream<std::optional<domain::UserProfile>> DesktopProfiles::watchProfile(QString userId)
{
    using Out = std::optional<domain::UserProfile>;
    core::Stream<std::optional<DesktopDocument>> documents;
    // A watch that cannot be opened becomes a failing stream, so callers handle errors in one
    // place.
    try {
        documents = m_store.watchDocument(profilePath(userId));
    } catch (...) {
        return core::Stream<Out>::failure(std::current_exception());
    }
    // The lambda captures no `this`, so a listener does not depend on the repository still being
    // alive.
    return core::Stream<Out>([documents, userId](core::Sink<Out> sink) -> std::function<void()> {
        auto inner = std::make_shared<core::Subscription>(documents.listen(
            [sink, userId](const std::optional<DesktopDocument>& document) {
                if (!document) {
                    sink.add(std::nullopt);
                    return;
                }
                // An undecodable document becomes an error event instead of an exception thrown
                // into the store's callback; the inner watch is not cancelled here.
                try {
                    sink.add(decodeProfile(userId, *document));
                } catch (...) {
                    sink.addError(std::current_exception());
                }
            },
            [sink](std::exception_ptr error) { sink.addError(std::move(error)); },
            [sink] { sink.close(); }));
        return [inner] { inner->cancel(); };
    });
}

QCoro::Task<> DesktopProfiles::saveProfile(QString frame, QString name, std::optional<QByteArray> photo)
{
    const QString uid = m_store.user();
    if (const auto message = domain::validateDisplayName(name))
        throw domain::AppFailure(*message);
    // The size limit is inclusive: a photo of 65,536 bytes is accepted and one of 65,537 is
    // refused.
    if (!kProfileFrames.contains(frame) || (photo && photo->size() > kMaxProfilePhotoBytes))
        throw domain::AppFailure(kUnsupportedPictureOrFrame);
    QList<DocumentWrite> writes;
    writes << m_store.write(profilePath(uid),
                            {{QStringLiteral("name"), domain::trimUnicode(name)}, {QStringLiteral("frame"), frame},
                             {QStringLiteral("photo"), photo ? QVariant(*photo) : QVariant()}},
                            kUpdatedAt);
    co_await m_store.commit(std::move(writes));
}

}  // namespace tolvane::desktop
