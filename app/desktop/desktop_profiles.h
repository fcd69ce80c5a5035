#pragma once

// The profiles repository: one public profile document per user ("profiles/<uid>") with the name,
// avatar frame and picture that other members see. Makes sure a profile exists after sign-in,
// watches any user's profile live and saves the user's own.
//
// UI thread only.

#include "core/core_stream.h"
#include "domain/domain_gateways.h"
#include "domain/domain_records.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tolvane::desktop {

class DesktopFirestore;
struct DesktopDocument;

inline constexpr int kMaxProfilePhotoBytes = 65'536;
inline const QString kDefaultProfileName = QStringLiteral("Room member");
inline const QString kUnsupportedPictureOrFrame = QStringLiteral("Choose a supported picture and frame.");
inline const QStringList kProfileFrames = {QStringLiteral("none"), QStringLiteral("orbit"), QStringLiteral("aurora"),
                                           QStringLiteral("ember"), QStringLiteral("crown")};

class DesktopProfiles final : public QObject, public domain::ProfilesGateway {
    Q_OBJECT

public:
    // `store` must outlive this object.
    explicit DesktopProfiles(DesktopFirestore& store, QObject* parent = nullptr);
    ~DesktopProfiles() override;

    // Creates the account's profile unless it has one; safe when another device does the same.
    QCoro::Task<> ensureProfile(domain::Account account) override;
    // The profile, or none while the user has none. A profile without a name is an error event.
    [[nodiscard]] core::Stream<std::optional<domain::UserProfile>> watchProfile(QString userId) override;
    // Replaces the signed-in user's profile; no photo stores none (removing an earlier one).
    QCoro::Task<> saveProfile(QString frame, QString name, std::optional<QByteArray> photo) override;

    // A profile document as the watched user's UserProfile; throws core::FormatError without a
    // string "name".
    [[nodiscard]] static domain::UserProfile decodeProfile(const QString& userId, const DesktopDocument& document);

private:
    // Static: the repository may be gone when a request it awaited ends.
    static void stillCurrent(const QPointer<DesktopProfiles>& guard, const QString& uid);

    DesktopFirestore& m_store;
};

}  // namespace tolvane::desktop
