// Gallery states of the room library and the create/join room dialog.

#include "gallery_hold.h"
#include "gallery_registry.h"

#include "core/core_stream.h"
#include "domain/domain_failure.h"
#include "domain/domain_gateways.h"
#include "ui/kit/page_stack.h"
#include "ui/rooms/rooms_dialog.h"
#include "ui/rooms/rooms_library.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

namespace tolvane::gallery {

namespace {

using namespace tolvane::ui;

constexpr QSize kDesktop{1280, 720};
constexpr QSize kTall{1280, 900};
// The account's id and also the owner of two of the sample rooms, which is what separates created
// rooms from joined ones.
const QString kMe = QStringLiteral("gallery-me");

// A repository whose list is fixed when the window is built; saves fail, succeed or never end.
class GalleryRooms final : public QObject, public domain::RoomsGateway {
public:
    // Chooses what watchRooms() delivers: nothing at all, a failure or the fixed list.
    enum class List { Loading, Error, Rooms };
    // Chooses how creating and joining end: held until the gallery releases its holds, or refused
    // as not found.
    enum class Save { Never, NotFound };

    // The rooms matter only for List::Rooms. Without a save argument, a submitted dialog stays
    // busy.
    GalleryRooms(QObject *parent, List list, QList<domain::SavedRoom> rooms = {}, Save save = Save::Never)
        : QObject(parent), m_list(list), m_rooms(std::move(rooms)), m_save(save)
    {
    }

    core::Stream<QList<domain::SavedRoom>> watchRooms(QString) override
    {
        switch (m_list) {
        case List::Loading:
            // A stream that never adds a value or fails, so the library goes on waiting for its
            // first list.
            return core::Stream<QList<domain::SavedRoom>>(
                [](core::Sink<QList<domain::SavedRoom>>) { return std::function<void()>{}; });
        case List::Error:
            // The failure travels through the stream, so the call itself returns normally and the
            // library meets the error where it listens for rooms.
            return core::Stream<QList<domain::SavedRoom>>::failure(
                std::make_exception_ptr(domain::AppFailure(QStringLiteral("You no longer have access to this data."))));
        case List::Rooms:
            break;
        }
        // Copied to a local so that the function below holds its own list and does not depend on
        // this gateway.
        auto rooms = m_rooms;
        return core::Stream<QList<domain::SavedRoom>>([rooms](core::Sink<QList<domain::SavedRoom>> sink) {
            sink.add(rooms);
            return std::function<void()>{};
        });
    }
    // The typed text is ignored: creating and joining share save(), and only the chosen outcome
    // counts.
    QCoro::Task<domain::SavedRoom> createRoom(QString) override { return save(); }
    QCoro::Task<domain::SavedRoom> joinRoom(QString) override { return save(); }
    QCoro::Task<> leaveRoom(domain::SavedRoom) override { co_return; }
    QCoro::Task<> deleteRoom(domain::SavedRoom) override { co_return; }
    core::Stream<QList<domain::RoomMember>> watchMembers(QString) override { return {}; }

private:
    QCoro::Task<domain::SavedRoom> save()
    {
        // Thrown inside the coroutine, so the dialog gets it when it awaits the task.
        if (m_save == Save::NotFound)
            throw domain::AppFailure(QStringLiteral("That invite was not found."));
        // Never ends: the dialog stays busy for the picture.
        const GalleryHold hold;
        co_await hold;
        co_return domain::SavedRoom{};
    }

