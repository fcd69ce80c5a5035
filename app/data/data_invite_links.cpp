/*
 * Reads invite codes out of links, builds web links from codes, and holds the newest code until it
 * is consumed. A link has to pass twice: first as text with an exact prefix and a code, then as a
 * strictly parsed URL whose parts must yield a code again. In the inbox, the launch link and later
 * ones go through receive, which drops quick repeats, while retry skips that test. Listeners are
 * notified when a code is taken and when it is consumed.
 */
#include "data/data_invite_links.h"

#include "core/core_errors.h"
#include "data/data_scheme_registration.h"
#include "domain/domain_validation.h"
#include "platform/link_channel.h"

#include <qcoro/qcorotask.h>

namespace tolvane::data {

namespace {

constexpr auto kDuplicateWindow = std::chrono::seconds(3);
const QString kSchemePrefix = QStringLiteral("tolvane://join/");

// "https://host[:port]/join/" exactly as the invite site setting spells its origin.
QString webPrefix(const QUrl& inviteSite)
{
    // Only the origin of the setting is used: a path such as /app?x=1 is dropped before /join/ is
    // added.
    return inviteSite.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash)
               .toString(QUrl::FullyEncoded)
        + QStringLiteral("/join/");
}

}  // namespace

bool isInviteCode(const QString& code)
{
    if (code.size() != domain::kInviteCodeLength)
        return false;
    for (const QChar c : code)
        if (!domain::kInviteAlphabet.contains(c))
            return false;
    return true;
}

std::optional<QString> inviteCodeFromLink(const QString& text, const QUrl& inviteSite)
{
    // Measured before trimming, so surrounding white space counts towards the limit.
    if (text.size() > kMaxLinkLength)
        return std::nullopt;
    const QString trimmed = domain::trimUnicode(text);

    const QString web = webPrefix(inviteSite);
    QString tail;
    bool isWeb = false;
    if (trimmed.startsWith(web)) {
        tail = trimmed.mid(web.size());
        isWeb = true;
    } else if (trimmed.startsWith(kSchemePrefix)) {
        tail = trimmed.mid(kSchemePrefix.size());
    } else {
        return std::nullopt;
    }
    // The rest must be exactly as long as a code, so a further slash, query or fragment after one
    // fails here.
    if (!isInviteCode(tail))
        return std::nullopt;

    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // A port only where the invite site itself has one (local development); never on scheme links.
    if (url.port() != (isWeb ? inviteSite.port() : -1))
        return std::nullopt;

    // Empty parts are kept so that a doubled slash changes the count and the link is refused.
    const QStringList segments = url.path().split(u'/', Qt::KeepEmptyParts);
    QString candidate;
    if (isWeb && url.scheme() == u"https" && url.host() == inviteSite.host()) {
        // "/join/<code>" splits into "", "join", "<code>".
        if (segments.size() == 3 && segments.at(1) == u"join")
            candidate = segments.at(2);
    } else if (!isWeb && url.scheme() == u"tolvane" && url.host() == u"join") {
        // In a scheme link "join" is the host, so the path "/<code>" splits into "" and "<code>".
        if (segments.size() == 2 && segments.at(0).isEmpty())
            candidate = segments.at(1);
    }
    // This also refuses a candidate left empty because the scheme, host or path did not fit.
    if (!isInviteCode(candidate))
        return std::nullopt;
    return candidate;
}

QString inviteLink(const QString& code, const QUrl& inviteSite)
{
    if (!isInviteCode(code))
        throw core::FormatError(QStringLiteral("Invalid invite"));
    return webPrefix(inviteSite) + code;
}

InviteInbox::InviteInbox(QUrl inviteSite, core::Clock& clock, QObject* parent)
    : core::Notifier(parent), m_inviteSite(std::move(inviteSite)), m_clock(clock)
{
}

InviteInbox::~InviteInbox() = default;

QCoro::Task<> InviteInbox::start(platform::LinkChannel* links, SchemeRegistration* registration)
{
    m_links = links;
    if (links) {
        // Connected before the launch link is read, so that no link falls between the two steps.
        connect(links, &platform::LinkChannel::linkReceived, this, &InviteInbox::receive);
        const QString launch = links->launchLink();
        if (!launch.isEmpty())
            receive(launch);
    }
    // Awaited last, so a slow registration does not hold back the launch code.
    if (registration)
        co_await registration->registerScheme();
}

void InviteInbox::receive(const QString& link)
{
    const auto code = inviteCodeFromLink(link, m_inviteSite);
    if (!code)
        return;
    const auto now = m_clock.elapsed();
    // A code taken at 10.0 s is ignored at 12.9 s and taken again at 13.0 s. A dropped repeat does
    // not move the time, so the window runs from the last accepted link. A different code passes
    // at once.
    if (m_lastCode == code && now - m_lastReceivedAt < kDuplicateWindow)
        return;
    m_lastCode = code;
    m_lastReceivedAt = now;
    m_pending = code;
    notify();
}

void InviteInbox::retry(const QString& link)
{
    const auto code = inviteCodeFromLink(link, m_inviteSite);
    if (!code)
        return;
    // A retry restarts the window too, so the same link arriving through receive just afterwards
    // is dropped.
    m_lastCode = code;
    m_lastReceivedAt = m_clock.elapsed();
    m_pending = code;
    notify();
}

void InviteInbox::consume(const QString& code)
{
    // The caller names the code it handled; if a newer link has replaced it meanwhile, that one
    // stays pending. The last code is kept, so the duplicate window still applies after consuming.
    if (m_pending != code)
        return;
    m_pending.reset();
    notify();
}

}  // namespace tolvane::data
