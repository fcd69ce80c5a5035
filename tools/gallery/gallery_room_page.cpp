// Gallery states of the room page (owner, member, in a call, deleted, busy), its confirmation
// dialogs and invitation sheet, and the profile avatar in every frame.

#include "gallery_hold.h"
#include "gallery_registry.h"

#include "core/core_stream.h"
#include "domain/domain_gateways.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/profile/profile_avatar.h"
#include "ui/room/room_call.h"
#include "ui/room/room_page.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <map>

namespace tolvane::gallery {

namespace {

using namespace tolvane::ui;

constexpr QSize kTall{1280, 1000};
// Ties the sample data together: the room's owner, the member list, the profile table and the call
// all use this id, and pageWindow() compares against it to choose the owner's view.
const QString kOwner = QStringLiteral("gallery-owner");
const QString kMember = QStringLiteral("gallery-member-1");
const QUrl kSite(QStringLiteral("https://invite.tolvane.example"));

// Each call returns a new value with the same id, so the room reported by GalleryCall matches the
// one given to the page. Only the deleted flag varies by argument.
domain::SavedRoom sampleRoom(bool deleted = false)
{
    return {QStringLiteral("Gh7YtU2kLp9QwE4rTz6M"), QStringLiteral("The usual crew"), kOwner,
            QStringLiteral("ABCDEFGHJKMNPQRS"), QDateTime::currentDateTimeUtc(), deleted};
}

// Members fixed at build time; leave and delete never finish, so the busy look can be captured.
class GalleryRooms final : public QObject, public domain::RoomsGateway {
public:
    using QObject::QObject;
    core::Stream<QList<domain::SavedRoom>> watchRooms(QString) override { return {}; }
    QCoro::Task<domain::SavedRoom> createRoom(QString) override { co_return domain::SavedRoom{}; }
    QCoro::Task<domain::SavedRoom> joinRoom(QString) override { co_return domain::SavedRoom{}; }
    QCoro::Task<> leaveRoom(domain::SavedRoom) override
    {
        const GalleryHold hold;
        // Keeps the leave operation unfinished until releaseHolds(), which then makes it fail with
        // AbortedError.
        co_await hold;
    }
    QCoro::Task<> deleteRoom(domain::SavedRoom) override
    {
        const GalleryHold hold;
        // Held in the same way as leaveRoom(), so the deleting state stays busy while it is
        // captured.
        co_await hold;
    }
    core::Stream<QList<domain::RoomMember>> watchMembers(QString) override
    {
        // A fixed time, so the members' times are the same in every run.
        const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        // The list is not in time order: the offsets are 20, 10, 0 and 30 seconds, with the owner,
        // who has the earliest time, in third place. Any ordering seen on the page is therefore
        // not taken from this list.
        QList<domain::RoomMember> members{{QStringLiteral("gallery-member-2"), t.addSecs(20)},
                                          {kMember, t.addSecs(10)},
                                          {kOwner, t},
                                          {QStringLiteral("gallery-member-3"), t.addSecs(30)}};
        // The members are captured by value because the stream may run this function after
        // watchMembers() has returned. It adds one list and returns an empty function, as there is
        // nothing to stop.
        return core::Stream<QList<domain::RoomMember>>([members](core::Sink<QList<domain::RoomMember>> sink) {
            sink.add(members);
            return std::function<void()>{};
        });
    }

private:
};

// Draws a small figure and returns it as JPEG bytes, which are put straight into a profile's
// photo.
QByteArray samplePicture()
{
    QImage image(256, 256, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 256, 256);
    // QColor made from a number of this form ignores the top alpha byte, so the colours are
    // opaque.
    g.setColorAt(0, QColor(0xFF6B8AFF));
    g.setColorAt(1, QColor(0xFFFFB27A));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(0xFFFFE0C2));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(128, 105), 48, 48);
    // Reaches from y 180 to 320 in an image 256 high, so the lower part is cut off and the rest
    // looks like shoulders below the head.
    p.drawEllipse(QPointF(128, 250), 90, 70);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Looks profiles up by id in a fixed table. Saving completes at once here, since no state of the
// room page edits a profile.
class GalleryProfiles final : public QObject, public domain::ProfilesGateway {
public:
    using QObject::QObject;
    QCoro::Task<> ensureProfile(domain::Account) override { co_return; }
    QCoro::Task<> saveProfile(QString, QString, std::optional<QByteArray>) override { co_return; }
    core::Stream<std::optional<domain::UserProfile>> watchProfile(QString userId) override
    {
        // Built on the first call, when the id constants are already set. gallery-member-3 is in
        // the member list but not in this table, so that member shows how a row looks without a
        // profile.
        static const std::map<QString, std::pair<QString, QString>> known{
            {kOwner, {QStringLiteral("Ana"), QStringLiteral("crown")}},
            {kMember, {QStringLiteral("Bo Lindqvist"), QStringLiteral("aurora")}},
            {QStringLiteral("gallery-member-2"), {QStringLiteral("Chiara"), QStringLiteral("orbit")}},
        };
        std::optional<domain::UserProfile> profile;
        if (auto it = known.find(userId); it != known.end())
            profile = domain::UserProfile{userId, it->second.first, it->second.second, {}};
        // Only Chiara gets a picture, so the member list shows rows with and without one. The
        // first test keeps the photo from being set on a missing profile.
        if (profile && userId == QLatin1String("gallery-member-2"))
            profile->photo = samplePicture();
        return core::Stream<std::optional<domain::UserProfile>>::single(profile);
    }
};

// A connected call in this room: the owner speaking, Bo muted, Chiara not in it.
class GalleryCall final : public RoomCall {
public:
    // The self id marks which of the two people is the viewer.
    explicit GalleryCall(QObject *parent, QString self) : RoomCall(parent), m_self(std::move(self)) {}
    QString roomId() const override { return sampleRoom().roomId; }
    bool isConnected() const override { return true; }
    QList<domain::VoicePerson> people() const override
    {
        // The last value is true for one person at most: with kMember as self, Ana's is false and
        // Bo's is true.
        return {{kOwner, QStringLiteral("Ana"), false, true, m_self == kOwner},
                {kMember, QStringLiteral("Bo"), true, false, m_self == kMember}};
    }
    QCoro::Task<> leave() override { co_return; }
    void openVolume(QWidget *, const domain::VoicePerson &) override {}

private:
    QString m_self;
};

// Builds the whole window around one RoomPage. The gateways and the call take the window as
// parent, so they live as long as the page that uses them and are deleted with the window.
QWidget *pageWindow(const QString &self, bool deleted = false, bool inCall = false)
{
    auto *window = new QWidget;
    ScopeServices services;
    services.profiles = new GalleryProfiles(window);
    // Set up before the page is made and pushed, so the profile service is already in place by
    // then.
    new ScopeHost(window, services);
    auto *rooms = new GalleryRooms(window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *stack = new PageStack(window);
    layout->addWidget(stack);
    // A blank page goes first, so the room page is not the bottom one in the stack and looks as if
    // it was opened from another page.
    stack->push(new QWidget);
    const domain::Account account{self, QStringLiteral("me@example.test"),
                                  self == kOwner ? QStringLiteral("Ana") : QStringLiteral("Bo"), true};
    auto *page = new RoomPage(sampleRoom(deleted), account, rooms, kSite);
    // The friends page is set for the owner only. The member's states run without one.
    if (self == kOwner)
        page->setFriendsPage([](const domain::SavedRoom &) { return new QWidget; });
    // The call is attached before the page is pushed, so the page is never on the stack without it
    // in the in-call state.
    if (inCall)
        page->setCall(new GalleryCall(window, self));
    stack->push(page);
    return window;
}

QWidget *ownerPage(const GalleryContext &) { return pageWindow(kOwner); }
QWidget *memberPage(const GalleryContext &) { return pageWindow(kMember); }
QWidget *memberInCall(const GalleryContext &) { return pageWindow(kMember, false, true); }
QWidget *deletedPage(const GalleryContext &) { return pageWindow(kOwner, true); }

// findChild() gives null when there is no such page, and the callers use the result directly. Use
// it only with windows built by pageWindow().
RoomPage *pageIn(QWidget *window) { return window->findChild<RoomPage *>(); }

// Presses the accept button of the topmost overlay. If there is no overlay or no such button,
// nothing is pressed and the events are still run.
void accept(QWidget *window)
{
    // Lets a dialog that was just requested finish opening before it is looked up.
    QApplication::processEvents();
    if (auto *overlay = ModalOverlay::topmost(window))
        if (auto *button = overlay->findChild<QAbstractButton *>(QStringLiteral("confirm-accept")))
            button->click();
    // The click may queue work that queues more in turn. Several rounds let these steps follow one
    // another until the operation reaches its hold.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Stops at the question, since nothing presses accept. leaving() starts with the same call and
// goes on.
void confirmLeave(QWidget *window) { pageIn(window)->leave(); }
void confirmDelete(QWidget *window) { pageIn(window)->deleteRoom(); }
// Once accepted, the operation waits in GalleryRooms::leaveRoom(), so the page keeps its busy
// look.
void leaving(QWidget *window)
{
    pageIn(window)->leave();
    accept(window);
}
void deleting(QWidget *window)
{
    pageIn(window)->deleteRoom();
    accept(window);
}
void inviteSheet(QWidget *window) { pageIn(window)->openInvite(); }

// Every frame at the member-row, settings and editor sizes, plain and highlighted, with and without
// a picture.
QWidget *avatars(const GalleryContext &)
{
    auto *window = new QWidget;
    window->setAutoFillBackground(true);
    // Changes a copy of the palette, so the other colour roles stay as they were.
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, theme::color(theme::kBackground));
    window->setPalette(pal);
    auto *grid = new QGridLayout(window);
    grid->setContentsMargins(32, 32, 32, 32);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);
    const QStringList frames{QStringLiteral("none"), QStringLiteral("orbit"), QStringLiteral("aurora"),
                             QStringLiteral("ember"), QStringLiteral("crown"), QStringLiteral("sparkle")};
    // Encoded once and shared by the six frames.
    const QByteArray picture = samplePicture();
    int column = 0;
    for (const QString &frame : frames) {
        auto *caption = new QLabel(frame);
        theme::styleLabel(caption, theme::kCaption, theme::kMutedText);
        grid->addWidget(caption, 0, column, Qt::AlignHCenter);
        // The column number doubles as the user number, which gives each frame its own id, from
        // user-0 to user-5.
        const QString userId = QStringLiteral("user-%1").arg(column);
        const domain::UserProfile plain{userId, QStringLiteral("Room member"), frame, {}};
        // A copy, so that the plain profile still has no picture for the first three avatars.
        domain::UserProfile pictured = plain;
        pictured.photo = picture;
        // Row 0 holds the caption. Below it come 46 plain, 46 highlighted, 58 plain and 100 with
        // the picture.
        grid->addWidget(new ProfileAvatar(plain, 46), 1, column, Qt::AlignHCenter);
        grid->addWidget(new ProfileAvatar(plain, 46, true), 2, column, Qt::AlignHCenter);
        grid->addWidget(new ProfileAvatar(plain, 58), 3, column, Qt::AlignHCenter);
        grid->addWidget(new ProfileAvatar(pictured, 100), 4, column, Qt::AlignHCenter);
        ++column;
    }
    return window;
}

// Pairs a builder with an optional step after showing. The steps for leaving go with the member's
// page and those for deleting and inviting with the owner's.
const GalleryRegistrar kRoomPage{{
    {QStringLiteral("room/owner"), kTall, ownerPage},
    {QStringLiteral("room/member"), kTall, memberPage},
    {QStringLiteral("room/member-in-call"), kTall, memberInCall},
    {QStringLiteral("room/deleted"), kTall, deletedPage},
    {QStringLiteral("room/confirm-leave"), kTall, memberPage, confirmLeave},
    {QStringLiteral("room/confirm-delete"), kTall, ownerPage, confirmDelete},
    {QStringLiteral("room/leaving"), kTall, memberPage, leaving},
    {QStringLiteral("room/deleting"), kTall, ownerPage, deleting},
    {QStringLiteral("room/invite-sheet"), kTall, ownerPage, inviteSheet},
    {QStringLiteral("profile/avatars"), {900, 560}, avatars},
}};

} // namespace

} // namespace tolvane::gallery