    List m_list;
    QList<domain::SavedRoom> m_rooms;
    Save m_save;
};

// The id is read as Latin-1 and the name as UTF-8. The name needs that, because one sample starts
// with the two bytes C3 A9, which form a single accented letter.
domain::SavedRoom room(const char *id, const char *name, const QString &owner)
{
    return domain::SavedRoom{QString::fromLatin1(id), QString::fromUtf8(name), owner, QStringLiteral("ABCDEFGHJKMNPQRS"),
                             QDateTime::currentDateTimeUtc(), false};
}

// Two of the five rooms belong to kMe. filtered() and noMatch() depend on these names and owners,
// so a change here can alter what they show.
QList<domain::SavedRoom> sampleRooms()
{
    return {
        room("Lm4QpT8vXa2RcN7eKd3B", "Raid Night", QStringLiteral("friend-1")),
        room("Gh7YtU2kLp9QwE4rTz6M", "The usual crew", kMe),
        room("Zx5CvB8nMa1SdF3gHj7K", "Study hall", QStringLiteral("friend-2")),
        room("Qw3ErT6yUi9OpA2sDf5G", "Sunday chess club", kMe),
        room("Po8IuY5tRe2WqA7sDf4G", "\xC3\xA9lan vital", QStringLiteral("friend-3")),
    };
}

// Builds the library on a page stack over a gateway with fixed behaviour. The gateway is a child
// of the window, so it lasts as long as the library that uses it.
QWidget *libraryWindow(const GalleryContext &, GalleryRooms::List list, QList<domain::SavedRoom> rooms = {},
                       GalleryRooms::Save save = GalleryRooms::Save::Never)
{
    auto *window = new QWidget;
    auto *gateway = new GalleryRooms(window, list, std::move(rooms), save);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *stack = new PageStack(window);
    layout->addWidget(stack);
    RoomLibraryPages pages;
    pages.settings = [](domain::AuthGateway *) { return new QWidget; };
    stack->push(new RoomLibrary(domain::Account{kMe, QStringLiteral("ana@example.test"), QStringLiteral("Ana"), true},
                                nullptr, gateway, std::move(pages)));
    return window;
}

QWidget *loading(const GalleryContext &c) { return libraryWindow(c, GalleryRooms::List::Loading); }
QWidget *failed(const GalleryContext &c) { return libraryWindow(c, GalleryRooms::List::Error); }
// The default list is empty but is still delivered, unlike in loading(), where no list ever
// arrives.
QWidget *empty(const GalleryContext &c) { return libraryWindow(c, GalleryRooms::List::Rooms); }
QWidget *list(const GalleryContext &c) { return libraryWindow(c, GalleryRooms::List::Rooms, sampleRooms()); }
QWidget *joinFails(const GalleryContext &c)
{
    return libraryWindow(c, GalleryRooms::List::Rooms, sampleRooms(), GalleryRooms::Save::NotFound);
}

// The text scale is shared by the whole program, so it is raised only while this window is built
// and then put back. Otherwise the states rendered later would be built with large text too.
QWidget *largeText(const GalleryContext &c)
{
    const qreal before = theme::textScale();
    theme::setTextScale(1.5);
    QWidget *window = list(c);
    theme::setTextScale(before);
    return window;
}

RoomLibrary *libraryIn(QWidget *window)
{
    return window->findChild<RoomLibrary *>();
}

// Setting the text emits textChanged but not textEdited, so a search reacts to this only through
// the former.
void typeSearch(QWidget *window, const QString &text)
{
    window->findChild<QLineEdit *>(QStringLiteral("room-search"))->setText(text);
}

// Leaves one room: "The usual crew" contains the text and belongs to kMe.
void filtered(QWidget *window)
{
    libraryIn(window)->setFilter(RoomFilter::Created);
    typeSearch(window, QStringLiteral("crew"));
}

// Text and filter exclude each other: "Sunday chess club" is the only name with "chess", and it
// belongs to kMe, so it is not a joined room.
void noMatch(QWidget *window)
{
    libraryIn(window)->setFilter(RoomFilter::Joined);
    typeSearch(window, QStringLiteral("chess"));
}

// Opens the create dialog for true and the join dialog for false. The dialog is looked up straight
// after roomAction(), so it must already exist under the window by then.
RoomDialog *openAndType(QWidget *window, bool create, const QString &text)
{
    libraryIn(window)->roomAction(create);
    auto *dialog = window->findChild<RoomDialog *>();
    dialog->field()->setText(text);
    return dialog;
}

void createDialog(QWidget *window) { openAndType(window, true, QStringLiteral("Friday crew")); }
// Three spaces make a text that is not empty but holds no name, which is the case the dialog has
// to reject.
void createInvalid(QWidget *window) { openAndType(window, true, QStringLiteral("   "))->submit(); }
// Submits a usable name. With the default Save::Never the task is held, so the dialog is captured
// while busy.
void createBusy(QWidget *window) { openAndType(window, true, QStringLiteral("Friday crew"))->submit(); }
void joinDialog(QWidget *window) { openAndType(window, false, QStringLiteral("abcd-efgh-jkmn")); }
// Needs a window from joinFails(). With the plain list the join would be held and no error would
// appear.
void joinFailed(QWidget *window)
{
    openAndType(window, false, QStringLiteral("ABCD-EFGH-JKMN-PQRS"))->submit();
    // Gives queued work a chance to bring the failure to the dialog before the picture is taken.
    QCoreApplication::processEvents();
}

// The builder decides how the gateway behaves and the second function drives the window, so the
// two must fit together: the join-failed state is the one that uses joinFails.
const GalleryRegistrar kRooms{{
    {QStringLiteral("rooms/library-loading"), kDesktop, loading},
    {QStringLiteral("rooms/library-error"), kDesktop, failed},
    {QStringLiteral("rooms/library-empty"), kDesktop, empty},
    {QStringLiteral("rooms/library-list"), kTall, list},
    {QStringLiteral("rooms/library-filtered"), kDesktop, list, filtered},
    {QStringLiteral("rooms/library-no-match"), kDesktop, list, noMatch},
    {QStringLiteral("rooms/library-large-text"), kTall, largeText},
    {QStringLiteral("rooms/dialog-create"), kDesktop, list, createDialog},
    {QStringLiteral("rooms/dialog-create-invalid"), kDesktop, list, createInvalid},
    {QStringLiteral("rooms/dialog-create-busy"), kDesktop, list, createBusy},
    {QStringLiteral("rooms/dialog-join"), kDesktop, list, joinDialog},
    {QStringLiteral("rooms/dialog-join-failed"), kDesktop, joinFails, joinFailed},
}};

} // namespace

} // namespace tolvane::gallery
