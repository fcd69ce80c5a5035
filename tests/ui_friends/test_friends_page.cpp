// The friends page on the local stack: real accounts, the real backend and document database, the
// page driven through its own controls. Two people become friends through the page, the owner
// adds the friend to a room from the room page, and the friend's library shows the room live;
// declining, cancelling and removing; the backend's refusals shown as its sentences. A scripted
// transport stands in for the backend only where it cannot be made to answer as needed (a held
// answer, a dropped connection, a malformed or cut list), on a clock the test moves.

#include "friends_people.h"
#include "presence_world.h"
#include "scripted_transport.h"
#include "test_wait.h"

#include "core/core_errors.h"
#include "core/core_task.h"
#include "domain/domain_failure.h"
#include "ui/friends/friends_page.h"
#include "ui/kit/dialog_card.h"
#include "ui/kit/page_stack.h"
#include "ui/profile/profile_builder.h"
#include "ui/room/room_page.h"
#include "ui/rooms/rooms_library.h"
#include "ui/shell/shell_account_navigation.h"
#include "ui/shell/shell_app.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QToolButton>

using namespace tolvane;
using activities::RoomActivities;
using test::FriendsPerson;
using test::PresenceScreen;
using test::wait;
using ui::FriendsPage;
using Json = nlohmann::ordered_json;

namespace {

// An upper bound, not a pause: the QTRY checks that use it poll and return as soon as the
// condition holds. It covers steps answered by the real backend. Checks on the scripted backend
// mostly leave it out and use Qt Test's own shorter default.
constexpr int kWaitMs = 30'000;

// The accounts live on a shared stack and a username can be held by one person, so each run needs
// fresh names. The upper bound is exclusive and both bounds have six hex digits, so the suffix has
// six too: "alice" gives "alice_" plus six digits, 12 characters, within the 3 to 20 the backend
// allows.
QString uniqueUsername(const QString &stem)
{
    return stem + QStringLiteral("_") + QString::number(QRandomGenerator::global()->bounded(0x100000, 0xFFFFFF), 16);
}

// Extra fields for the "claim" action, in the form the client's friends() call takes beside the
// action name.
Json withUsername(const QString &name)
{
    Json fields = Json::object();
    fields["username"] = name.toStdString();
    return fields;
}

// Fields for the actions aimed at one person: request, accept, cancel and remove name the other
// side by account id, not by username.
Json withUser(const QString &id)
{
    Json fields = Json::object();
    fields["userId"] = id.toStdString();
    return fields;
}

// The shown widget called `name` under `root` (rebuilt rows leave the tree at once).
template <typename T = QWidget>
T *shown(const QWidget *root, const QString &name)
{
    // isVisibleTo asks whether the widget would show if the window did, so a section hidden by the
    // page is passed over even while the window itself is not on screen yet. The root is
    // dereferenced and must not be null.
    for (T *widget : root->findChildren<T *>(name))
        if (widget->isVisibleTo(root->window()))
            return widget;
    // Null stands for both "not there" and "there but hidden"; the tests treat the two alike when
    // they check that a section is absent.
    return nullptr;
}

// Several rows share one object name, so the person is told apart by the row's "userId" property.
// Rows are rebuilt after a reload, so fetch the row again after each action instead of keeping the
// pointer.
QWidget *rowOf(const QWidget *page, const QString &rowName, const QString &userId)
{
    for (QWidget *row : page->findChildren<QWidget *>(rowName))
        if (row->property("userId").toString() == userId && row->isVisibleTo(page->window()))
            return row;
    return nullptr;
}

// Accepts a null row, so it can be nested around rowOf: a missing row becomes a missing button,
// which click() then reports as a failed check instead of a crash.
QPushButton *buttonIn(const QWidget *row, const QString &name)
{
    return row ? row->findChild<QPushButton *>(name) : nullptr;
}

// A missing or hidden label reads as an empty string. That lets a QTRY_COMPARE poll for a text
// before its label exists, and lets a test expect "" for a heading that must not be shown.
QString labelText(const QWidget *root, const QString &name)
{
    auto *label = shown<QLabel>(root, name);
    return label ? label->text() : QString();
}

// The action is a field of the JSON body, not part of the address. A body without one gives an
// empty string, while a body that is not JSON makes the parser throw.
QString actionOf(const core::HttpRequest &request)
{
    const Json body = Json::parse(request.body.toStdString());
    return QString::fromStdString(body.value("action", std::string()));
}

// Counts over the scripted transport's record of sent requests, which scriptedPage() empties, so a
// count starts from zero with each new scripted page.
int countAction(const QList<core::HttpRequest> &sent, const QString &action)
{
    int count = 0;
    for (const auto &request : sent)
        if (actionOf(request) == action)
            ++count;
    return count;
}

// A signed-in person's whole application, as start-up builds it over their services.
struct PersonApp {
    // The services handed to the application are raw pointers into the FriendsPerson, so that
    // person must outlive this object. The people are members of the test class and the
    // applications are locals of a test, which keeps that order.
    std::unique_ptr<ui::VoiceRoomsApp> app;

    explicit PersonApp(FriendsPerson &someone, bool withActivities = true)
    {
        ui::AppServices services;
        services.auth = someone.person.auth.get();
        services.rooms = someone.person.rooms.get();
        services.voice = someone.voice.get();
        services.profiles = someone.person.profiles.get();
        // A null activities client is how a test builds the application without the friends
        // feature.
        services.activities = withActivities ? someone.activities.get() : nullptr;
        app = std::make_unique<ui::VoiceRoomsApp>(services);
        app->resize(720, 1000);
        app->show();
    }

    // Null as long as the application has not built its account navigation, so callers wait for
    // the library or check the result before using it.
    [[nodiscard]] ui::PageStack *pages() const
    {
        auto *area = app->findChild<ui::AccountNavigation *>();
        return area ? area->pages() : nullptr;
    }
    [[nodiscard]] ui::RoomLibrary *library() const { return app->findChild<ui::RoomLibrary *>(); }
    template <typename T>
    [[nodiscard]] T *top() const
    {
        // The cast gives null when the top page is of another type, so checking the result also
        // proves that the expected page was opened.
        return pages() ? qobject_cast<T *>(pages()->top()) : nullptr;
    }
};

} // namespace

