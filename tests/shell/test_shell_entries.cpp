// What the signed-in area hands each screen. Every screen's own suite can be green while the shell
// never gives it its entry, leaving the feature hidden; this suite signs a real person in on the
// local stack, opens the library and a room as the user would, and checks each entry is there.
// One row per entry: add a row and a probe when a screen gains one.

#include "activities/activities_room_activities.h"
#include "rtc/media/media_engine.h"
#include "ui/audio_settings/audio_device_source.h"
#include "ui/audio_settings/audio_settings_page.h"
#include "ui/friends/friends_page.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/setting_tile.h"
#include "ui/room/room_page.h"
#include "ui/rooms/rooms_library.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/shell_account_navigation.h"
#include "ui/shell/shell_app.h"
#include "ui/theme.h"
#include "ui/voice/voice_controls.h"
#include "ui/voice/voice_panel.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "stack_caller.h"
#include "stack_env.h"
#include "test_wait.h"

#include <functional>
#include <map>
#include <memory>

using namespace tolvane;
using test::wait;

namespace {

// Long, because the room list comes from real services and not from a double.
constexpr int kStackWaitMs = 30'000;

// The screens of a signed-in person with a room page open.
struct Entries {
    // All of these are borrowed from the window's widget tree and dangle once the window is reset.
    QWidget *window = nullptr;
    ui::PageStack *pages = nullptr;
    ui::RoomLibrary *library = nullptr;
    ui::RoomPage *room = nullptr;
    // The panel and the controls may be null; probes test them first, so a missing one fails its
    // own row and does not crash the suite.
    ui::VoicePanel *panel = nullptr;
    ui::VoiceControls *controls = nullptr;
};

// Opens the page a library header button opens (over the room page), hands it to `check`, and
// closes it again.
template <typename Page>
bool opensPage(Entries &e, const QString &button, const std::function<bool(Page *)> &check = {})
{
    auto *control = e.library->findChild<QToolButton *>(button);
    // Visibility is asked relative to the library, because the room page on top of it would make a
    // plain isVisible() false.
    if (!control || !control->isVisibleTo(e.library))
        return false;
    // The top page is compared before and after the click. A button that opens nothing returns
    // false without a pop, which would otherwise remove the room page.
    QWidget *before = e.pages->top();
    control->click();
    // Read straight after the click, so the page must be pushed before click() returns.
    QWidget *opened = e.pages->top();
    if (opened == before)
        return false;
    auto *page = qobject_cast<Page *>(opened);
    // A page of the wrong type gives a null cast and a false result, but it is still popped, so
    // the next probe starts from the room page.
    const bool ok = page && (!check || check(page));
    e.pages->pop();  // back to the room page the other probes look at
    return ok;
}

// The key serves as both row name and lookup key. A std::map iterates in key order, so rows run
// alphabetically, from "call controls: audio page" to "settings: audio page", and not in the order
// written here.
const std::map<QString, std::function<bool(Entries &)>> &probes()
{
    static const std::map<QString, std::function<bool(Entries &)>> all = {
        {QStringLiteral("library: settings page"),
         [](Entries &e) { return opensPage<ui::SettingsPage>(e, QStringLiteral("library-settings")); }},
        {QStringLiteral("settings: audio page"),
         [](Entries &e) {
             // The tile is examined while the settings page is still open, since opensPage closes
             // that page as soon as this check returns.
             return opensPage<ui::SettingsPage>(e, QStringLiteral("library-settings"), [](ui::SettingsPage *page) {
                 auto *tile = page->findChild<ui::SettingTile *>(QStringLiteral("settings-audio"));
                 return tile && tile->hasAction();
             });
         }},
        {QStringLiteral("call controls: audio page"),
         [](Entries &e) {
             // Both the controls and the factory they hold may be missing; calling an empty
             // factory would throw instead of failing the row.
             if (!e.controls || !e.controls->audioSettingsPage())
                 return false;
             // The first call fetches the factory and the second builds a page. That page is never
             // shown or given a parent, so the unique_ptr deletes it.
             std::unique_ptr<QWidget> page(e.controls->audioSettingsPage()());
             auto *audio = qobject_cast<ui::AudioSettingsPage *>(page.get());
             return audio && audio->devicePicker();  // with the device picker
         }},
        {QStringLiteral("library: friends page"),
         [](Entries &e) { return opensPage<ui::FriendsPage>(e, QStringLiteral("library-friends")); }},
        {QStringLiteral("room page: add friends"),
         [](Entries &e) {
             auto *button = e.room ? e.room->findChild<QPushButton *>(QStringLiteral("add-friends")) : nullptr;
             return button && button->isVisibleTo(e.room);  // the owner's own room
         }},
        {QStringLiteral("call panel: chess launcher"), [](Entries &e) { return e.panel && bool(e.panel->hooks().chessLauncher); }},
        {QStringLiteral("call panel: soundboard button"),
         [](Entries &e) { return e.panel && bool(e.panel->hooks().soundboardButton); }},
        {QStringLiteral("call panel: presence"), [](Entries &e) { return e.panel && bool(e.panel->hooks().presence); }},
        {QStringLiteral("call panel: personal volume"),
         [](Entries &e) { return e.panel && bool(e.panel->hooks().personVolume); }},
    };
    return all;
}

}  // namespace

