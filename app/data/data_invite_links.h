#pragma once

// Invite links: the strict parser, the web-link builder, and the inbox that collects links from
// the launch and from later hand-offs and offers the newest code to the signed-in area.

#include "core/core_clock.h"
#include "core/core_notifier.h"
#include "core/core_stream.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tolvane::platform {
class LinkChannel;
}

namespace tolvane::data {

class SchemeRegistration;

inline constexpr int kMaxLinkLength = 256;

// The code of a web link on `inviteSite` ("https://<site>/join/<code>") or of a scheme link
// ("tolvane://join/<code>"); none for anything else.
[[nodiscard]] std::optional<QString> inviteCodeFromLink(const QString& text, const QUrl& inviteSite);

// The web link for a valid code; throws core::FormatError("Invalid invite") otherwise.
[[nodiscard]] QString inviteLink(const QString& code, const QUrl& inviteSite);

[[nodiscard]] bool isInviteCode(const QString& code);

class InviteInbox final : public core::Notifier {
    Q_OBJECT
public:
    InviteInbox(QUrl inviteSite, core::Clock& clock = core::Clock::system(), QObject* parent = nullptr);
    ~InviteInbox() override;

    // Listens to `links` (may be null), takes its launch link, then registers the URL scheme.
    QCoro::Task<> start(platform::LinkChannel* links, SchemeRegistration* registration);

    void receive(const QString& link);
    // A link the user asked to try again: taken even inside the duplicate window.
    void retry(const QString& link);
    void consume(const QString& code);

    [[nodiscard]] std::optional<QString> pendingCode() const { return m_pending; }
    [[nodiscard]] const QUrl& inviteSite() const { return m_inviteSite; }

private:
    QUrl m_inviteSite;
    core::Clock& m_clock;
    std::optional<QString> m_pending;
    std::optional<QString> m_lastCode;
    core::Millis m_lastReceivedAt{0};
    QPointer<platform::LinkChannel> m_links;
};

}  // namespace tolvane::data