// Qt Test runs the slots in the order they are declared, and the people are shared between them:
// after the first test Alice has a username and is Bob's friend. Later tests must therefore cope
// both with that state and with running alone. The scripted tests need the local stack as well,
// because their client is made from Alice's account.
class TestFriendsPage : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    std::optional<test::StackPeople> m_people;
    std::unique_ptr<FriendsPerson> m_alice;
    std::unique_ptr<FriendsPerson> m_bob;
    std::unique_ptr<FriendsPerson> m_carol;
    QString m_aliceName;
    QString m_bobName;
    QString m_carolName;

    // Alice's client over a scripted backend, on a clock that moves only when told.
    core::ManualClock m_clock;
    // Declared after the clock and before the client that uses both, so that members are destroyed
    // in the reverse order, client first.
    std::unique_ptr<test::ScriptedTransport> m_script;
    std::unique_ptr<RoomActivities> m_scripted;
    // What the scripted backend answers per action; a missing one is held until the test answers.
    QHash<QString, core::HttpResponse> m_answers;
    // Actions whose request fails as a lost connection. This set is looked at before the answers,
    // so an action in both is dropped.
    QSet<QString> m_dropped;

    // Sends a command to the document store's control address with the service token. The
    // operation is appended to the address's path, so it starts with a slash. It waits for the
    // answer, which means the setting is in force when the test goes on, and anything but status
    // 200 throws, so a test cannot run on without the condition it asked for.
    void control(const QString &operation, const QJsonObject &body)
    {
        core::HttpRequest request;
        request.method = "POST";
        request.url = m_env->firestoreControlUrl;
        request.url.setPath(request.url.path() + operation);
        request.headers = {{"Content-Type", "application/json"},
                           {"Authorization", "Bearer " + m_env->serviceToken.toUtf8()}};
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        const auto response = wait(core::NetworkHttpTransport::shared().send(request));
        if (response.status != 200)
            throw std::runtime_error("control " + operation.toStdString() + " failed");
    }

    // A page in a window of its own with the scopes around it.
    struct Shown {
        // Holds the window and the page stack; the page pointer below is usable only while this
        // screen is alive, so tests keep the whole struct in a local.
        std::unique_ptr<PresenceScreen> screen;
        FriendsPage *page = nullptr;
    };
    // With a room, the page is the "add friends to this room" form; without one, it is the plain
    // friends page. The client and the clock are passed on by reference and must outlive the
    // returned screen.
    Shown showPage(domain::ProfilesGateway *profiles, RoomActivities &client, std::optional<domain::SavedRoom> room = {},
                   core::Clock &clock = core::Clock::system())
    {
        Shown shown;
        shown.screen = std::make_unique<PresenceScreen>(&client, profiles);
        shown.page = new FriendsPage(&client, std::move(room), clock);
        // The page gets its place in the window only here; the screen and its scopes are built
        // first so that they are around the page when it is pushed.
        shown.screen->stack->push(shown.page);
        return shown;
    }

    // The page asks for its first list as soon as it is shown, so a test that wants that list
    // answered must fill m_answers before calling this. Without an answer the request stays held.
    Shown scriptedPage(std::optional<domain::SavedRoom> room = {})
    {
        // The transport is shared by all scripted tests, so the record is emptied before the new
        // page can send anything.
        m_script->sent.clear();
        // People show as placeholders: these states are about the lists, not the profiles.
        return showPage(nullptr, *m_scripted, std::move(room), m_clock);
    }

    // Clicks `button` once it can be clicked (a row that was just rebuilt shows on the next turn).
    static bool click(QPushButton *button)
    {
        // While the wait turns the event loop, a reload may rebuild the row and delete the button.
        // The guarded pointer then becomes null and the wait ends in false instead of touching a
        // deleted widget. A null button takes the same way, after the full five seconds.
        QPointer<QPushButton> guard(button);
        if (!QTest::qWaitFor([&] { return guard && guard->isEnabled() && guard->isVisible(); }, 5'000))
            return false;
        // A real mouse event, so the press goes through the same path as a user's and a disabled
        // button would not react.
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // Key clicks add to what is in the field, so it is cleared first; a second search would
    // otherwise be appended to the first.
    static void type(QLineEdit *field, const QString &text)
    {
        field->clear();
        QTest::keyClicks(field, text);
    }

    // Types `name` in the search field, presses "Find person" and waits for the answer.
    static void find(FriendsPage *page, const QString &name)
    {
        // An action ends with a fresh list, so waiting for both "not busy" and "not loading" means
        // the result and the lists around it are settled. By default a failed check here leaves
        // only this helper; the test is marked as failed, but the caller runs on.
        type(page->searchField(), name);
        QVERIFY(click(shown<QPushButton>(page, QStringLiteral("friends-find"))));
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy() && !page->loading(), kWaitMs);
    }

    // Claims `name` with "Save username", or with Enter in the field.
    static void claim(FriendsPage *page, const QString &name, bool byEnter = false)
    {
        // The claim section appears only after the first list has come back without a username, so
        // this also waits out the initial load.
        QTRY_VERIFY_WITH_TIMEOUT(shown(page, QStringLiteral("friends-claim-section")), kWaitMs);
        type(page->usernameField(), name);
        if (byEnter)
            QTest::keyClick(page->usernameField(), Qt::Key_Return);
        else
            QVERIFY(click(shown<QPushButton>(page, QStringLiteral("friends-claim"))));
        // The proof of success is the name shown by the page with its "@", not the end of the
        // request; a refused claim would leave the label missing and time out here.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(page, QStringLiteral("friends-own-username")), QStringLiteral("@") + name,
                                  kWaitMs);
    }

    // Presses the page's refresh and waits until the list is in.
    static void refreshed(FriendsPage *page)
    {
        // The first wait is needed because a running action holds a refresh back: a press made too
        // early would not bring a new list. The second wait covers the load that the press starts.
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy() && !page->loading(), kWaitMs);
        page->topBar()->findChild<QToolButton *>(QStringLiteral("friends-refresh"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy() && !page->loading(), kWaitMs);
    }

private slots:
    void initTestCase()
    {
        // Without the stack the result is empty, and a skip in this function skips all the tests
        // of the class. The cleanup at the end then meets empty pointers, which reset() accepts.
        m_env = test::useStack();
        if (!m_env)
            QSKIP("needs the local service stack (TOLVANE_STACK_ENV)");
        m_people.emplace(*m_env);
        m_alice = test::makeFriendsPerson(*m_people, *m_env, QStringLiteral("Alice"));
        m_bob = test::makeFriendsPerson(*m_people, *m_env, QStringLiteral("Bob"));
        m_carol = test::makeFriendsPerson(*m_people, *m_env, QStringLiteral("Carol"));
        // Alice's and Bob's names are only chosen here; they are claimed through the page in the
        // first test, or by a client in tests that need Alice to have one.
        m_aliceName = uniqueUsername(QStringLiteral("alice"));
        m_bobName = uniqueUsername(QStringLiteral("bob"));
        m_carolName = uniqueUsername(QStringLiteral("carol"));
        // Carol claims directly, since no test drives her claim through the page but one searches
        // for her by this name. Her profile is created next, because a row and the removal
        // question are expected to call her "Carol".
        wait(m_carol->activities->friends(QStringLiteral("claim"), withUsername(m_carolName)));
        wait(m_carol->person.profiles->ensureProfile(m_carol->person.account));

        // Called for each request of the scripted client, and it reads the two containers at that
        // moment, so a test can change an answer between two requests. There are three outcomes: a
        // dropped action throws, a known action is answered at once, and for any other the empty
        // result makes the transport hold the request until the test releases or fails it.
        m_script = std::make_unique<test::ScriptedTransport>([this](const core::HttpRequest &request) {
            const QString action = actionOf(request);
            if (m_dropped.contains(action))
                throw core::TransportError(QStringLiteral("connection dropped"));
            const auto it = m_answers.constFind(action);
            return it == m_answers.constEnd() ? std::nullopt : std::optional<core::HttpResponse>(*it);
        });
        // One client serves all the scripted tests. It has Alice's account but sends through the
        // script and takes its time from the manual clock.
        m_scripted = m_alice->client(*m_env, *m_script, m_clock);
    }

    void init()
    {
        // Runs before each data row too. With both containers empty, each action starts out as
        // held, so a test must name the answers it wants.
        m_answers.clear();
        m_dropped.clear();
    }

    // Runs after the test function has returned, when the pages it showed, being locals, are
    // already destroyed.
    void cleanup()
    {
        // Nothing a test held may resume into the next one.
        while (m_script && m_script->heldCount() > 0)
            m_script->fail(std::make_exception_ptr(core::TransportError(QStringLiteral("test over"))));
    }

    void cleanupTestCase()
    {
        // The scripted client goes first, before the account it was made from; the people follow
        // while the environment and the transport still exist.
        m_scripted.reset();
        m_carol.reset();
        m_bob.reset();
        m_alice.reset();
    }

    // Alice and Bob each open the page from their room library, claim a username, Alice finds Bob
    // and asks him, Bob accepts; then Alice opens her room, adds Bob from the room's page, and the
    // room appears in Bob's library while it is on screen.
    void twoPeopleBecomeFriendsAndShareARoom()
    {
        // Both applications run in one process on one event loop, so waiting on Alice's window
        // also lets Bob's receive its updates.
        PersonApp alice(*m_alice);
        PersonApp bob(*m_bob);
        QTRY_VERIFY_WITH_TIMEOUT(alice.library() && bob.library(), kWaitMs);

        QToolButton *friendsButton = alice.library()->findChild<QToolButton *>(QStringLiteral("library-friends"));
        QTRY_VERIFY(friendsButton && friendsButton->isVisible());
        friendsButton->click();
        // The page is on the stack as soon as the click returns, so no wait is used. That also
        // makes the checks below reliable: the event loop has not run since the click, so the
        // first list cannot have arrived yet.
        auto *page = alice.top<FriendsPage>();
        QVERIFY(page);
        QCOMPARE(page->topBar()->findChild<QLabel *>(QStringLiteral("friends-title"))->text(), QStringLiteral("Friends"));
        // Nothing but progress until the first list is in.
        QVERIFY(shown<QProgressBar>(page, QStringLiteral("friends-progress")));
        QVERIFY(!shown(page, QStringLiteral("friends-claim-section")));
        QVERIFY(!shown(page, QStringLiteral("friends-own-section")));
        claim(page, m_aliceName);
        QVERIFY(!shown(page, QStringLiteral("friends-claim-section")));
        QVERIFY(shown(page, QStringLiteral("friends-search")));

        bob.library()->findChild<QToolButton *>(QStringLiteral("library-friends"))->click();
        auto *bobPage = bob.top<FriendsPage>();
        QVERIFY(bobPage);
        // Bob claims with Enter and Alice with the button, so that both ways are covered.
        claim(bobPage, m_bobName, true);

        // Looking oneself up: "You", nothing to press.
        find(page, m_aliceName.toUpper());
        // The name was claimed in lower case and typed in upper case, so finding the row also
        // shows that the search ignores case. The row is matched by account id, not by the text
        // shown.
        QWidget *result = rowOf(page, QStringLiteral("friends-result"), m_alice->id());
        QVERIFY(result);
        QCOMPARE(labelText(result, QStringLiteral("friends-result-status")), QStringLiteral("You"));
        QVERIFY(!buttonIn(result, QStringLiteral("friends-request")));

        find(page, m_bobName);
        result = rowOf(page, QStringLiteral("friends-result"), m_bob->id());
        QVERIFY(result);
        QCOMPARE(labelText(result, QStringLiteral("friends-person-username")), QStringLiteral("@") + m_bobName);
        QCOMPARE(labelText(result, QStringLiteral("friends-person-name")), QStringLiteral("Bob"));
        QVERIFY(click(buttonIn(result, QStringLiteral("friends-request"))));
        // The notice belongs to the finished action, while the outgoing row comes with the reload
        // after it, so the two are waited for separately.
        QTRY_COMPARE_WITH_TIMEOUT(page->notice(), std::optional<QString>(ui::kFriendRequestSent), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(page, QStringLiteral("friends-outgoing-row"), m_bob->id()), kWaitMs);
        // The result row is looked up again because the reload may have replaced the one clicked
        // above. Its button now follows the new list: the text has changed and it is disabled, so
        // the same request cannot be pressed twice.
        QPushButton *requested = buttonIn(rowOf(page, QStringLiteral("friends-result"), m_bob->id()),
                                          QStringLiteral("friends-request"));
        QVERIFY(requested);
        QCOMPARE(requested->text(), QStringLiteral("Requested"));
        QVERIFY(!requested->isEnabled());
        QCOMPARE(labelText(page, QStringLiteral("friends-notice")), ui::kFriendRequestSent);

        // Bob's page has no way to know of the request until its next list, so the refresh button
        // is pressed rather than waiting for the timed one.
        refreshed(bobPage);
        QWidget *incoming = rowOf(bobPage, QStringLiteral("friends-incoming-row"), m_alice->id());
        QVERIFY(incoming);
        QVERIFY(click(buttonIn(incoming, QStringLiteral("friends-accept"))));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(bobPage, QStringLiteral("friends-row"), m_alice->id()), kWaitMs);
        // No further wait is needed: the list that puts Alice among the friends is the same one
        // that no longer has her request.
        QVERIFY(!rowOf(bobPage, QStringLiteral("friends-incoming-row"), m_alice->id()));
        QCOMPARE(labelText(bobPage, QStringLiteral("friends-friends-heading")), QStringLiteral("Friends (1)"));

        refreshed(page);
        QVERIFY(rowOf(page, QStringLiteral("friends-row"), m_bob->id()));
        QVERIFY(!rowOf(page, QStringLiteral("friends-outgoing-row"), m_bob->id()));
        // A new search for someone who is already a friend must give a status text in place of the
        // request button.
        find(page, m_bobName);
        QCOMPARE(labelText(rowOf(page, QStringLiteral("friends-result"), m_bob->id()),
                           QStringLiteral("friends-result-status")),
                 QStringLiteral("Friends"));

        // Bob goes back to his rooms; Alice opens her new room and adds him from its page.
        bobPage->topBar()->findChild<QToolButton *>(QStringLiteral("friends-back"))->click();
        QTRY_COMPARE(bob.pages()->top(), static_cast<QWidget *>(bob.library()));
        page->topBar()->findChild<QToolButton *>(QStringLiteral("friends-back"))->click();
        // Created through the service instead of the page, so the tile can only reach Alice's
        // library by its own live update.
        const domain::SavedRoom room = wait(m_alice->person.rooms->createRoom(QStringLiteral("Game night")));
        QTRY_VERIFY_WITH_TIMEOUT(alice.library()->tileFor(room.roomId), kWaitMs);
        // The counterpart of the later check: the room is not in Bob's library before he is added,
        // so its appearance there is the effect of the adding.
        QVERIFY(!bob.library()->tileFor(room.roomId));
        alice.library()->openRoom(room);
        auto *roomPage = alice.top<ui::RoomPage>();
        QVERIFY(roomPage);
        auto *addFriends = shown<QPushButton>(roomPage, QStringLiteral("add-friends"));
        QVERIFY(click(addFriends));
        auto *fromRoom = alice.top<FriendsPage>();
        QVERIFY(fromRoom);
        // The title names the room, which shows that the page was opened in its room form and not
        // as the plain friends page.
        QCOMPARE(fromRoom->topBar()->findChild<QLabel *>(QStringLiteral("friends-title"))->text(),
                 QStringLiteral("Add friends to Game night"));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(fromRoom, QStringLiteral("friends-row"), m_bob->id()), kWaitMs);
        QWidget *bobRow = rowOf(fromRoom, QStringLiteral("friends-row"), m_bob->id());
        // In the room form a row offers adding but not removing, so a friendship cannot be ended
        // from here by mistake.
        QVERIFY(!buttonIn(bobRow, QStringLiteral("friends-remove")));
        QVERIFY(click(buttonIn(bobRow, QStringLiteral("friends-add-to-room"))));
        const QString added = QStringLiteral("Added to Game night. They can join voice whenever they want.");
        QTRY_COMPARE_WITH_TIMEOUT(labelText(fromRoom, QStringLiteral("friends-notice")), added, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!fromRoom->busy() && !fromRoom->loading(), kWaitMs);
        // Taken from the rebuilt row after the reload. The button must still say "Added" and be
        // disabled, so the mark has to survive a fresh list.
        QPushButton *addedButton = buttonIn(rowOf(fromRoom, QStringLiteral("friends-row"), m_bob->id()),
                                            QStringLiteral("friends-add-to-room"));
        QCOMPARE(addedButton->text(), QStringLiteral("Added"));
        QVERIFY(!addedButton->isEnabled());

        // Nothing is pressed on Bob's side; his library is on screen and must show the room by
        // itself.
        QTRY_VERIFY_WITH_TIMEOUT(bob.library()->tileFor(room.roomId), kWaitMs);
        const auto bobsRooms = bob.library()->shownRooms();
        QCOMPARE(bobsRooms.first().roomId, room.roomId);
        // Being added makes Bob a member; the room must still name Alice as its owner.
        QCOMPARE(bobsRooms.first().ownerId, m_alice->id());
        // Only the owner adds people to a room.
        bob.library()->openRoom(bobsRooms.first());
        auto *bobsView = bob.top<ui::RoomPage>();
        QVERIFY(bobsView);
        // The page must be on screen before the button's absence means anything; a page not yet
        // laid out would pass the next check for the wrong reason.
        QTRY_VERIFY(bobsView->isVisible());
        QVERIFY(!shown(bobsView, QStringLiteral("add-friends")));
    }

    // Without an activities client there is no way to the friends page: neither the library's
    // button nor the owner's "Add friends to room".
    void entriesNeedTheActivitiesClient()
    {
        PersonApp carol(*m_carol, false);
        QTRY_VERIFY_WITH_TIMEOUT(carol.library(), kWaitMs);
        // A child of a hidden page is not visible either, so the library itself has to be on
        // screen before the button's invisibility proves the point.
        QTRY_VERIFY(carol.library()->isVisible());
        // The button exists even without the client and is merely hidden, which is why it is
        // tested for visibility and not for null.
        auto *friendsButton = carol.library()->findChild<QToolButton *>(QStringLiteral("library-friends"));
        QVERIFY(friendsButton);
        QVERIFY(!friendsButton->isVisible());
        const domain::SavedRoom room = wait(m_carol->person.rooms->createRoom(QStringLiteral("Carol's den")));
        carol.library()->openRoom(room);
        auto *page = carol.top<ui::RoomPage>();
        QVERIFY(page);
        // Carol owns this room, so the missing button below comes from the missing client and not
        // from her role.
        QVERIFY(page->isOwner());
        QTRY_VERIFY(page->isVisible());
        QVERIFY(!shown(page, QStringLiteral("add-friends")));
    }

    // Carol declines one request and Alice cancels another; removing a friend asks first, and only
    // a yes removes.
    void declineCancelAndRemove()
    {
        // Separate clients let the test act for each person behind the page's back and ask the
        // backend what it really holds.
        auto aliceClient = m_alice->client(*m_env);
        auto carolClient = m_carol->client(*m_env);
        // Alice needs a username to be asked; she has one when the first test ran.
        try {
            // When Alice already has her username the claim is refused, and that refusal is
            // ignored; when this test runs alone the claim succeeds. Either way she has one
            // afterwards. Other kinds of failure are not caught.
            wait(aliceClient->friends(QStringLiteral("claim"), withUsername(m_aliceName)));
        } catch (const domain::AppFailure &) {
        }
        wait(aliceClient->friends(QStringLiteral("request"), withUser(m_carol->id())));
        Shown carol = showPage(m_carol->person.profiles.get(), *carolClient);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(carol.page, QStringLiteral("friends-incoming-row"), m_alice->id()), kWaitMs);
        QCOMPARE(labelText(carol.page, QStringLiteral("friends-incoming-heading")), QStringLiteral("Friend requests"));
        QVERIFY(click(buttonIn(rowOf(carol.page, QStringLiteral("friends-incoming-row"), m_alice->id()),
                               QStringLiteral("friends-decline"))));
        // Waits for the idle page as well as for the missing row, so the heading checked next
        // belongs to a settled list.
        QTRY_VERIFY_WITH_TIMEOUT(!rowOf(carol.page, QStringLiteral("friends-incoming-row"), m_alice->id())
                                     && !carol.page->busy() && !carol.page->loading(),
                                 kWaitMs);
        QVERIFY(!shown(carol.page, QStringLiteral("friends-incoming-heading")));
        QVERIFY(!rowOf(carol.page, QStringLiteral("friends-row"), m_alice->id()));
        // Asked from Alice's side, because declining has to clear the request for the sender too
        // and not just hide it on Carol's page.
        QVERIFY(wait(aliceClient->friends(QStringLiteral("list")))["outgoing"] == Json::array());

        Shown alice = showPage(m_alice->person.profiles.get(), *aliceClient);
        QTRY_VERIFY_WITH_TIMEOUT(alice.page->lists(), kWaitMs);
        find(alice.page, m_carolName);
        QVERIFY(click(buttonIn(rowOf(alice.page, QStringLiteral("friends-result"), m_carol->id()),
                               QStringLiteral("friends-request"))));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(alice.page, QStringLiteral("friends-outgoing-row"), m_carol->id()), kWaitMs);
        QCOMPARE(labelText(alice.page, QStringLiteral("friends-outgoing-heading")), QStringLiteral("Sent requests"));
        QVERIFY(click(buttonIn(rowOf(alice.page, QStringLiteral("friends-outgoing-row"), m_carol->id()),
                               QStringLiteral("friends-cancel"))));
        QTRY_VERIFY_WITH_TIMEOUT(!rowOf(alice.page, QStringLiteral("friends-outgoing-row"), m_carol->id()), kWaitMs);
        // The same check the other way round: a cancelled request must also be gone from the list
        // of the person who was asked.
        QVERIFY(wait(carolClient->friends(QStringLiteral("list")))["incoming"] == Json::array());
        // The search result follows the list: asking again is possible.
        QTRY_COMPARE_WITH_TIMEOUT(buttonIn(rowOf(alice.page, QStringLiteral("friends-result"), m_carol->id()),
                                           QStringLiteral("friends-request"))
                                      ->text(),
                                  QStringLiteral("Add friend"), kWaitMs);

        // Friends now, through Carol asking back; then Alice removes her.
        wait(carolClient->friends(QStringLiteral("request"), withUser(m_alice->id())));
        // Accepted through the client and not through Alice's open page, so that page learns of it
        // by the refresh on the next line.
        wait(aliceClient->friends(QStringLiteral("accept"), withUser(m_carol->id())));
        refreshed(alice.page);
        QWidget *row = rowOf(alice.page, QStringLiteral("friends-row"), m_carol->id());
        QVERIFY(row);
        // The row shows the friend before the profile has arrived, so the name is waited for. The
        // removal question below is expected to contain it.
        QTRY_COMPARE_WITH_TIMEOUT(qobject_cast<ui::ProfileBuilder *>(row)->profile().name, QStringLiteral("Carol"), kWaitMs);
        // "No" has to come first: it must leave the friendship alone so that the second pass still
        // has a row to remove.
        for (const bool yes : {false, true}) {
            // The row is looked up on each pass, since the list may have been rebuilt after the
            // previous answer.
            QVERIFY(click(buttonIn(rowOf(alice.page, QStringLiteral("friends-row"), m_carol->id()),
                                   QStringLiteral("friends-remove"))));
            QTRY_VERIFY(alice.screen->overlay());
            auto *card = alice.screen->overlay()->findChild<ui::DialogCard *>();
            QVERIFY(card);
            QCOMPARE(card->findChild<QLabel *>(QStringLiteral("dialog-title"))->text(),
                     QStringLiteral("Remove Carol as a friend?"));
            QCOMPARE(alice.screen->overlay()->findChild<QPushButton *>(QStringLiteral("confirm-accept"))->text(),
                     QStringLiteral("Remove friend"));
            QVERIFY(alice.screen->answer(yes));
            QTRY_VERIFY(!alice.screen->overlay());
            if (yes)
                QTRY_VERIFY_WITH_TIMEOUT(!rowOf(alice.page, QStringLiteral("friends-row"), m_carol->id()), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!alice.page->busy() && !alice.page->loading(), kWaitMs);
            // Compares Carol's whole friends list with Alice's id alone, so it holds only if Alice
            // is her one friend. After "no" it is true and after "yes" false, which is what the
            // comparison with !yes expects.
            const bool stillFriends = wait(carolClient->friends(QStringLiteral("list")))["friends"]
                                      == Json::array({m_alice->id().toStdString()});
            QCOMPARE(stillFriends, !yes);
        }
        // Whether Alice has friends left depends on the first test. With Bob still listed, the
        // "empty" line is absent, and both sides are true. Run alone, the list is empty, the line
        // is shown, and both sides are false.
        QCOMPARE(labelText(alice.page, QStringLiteral("friends-empty")).isEmpty(), !alice.page->lists()->friends.isEmpty());
    }

    // What the backend refuses, the page shows in the backend's own words.
    void backendRefusalsShowItsSentence_data()
    {
        QTest::addColumn<QString>("setup");  // what happens between the page's load and the press
        // Selects the button and with it the whole preparation: "claim" and "accept" use the new
        // person's page, "add" uses Alice's page opened for a room.
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sentence");
        // Six characters are within the length rule and all are allowed ones, so the leading digit
        // is the single thing wrong with this name.
        QTest::newRow("username against the rules") << "" << "claim" << "9lives"
                                                    << "Use 3 to 20 letters, digits or underscores, starting with a letter.";
        // "alice" is a marker here, replaced by Alice's unique name when the test types it.
        QTest::newRow("username taken") << "" << "claim" << "alice" << "That username is taken. Try another one.";
        QTest::newRow("request withdrawn meanwhile") << "withdraw" << "accept" << ""
                                                     << "That friend request is no longer open.";
        QTest::newRow("friendship ended meanwhile") << "unfriend" << "add" << "" << "You can only add accepted friends.";
        QTest::newRow("document store failing") << "store fails" << "add" << ""
                                                << "The service is not available right now. Please try again shortly.";
    }
    void backendRefusalsShowItsSentence()
    {
        QFETCH(QString, setup);
        QFETCH(QString, press);
        QFETCH(QString, typed);
        QFETCH(QString, sentence);
        // A new person each time: without a username, with Alice's request or friendship as needed.
        static int count = 0;
        // A fresh account per row, Dave1, Dave2 and so on, because a claimed username or an old
        // friendship would carry over and change what the page offers the next row.
        auto dave = test::makeFriendsPerson(*m_people, *m_env, QStringLiteral("Dave%1").arg(++count));
        auto aliceClient = m_alice->client(*m_env);
        // Alice must hold her name in every row: it is the taken one in the claim case, and she
        // sends the requests in the others.
        try {
            wait(aliceClient->friends(QStringLiteral("claim"), withUsername(m_aliceName)));
        } catch (const domain::AppFailure &) {
        }
        std::optional<domain::SavedRoom> room;
        // The claim rows skip this, as the page offers the username field only to someone who has
        // none.
        if (press != QStringLiteral("claim"))
            wait(dave->activities->friends(QStringLiteral("claim"), withUsername(uniqueUsername(QStringLiteral("dave")))));
        if (press == QStringLiteral("accept"))
            wait(aliceClient->friends(QStringLiteral("request"), withUser(dave->id())));
        if (press == QStringLiteral("add")) {
            // Adding is allowed for accepted friends, so the request and its acceptance must both
            // be through before the room page is opened.
            wait(aliceClient->friends(QStringLiteral("request"), withUser(dave->id())));
            wait(dave->activities->friends(QStringLiteral("accept"), withUser(m_alice->id())));
            room = wait(m_alice->person.rooms->createRoom(QStringLiteral("Quiet corner")));
        }
        // The profiles and the client passed below must belong to the same person, so the same
        // condition picks both. For the other two presses the room stays empty and the plain page
        // is shown.
        FriendsPerson &owner = press == QStringLiteral("add") ? *m_alice : *dave;
        Shown shownPage = showPage(owner.person.profiles.get(), press == QStringLiteral("add") ? *aliceClient : *dave->activities, room);
        FriendsPage *page = shownPage.page;
        // The list must be in before the backend is changed. The page then still shows the old
        // state with its button, which is what makes the press run into the refusal.
        QTRY_VERIFY_WITH_TIMEOUT(page->lists(), kWaitMs);

        if (setup == QStringLiteral("withdraw"))
            wait(aliceClient->friends(QStringLiteral("cancel"), withUser(dave->id())));
        if (setup == QStringLiteral("unfriend"))
            wait(dave->activities->friends(QStringLiteral("remove"), withUser(m_alice->id())));
        // Scoped to this room: the stack is shared with tests running alongside.
        if (setup == QStringLiteral("store fails")) {
            QVERIFY(room);
            // Only requests to this room's path are made to fail; the friends list lies elsewhere
            // and can still be loaded after the refused action.
            control(QStringLiteral("/rest/fail"), QJsonObject{{QStringLiteral("count"), 2},
                                                              {QStringLiteral("path"), QStringLiteral("rooms/") + room->roomId}});
        }

        if (press == QStringLiteral("claim")) {
            type(page->usernameField(), typed == QStringLiteral("alice") ? m_aliceName : typed);
            QVERIFY(click(shown<QPushButton>(page, QStringLiteral("friends-claim"))));
        } else if (press == QStringLiteral("accept")) {
            QVERIFY(click(buttonIn(rowOf(page, QStringLiteral("friends-incoming-row"), m_alice->id()),
                                   QStringLiteral("friends-accept"))));
        } else {
            QVERIFY(click(buttonIn(rowOf(page, QStringLiteral("friends-row"), dave->id()),
                                   QStringLiteral("friends-add-to-room"))));
        }
        // The sentence has to match exactly, so a general message from the page itself would not
        // pass for the backend's own.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(page, QStringLiteral("friends-error")), sentence, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy() && !page->loading(), kWaitMs);
        QCOMPARE(page->error(), std::optional<QString>(sentence));  // the reload that follows keeps it
        // A refused action must not leave a success message beside the error.
        QVERIFY(!page->notice());
        // A refused add must not count as done, otherwise the row would show "Added" for someone
        // who is not in the room.
        if (press == QStringLiteral("add"))
            QVERIFY(page->added().isEmpty());
        if (setup == QStringLiteral("store fails"))  // a failure left unused stays with this room only
            control(QStringLiteral("/rest/fail"), QJsonObject{{QStringLiteral("count"), 0},
                                                              {QStringLiteral("path"), QStringLiteral("rooms/") + room->roomId}});
    }

    // The first list decides what is shown; until it arrives, only the progress bar.
    void firstListDecidesWhatIsShown_data()
    {
        QTest::addColumn<QByteArray>("answer");  // empty: still waiting
        // Words looked for one by one: "claim empty" means that the claim section and the empty
        // line are shown and that the progress bar, own name and cut line are not.
        QTest::addColumn<QString>("shows");       // which sections are on screen
        QTest::addColumn<QString>("friendsHeading");
        // No list means no heading at all, and a missing label reads as an empty string.
        QTest::newRow("waiting") << QByteArray() << "progress" << "";
        QTest::newRow("no username yet") << QByteArray(R"({"username":null,"friends":[],"incoming":[],"outgoing":[],"more":false})")
                                         << "claim empty" << "Friends (0)";
        // "friends" is null and the other lists and "more" are left out; all of it must be read as
        // empty lists with nothing cut, not as a failure.
        QTest::newRow("lists absent or null") << QByteArray(R"({"username":"ana","friends":null})") << "own empty"
                                              << "Friends (0)";
        // Two friends are far from any limit, so the cut line here comes from the server's "more"
        // alone.
        QTest::newRow("cut by the server") << QByteArray(R"({"username":"ana","friends":["bo","chiara"],"more":true})")
                                           << "own more" << "Friends (2)";
        // The reverse case: the server sends 250 friends and no "more". The page keeps 200, counts
        // those in the heading and shows the cut line on its own account.
        QTest::newRow("longer than the cut") << QByteArray() /* built below */ << "own more" << "Friends (200)";
    }
    void firstListDecidesWhatIsShown()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, shows);
        QFETCH(QString, friendsHeading);
        if (QByteArray(QTest::currentDataTag()) == "longer than the cut") {
            Json list = Json::object();
            list["username"] = "ana";
            list["friends"] = Json::array();
            for (int i = 0; i < 250; ++i)
                list["friends"].push_back("friend" + std::to_string(i));
            answer = QByteArray::fromStdString(list.dump());
        }
        if (!answer.isEmpty())
            m_answers.insert(QStringLiteral("list"), test::ScriptedTransport::json(200, answer));
        Shown shownPage = scriptedPage();
        FriendsPage *page = shownPage.page;
        // The waiting row has no list to wait for, so it waits until the request is known to be
        // held; otherwise its checks could run before the page had asked.
        QTRY_VERIFY(answer.isEmpty() ? m_script->heldCount() == 1 : page->lists().has_value());
        const auto on = [&](const QString &name) { return shown(page, name) != nullptr; };
        // Each section is compared with its word in both directions, so a section shown by mistake
        // fails just as a missing one does.
        QCOMPARE(on(QStringLiteral("friends-progress")), shows.contains(QStringLiteral("progress")));
        QCOMPARE(on(QStringLiteral("friends-claim-section")), shows.contains(QStringLiteral("claim")));
        QCOMPARE(on(QStringLiteral("friends-own-section")), shows.contains(QStringLiteral("own")));
        QCOMPARE(on(QStringLiteral("friends-empty")), shows.contains(QStringLiteral("empty")));
        QCOMPARE(on(QStringLiteral("friends-more")), shows.contains(QStringLiteral("more")));
        QCOMPARE(labelText(page, QStringLiteral("friends-friends-heading")), friendsHeading);
        if (on(QStringLiteral("friends-more")))
            QCOMPARE(labelText(page, QStringLiteral("friends-more")), ui::kFriendsListCutLine);
        if (on(QStringLiteral("friends-own-section")))
            QCOMPARE(labelText(page, QStringLiteral("friends-own-username")), QStringLiteral("@ana"));
        const auto rows = page->findChildren<QWidget *>(QStringLiteral("friends-row"));
        // Counts the rows in the widget tree, hidden ones included, against the list kept by the
        // page: 200 for the long list, none while waiting. Rows left over from an earlier build
        // would show up here.
        QCOMPARE(rows.size(), page->lists() ? page->lists()->friends.size() : 0);
        for (QWidget *row : rows)  // no profiles here: everyone is the placeholder
            QCOMPARE(labelText(row, QStringLiteral("friends-person-name")), QStringLiteral("Room member"));
    }

    // Names are other people's data: the removal question shows one as it is, never as markup.
    void removalQuestionShowsTheNameAsItIs()
    {
        m_answers.insert(QStringLiteral("list"), test::ScriptedTransport::json(200, R"({"username":"ana","friends":["bo"]})"));
        Shown shownPage = scriptedPage();
        QTRY_VERIFY(shownPage.page->lists());
        const QString name = QStringLiteral("<img src=\"x\"><b>Eve</b>");
        // Called directly with a name, because without profiles the row would show the placeholder
        // and the markup could not get into the question.
        shownPage.page->askRemove(QStringLiteral("bo"), name);
        QTRY_VERIFY(shownPage.screen->overlay());
        auto *title = shownPage.screen->overlay()->findChild<QLabel *>(QStringLiteral("dialog-title"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Remove ") + name + QStringLiteral(" as a friend?"));
        // The text alone would not prove it: a label in Qt's default automatic format returns the
        // same string but draws it as markup.
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QVERIFY(shownPage.screen->answer(false));
        QTRY_VERIFY(!shownPage.screen->overlay());
        QCOMPARE(countAction(m_script->sent, QStringLiteral("remove")), 0);
    }

    // The list comes again every 15 seconds while the application is in front, not while it is
    // hidden, and at once when it comes back; a running action holds the refresh back.
    void refreshesEvery15SecondsWhileInFront()
    {
        // The answer stays the same throughout, so each list request completes at once and only
        // the number of requests matters.
        m_answers.insert(QStringLiteral("list"), test::ScriptedTransport::json(200, R"({"username":"ana"})"));
        Shown shownPage = scriptedPage();
        FriendsPage *page = shownPage.page;
        const auto lists = [this] { return countAction(m_script->sent, QStringLiteral("list")); };
        QTRY_COMPARE(lists(), 1);
        // One millisecond short of the interval, then the missing one: 14,999 gives no new request
        // and 15,000 gives the second.
        m_clock.advance(std::chrono::milliseconds(14'999));
        QCOMPARE(lists(), 1);
        m_clock.advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(lists(), 2);

        page->didChangeAppLifecycleState(Qt::ApplicationHidden);
        // Three full intervals pass while hidden, and the count must stay at 2.
        m_clock.advance(std::chrono::seconds(45));
        QCOMPARE(lists(), 2);
        // Coming back loads at once without the clock moving, and a single time, not once for each
        // interval missed.
        page->didChangeAppLifecycleState(Qt::ApplicationInactive);  // behind another window: in front
        QTRY_COMPARE(lists(), 3);
        // Going from inactive to active is not a return, since the page already counted as in
        // front, so no load is added.
        page->didChangeAppLifecycleState(Qt::ApplicationActive);
        QCOMPARE(lists(), 3);

        // An action under way: the tick sends nothing.
        QVERIFY(click(shown<QPushButton>(page, QStringLiteral("friends-find"))));  // held: "lookup" has no answer
        QTRY_COMPARE(m_script->heldCount(), 1);
        QVERIFY(page->busy());
        // A whole interval passes while the lookup is held. The count stays at 3, and the missed
        // tick is made up by the list that follows the action, which is the fourth.
        m_clock.advance(ui::kFriendsRefreshInterval);
        QCOMPARE(lists(), 3);
        m_script->release(test::ScriptedTransport::json(200, R"({"user":null})"));
        QTRY_COMPARE(lists(), 4);  // every action ends with a fresh list
        // An answer without a user is a normal outcome and gives a notice, not an error; the
        // reload after it must leave that notice standing.
        QCOMPARE(page->notice(), std::optional<QString>(ui::kNobodyHasUsername));
    }

    // An action started while a load runs makes that load's answer stale: it is not shown, and a
    // fresh load follows once both are done, whichever ends first.
    void staleLoadIsFollowedByAFreshOne_data()
    {
        QTest::addColumn<bool>("loadEndsFirst");
        QTest::newRow("load ends first") << true;
        QTest::newRow("action ends first") << false;
    }
    void staleLoadIsFollowedByAFreshOne()
    {
        QFETCH(bool, loadEndsFirst);
        // The usernames serve as marks: whichever of "stale" and "fresh" the page ends up with
        // tells which load it accepted.
        const auto stale = test::ScriptedTransport::json(200, R"({"username":"stale"})");
        const auto done = test::ScriptedTransport::json(200, "{}");
        if (!loadEndsFirst)
            m_answers.insert(QStringLiteral("request"), done);  // answered at once, the list stays held
        Shown shownPage = scriptedPage();
        FriendsPage *page = shownPage.page;
        QTRY_COMPARE(m_script->heldCount(), 1);  // the first list
        // Detached so that the test can go on while the request is held. The page marks itself
        // busy within this call, which the next check relies on.
        core::detach(page->action(QStringLiteral("request"), withUser(QStringLiteral("bo"))));
        if (loadEndsFirst) {
            QVERIFY(page->busy());
            QTRY_COMPARE(m_script->heldCount(), 2);
            // One action runs at a time, so this second one must be dropped without being sent;
            // the count of "cancel" requests at the end confirms it.
            core::detach(page->action(QStringLiteral("cancel"), withUser(QStringLiteral("bo"))));  // refused
            // Two requests are held, the list and then the action, and they are released in that
            // order, so this one answers the list.
            m_script->release(stale);
            QTRY_VERIFY(!page->loading());
            QVERIFY(!page->lists());             // stale: dropped
            QCOMPARE(m_script->heldCount(), 1);  // and no load while the action runs
            m_script->release(done);
        } else {
            QTRY_VERIFY(!page->busy());
            // The ended action must not start a second load beside the one still running; the
            // fresh one has to wait until that is done.
            QCOMPARE(countAction(m_script->sent, QStringLiteral("list")), 1);  // the list under way is enough
            m_script->release(stale);
        }
        // Both orders meet here: the stale answer has been dropped, the action is done, and
        // exactly one further list request is out and held.
        QTRY_COMPARE(countAction(m_script->sent, QStringLiteral("list")), 2);
        QCOMPARE(m_script->heldCount(), 1);
        // Still nothing to show, since the only answer so far was the stale one.
        QVERIFY(!page->lists());
        QCOMPARE(page->notice(), std::optional<QString>(ui::kFriendRequestSent));
        m_script->release(test::ScriptedTransport::json(200, R"({"username":"fresh"})"));
        QTRY_COMPARE(page->lists() ? page->lists()->username : std::nullopt, std::optional<QString>(QStringLiteral("fresh")));
        // The fresh answer ends the chain; accepting it must not trigger a third load.
        QCOMPARE(countAction(m_script->sent, QStringLiteral("list")), 2);
        QCOMPARE(countAction(m_script->sent, QStringLiteral("cancel")), 0);
    }

    // Failures that are not the server's sentences get the page's own; a failed load keeps the
    // last list, and its error stays until the next action starts.
    void failuresWithoutASentence_data()
    {
        QTest::addColumn<QString>("action");  // "list" or the action pressed
        QTest::addColumn<QByteArray>("answer");  // empty: the connection drops
        QTest::addColumn<QString>("sentence");
        QTest::newRow("list: connection dropped") << "list" << QByteArray() << ui::kFriendsLoadFailed;
        // One bad entry fails the whole list instead of being left out, so the last good list
        // stays.
        QTest::newRow("list: an id that is not a text") << "list" << QByteArray(R"({"username":"ana","friends":[7]})")
                                                        << ui::kFriendsLoadFailed;
        // An id must be a plain id; one with slashes is treated as a malformed list.
        QTest::newRow("list: a path for an id") << "list" << QByteArray(R"({"username":"ana","friends":["../profiles/x"]})")
                                                << ui::kFriendsLoadFailed;
        // 300 characters where the rules allow 20, so the answer is refused rather than shown.
        QTest::newRow("list: a username beyond any rule") << "list"
                                                          << QByteArray(R"({"username":")" + QByteArray(300, 'a') + R"("})")
                                                          << ui::kFriendsLoadFailed;
        QTest::newRow("lookup: connection dropped") << "lookup" << QByteArray() << ui::kFriendsActionFailed;
        QTest::newRow("lookup: a user without an id") << "lookup" << QByteArray(R"({"user":{"username":"bo"}})")
                                                      << ui::kFriendsActionFailed;
        // "500" is a marker for the test body, not an answer. It becomes a status 500 whose
        // "error" is a number, so there is no sentence to show. The server did answer, and the
        // text differs from the one for a lost connection.
        QTest::newRow("lookup: refused without a sentence") << "lookup" << QByteArray("500") << QStringLiteral("Please try again.");
    }
    void failuresWithoutASentence()
    {
        QFETCH(QString, action);
        QFETCH(QByteArray, answer);
        QFETCH(QString, sentence);
        const QByteArray good = R"({"username":"ana","friends":["bo"]})";
        m_answers.insert(QStringLiteral("list"), test::ScriptedTransport::json(200, good));
        Shown shownPage = scriptedPage();
        FriendsPage *page = shownPage.page;
        QTRY_VERIFY(page->lists());
        // A copy taken before the failure, to compare with what the page still holds after it.
        const auto before = page->lists();

        // Three cases: an empty column drops the connection, the marker gives the server error,
        // and anything else is sent as a successful answer with a bad body.
        const auto failing = answer.isEmpty() ? std::nullopt
                             : answer == "500" ? std::optional(test::ScriptedTransport::json(500, R"({"error":7})"))
                                               : std::optional(test::ScriptedTransport::json(200, answer));
        // For "list" this replaces the good answer set above. A dropped action needs no replacing,
        // as the dropped set is looked at first.
        if (failing)
            m_answers.insert(action, *failing);
        else
            m_dropped.insert(action);
        // A list fails through the refresh button, the lookup through the search. In the second
        // case the list after the action is still a good one, and the error must outlast it.
        if (action == QStringLiteral("list")) {
            refreshed(page);
        } else {
            find(page, QStringLiteral("bo"));
            m_answers.insert(QStringLiteral("list"), test::ScriptedTransport::json(200, good));
            m_dropped.clear();
        }
        QTRY_COMPARE(labelText(page, QStringLiteral("friends-error")), sentence);
        QCOMPARE(page->lists(), before);  // the last list stays on screen
        QVERIFY(rowOf(page, QStringLiteral("friends-row"), QStringLiteral("bo")));
        // A lookup that failed must not leave a person on the page as if one had been found.
        QVERIFY(!page->found());

        // A later successful load keeps the error; the next action clears it.
        m_answers.insert(QStringLiteral("list"), test::ScriptedTransport::json(200, good));
        m_dropped.clear();
        // This load succeeds, and the error must still be there afterwards: a timed refresh could
        // otherwise wipe a message before it was read.
        refreshed(page);
        QCOMPARE(page->error(), std::optional<QString>(sentence));
        m_answers.insert(QStringLiteral("lookup"), test::ScriptedTransport::json(200, R"({"user":null})"));
        // A new action clears the old error when it starts. This lookup succeeds and finds nobody,
        // so no new error takes its place.
        find(page, QStringLiteral("zed"));
        QVERIFY(!page->error());
        QVERIFY(!shown(page, QStringLiteral("friends-error")));
    }
};

// Creates the widget application and runs the slots above. Because the test class with its
// Q_OBJECT is defined in a source file, the generated moc code has to be included after it.
QTEST_MAIN(TestFriendsPage)
#include "test_friends_page.moc"