// Set-up runs once and every row shares its window, so each probe must leave the room page on top.
// Rows then pass or fail on their own, in any order.
class ShellEntriesTest : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    std::optional<test::StackPeople> m_people;
    QTemporaryDir m_dir;
    // From here the members are declared in the order they are built, each using some of those
    // above. cleanupTestCase resets them in exactly the reverse order.
    std::unique_ptr<rtc::media::MediaEngine> m_engine;
    std::unique_ptr<ui::MediaEngineDeviceSource> m_devices;
    std::unique_ptr<test::StackCaller> m_person;
    std::unique_ptr<activities::RoomActivities> m_activities;
    std::unique_ptr<QWidget> m_window;
    Entries m_entries;

private slots:
    void initTestCase()
    {
        // Keeps page changes from still being in motion when a probe looks at the result.
        ui::theme::setAnimationsEnabled(false);
        m_env = test::useStack();
        if (!m_env)
            QSKIP("TOLVANE_STACK_ENV is not set; run through CTest with the devstack fixture");
        m_people.emplace(*m_env);
        m_engine = std::make_unique<rtc::media::MediaEngine>();
        m_devices = std::make_unique<ui::MediaEngineDeviceSource>(*m_engine);
        m_person = std::make_unique<test::StackCaller>();
        m_person->start(*m_people, *m_env, QDir(m_dir.path()), *m_engine, QStringLiteral("Cy"));
        // Created by the same person who is signed in below, which makes them the owner; the
        // add-friends probe depends on that.
        const auto room = wait(m_person->person.rooms->createRoom(QStringLiteral("Wired")));
        // Refers into m_person, so the activities built from it have to be destroyed before the
        // person.
        auto &auth = *m_person->person.auth;
        m_activities = std::make_unique<activities::RoomActivities>(auth, m_env->settings.backendUrl,
                                                                    auth.idTokenSource(), *m_person->voice);

        // Start-up's services, with the person already signed in.
        ui::AppServices services;
        // The services are plain pointers; the fixture keeps ownership and must outlive the
        // window.
        services.auth = m_person->person.auth.get();
        services.rooms = m_person->person.rooms.get();
        services.profiles = m_person->person.profiles.get();
        services.voice = m_person->voice.get();
        services.audioDevices = m_devices.get();
        services.activities = m_activities.get();
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        // The layout makes the window the app's parent, so resetting m_window deletes the whole
        // screen tree.
        layout->addWidget(new ui::VoiceRoomsApp(services));
        m_window->resize(800, 1000);
        m_window->show();

        // No wait is needed: the person signed in before the app was built, so the signed-in area
        // must be there from the start.
        auto *area = m_window->findChild<ui::AccountNavigation *>();
        QVERIFY(area);
        m_entries.window = m_window.get();
        m_entries.pages = area->pages();
        m_entries.library = m_window->findChild<ui::RoomLibrary *>();
        QVERIFY(m_entries.library);
        // The tile shows that the new room has come back through the library's own list; only then
        // is it opened.
        QTRY_VERIFY_WITH_TIMEOUT(m_entries.library->tileFor(room.roomId), kStackWaitMs);
        m_entries.library->openRoom(room);
        m_entries.room = qobject_cast<ui::RoomPage *>(m_entries.pages->top());
        QVERIFY(m_entries.room);
        // Not verified here on purpose of the rows: a null panel or controls is reported by the
        // probes that need it, while the others still run.
        m_entries.panel = m_entries.room->findChild<ui::VoicePanel *>();
        m_entries.controls = m_entries.room->findChild<ui::VoiceControls *>();
    }

    void cleanupTestCase()
    {
        // The window goes first because its widgets use the objects reset after it. Resetting an
        // empty pointer does nothing, so this also works after a skipped set-up.
        m_window.reset();
        m_activities.reset();
        m_person.reset();
        m_devices.reset();
        m_engine.reset();
    }

    void screensGetTheirEntries_data()
    {
        QTest::addColumn<QString>("entry");
        // One row for each probe, so a new map entry is tested without any change here.
        for (const auto &[name, probe] : probes())
            QTest::newRow(qPrintable(name)) << name;
    }

    void screensGetTheirEntries()
    {
        QFETCH(QString, entry);
        // at() would throw for an unknown name, but the names come from the same map. A failing
        // row reads, for example, "library: friends page was not handed to its screen".
        QVERIFY2(probes().at(entry)(m_entries), qPrintable(entry + " was not handed to its screen"));
    }
};

QTEST_MAIN(ShellEntriesTest)
#include "test_shell_entries.moc"
