#pragma once

// The friends page: claim one's own username, look a person up by exact username and ask them,
// answer incoming requests, cancel sent ones, remove friends, and, when opened from a room the
// user owns, add friends to that room. Every operation is one `friends` call of the activities
// client; the page keeps the last list it received and asks again every 15 seconds while the
// application is in front.
//
// Loads and actions never overlap: a load is skipped while an action runs, a second action is
// refused, and an action started during a load makes that load's answer stale (generation), so
// a fresh load follows once both are done. Every action is followed by a fresh list.

#include "core/core_clock.h"
#include "domain/domain_records.h"
#include "ui/friends/friends_lists.h"
#include "ui/kit/page.h"

#include <QPointer>
#include <QSet>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tolvane::activities {
class RoomActivities;
}

namespace tolvane::ui {

class ProfileBuilder;

inline const QString kFriendsLoadFailed = QStringLiteral("Could not load friends.");
inline const QString kFriendsActionFailed = QStringLiteral("Could not finish. Please retry.");
inline const QString kNobodyHasUsername = QStringLiteral("No one has that username yet.");
inline const QString kFriendRequestSent = QStringLiteral("Friend request sent.");
inline const QString kFriendsListCutLine = QStringLiteral("Showing the first 200 entries in each list.");
inline const QString kNoFriendsYet = QStringLiteral("Your accepted friends will appear here.");
inline constexpr std::chrono::milliseconds kFriendsRefreshInterval{15'000};
inline constexpr int kFriendsContentWidth = 580;

class FriendsPage : public Page {
    Q_OBJECT
public:
    // `room`: the room friends can be added to (the page opened from a room), or none. The clock
    // drives the 15-second refresh; `activities` and `clock` must outlive the page.
    explicit FriendsPage(activities::RoomActivities *activities, std::optional<domain::SavedRoom> room = std::nullopt,
                         core::Clock &clock = core::Clock::system(), QWidget *parent = nullptr);
    ~FriendsPage() override;

    // Asks for the lists; does nothing while a load or an action runs.
    QCoro::Task<> load();
    // Sends one friends action with `fields`, then loads; refused while another action runs.
    QCoro::Task<> action(QString action, nlohmann::ordered_json fields = nlohmann::ordered_json::object());
    // Asks whether to remove the friend, and removes them on a yes.
    void askRemove(const QString &userId, const QString &name);

    // Hidden or suspended pauses the refresh; coming back loads at once.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    [[nodiscard]] const std::optional<domain::SavedRoom> &room() const { return m_room; }
    [[nodiscard]] const std::optional<FriendsLists> &lists() const { return m_lists; }
    [[nodiscard]] const std::optional<FoundUser> &found() const { return m_found; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool foreground() const { return m_foreground; }
    [[nodiscard]] quint64 generation() const { return m_generation; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] const std::optional<QString> &notice() const { return m_notice; }
    [[nodiscard]] const QSet<QString> &added() const { return m_added; }
    [[nodiscard]] QLineEdit *usernameField() const { return m_usernameField; }
    [[nodiscard]] QLineEdit *searchField() const { return m_searchField; }

private:
    QWidget *buildTopBar();
    QWidget *buildClaim();
    QWidget *buildOwn();
    void armRefresh();
    void refresh();
    void rebuildPeople();
    QWidget *personRow(const QString &userId, const QString &rowName, QList<QPushButton *> buttons);
    QWidget *foundRow(const FoundUser &found);
    QPushButton *actionButton(const QString &label, const QString &name, const QString &action,
                              const QString &userId, bool filled, bool doneAlready = false);
    QLabel *sectionHeading(const QString &text, const QString &name);
    void clearPeople();
    [[nodiscard]] QString self() const;

    QPointer<activities::RoomActivities> m_activities;
    std::optional<domain::SavedRoom> m_room;
    core::Clock &m_clock;
    // A timer handle is replaced from inside its own callback; the fired one is kept until the next.
    std::unique_ptr<core::TimerHandle> m_timer;
    std::unique_ptr<core::TimerHandle> m_timerFired;

    std::optional<FriendsLists> m_lists;
    std::optional<FoundUser> m_found;
    bool m_busy = false;
    bool m_loading = false;
    bool m_foreground = true;
    quint64 m_generation = 0;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;
    QSet<QString> m_added;

    // What the people sections were last built from; rows are rebuilt only when it changes.
    struct Built {
        std::optional<FriendsLists> lists;
        std::optional<FoundUser> found;
        QSet<QString> added;
        QString self;
        bool operator==(const Built &) const = default;
    };
    std::optional<Built> m_built;

    QToolButton *m_refresh = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_noticeLabel = nullptr;
    QWidget *m_claim = nullptr;
    QLineEdit *m_usernameField = nullptr;
    QPushButton *m_claimButton = nullptr;
    QWidget *m_own = nullptr;
    QLabel *m_ownUsername = nullptr;
    QLineEdit *m_searchField = nullptr;
    QPushButton *m_findButton = nullptr;
    QWidget *m_people = nullptr;  // the found row and the lists, rebuilt as a whole
    QVBoxLayout *m_peopleColumn = nullptr;
    QList<QPushButton *> m_rowButtons;  // every row button that sends an action
    QLabel *m_more = nullptr;
};

} // namespace tolvane::ui
