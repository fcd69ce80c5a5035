#pragma once

// The room library: the signed-in home page. A header with the title and the friends / settings
// buttons, the create and join cards, and the user's saved rooms from the rooms repository's live
// list (loading, error with "Try again", empty, or the list with search, filter chips, count line
// and a no-match block). Tapping a room pushes its page onto the surrounding page stack.

#include "core/core_stream.h"
#include "domain/domain_gateways.h"
#include "ui/kit/page.h"
#include "ui/kit/pending_result.h"
#include "ui/rooms/rooms_filter.h"

#include <QList>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QAction;
class QButtonGroup;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tolvane::ui {

class Busy;
class FilterChip;
class Notice;
class RoomListTile;

// The pages the library opens. A missing factory leaves its control out (the Friends and Settings
// buttons) or makes opening a room do nothing.
struct RoomLibraryPages {
    std::function<QWidget *(const domain::SavedRoom &)> room;
    std::function<QWidget *()> friends;
    std::function<QWidget *(domain::AuthGateway *)> settings;
    // The line under a room's tile saying who is in its call; none leaves tiles without one.
    std::function<QWidget *(const QString &roomId)> presence;
};

class RoomLibrary : public Page {
    Q_OBJECT
public:
    enum class State { Loading, Error, Empty, List };

    // Starts listening to `rooms->watchRooms(account.uid)` at once. `auth` and `rooms` must outlive
    // the page; `auth` may be null (it is only handed to the settings page).
    RoomLibrary(domain::Account account, domain::AuthGateway *auth, domain::RoomsGateway *rooms,
                RoomLibraryPages pages = {}, QWidget *parent = nullptr);
    ~RoomLibrary() override;

    // Show or hide the header buttons as their pages become available (null hides the button).
    void setFriendsPage(std::function<QWidget *()> factory);
    void setSettingsPage(std::function<QWidget *(domain::AuthGateway *)> factory);
    void setRoomPage(std::function<QWidget *(const domain::SavedRoom &)> factory);

    // Hook for the active-call card: it is shown fixed at the bottom of the page (ownership taken;
    // null removes it) and is meant to be given openRoom() to bring the user back to the call's
    // room. Nothing is placed here until a voice controller exists.
    void setActiveCallCard(QWidget *card);

    // Pushes the room's page onto the surrounding page stack; resolves when that page has closed
    // (at once, with false, when there is no page factory or no stack).
    PendingResult<bool> openRoom(const domain::SavedRoom &room);
    // Opens the create (true) or join (false) dialog; a saved room is opened if this page still
    // exists when the dialog returns it.
    void roomAction(bool create);
    // Replaces the live list with a fresh subscription ("Try again").
    void retry();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] RoomFilter filter() const { return m_filter; }
    void setFilter(RoomFilter filter);
    [[nodiscard]] QString searchText() const;
    // The rooms currently shown, in order.
    [[nodiscard]] QList<domain::SavedRoom> shownRooms() const { return m_shown; }
    [[nodiscard]] const domain::Account &account() const { return m_account; }
    // The list tile of a room, or null when it is not in the latest list.
    [[nodiscard]] RoomListTile *tileFor(const QString &roomId) const;

signals:
    void stateChanged(RoomLibrary::State state);
    void shownRoomsChanged();

private:
    QWidget *buildHeader();
    QWidget *buildActions();
    QWidget *buildError();
    QWidget *buildEmpty();
    QWidget *buildList();
    void subscribe();
    void onRooms(const QList<domain::SavedRoom> &rooms);
    void onError(const std::exception_ptr &error);
    void setState(State state);
    void rebuildTiles();
    void applyFilter();
    void updateClearAction();

    domain::Account m_account;
    domain::AuthGateway *m_auth;
    domain::RoomsGateway *m_rooms;
    RoomLibraryPages m_pages;

    core::Subscription m_subscription;
    quint64 m_generation = 0;
    State m_state = State::Loading;
    QList<domain::SavedRoom> m_all;
    QList<domain::SavedRoom> m_shown;
    RoomFilter m_filter = RoomFilter::All;

    QToolButton *m_friends = nullptr;
    QToolButton *m_settings = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_errorBox = nullptr;
    Notice *m_errorNotice = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_list = nullptr;
    QLineEdit *m_search = nullptr;
    QAction *m_clear = nullptr;
    QButtonGroup *m_chips = nullptr;
    QLabel *m_count = nullptr;
    QWidget *m_noMatch = nullptr;
    QWidget *m_tileBox = nullptr;
    QVBoxLayout *m_tiles = nullptr;
    QList<RoomListTile *> m_tileWidgets;
};

} // namespace tolvane::ui
