// Presence rows, member removal and the removed-members sheet on the local stack: real accounts,
// a real saved room, a real call (Bob is in it, Alice is not) and the real backend for presence
// and moderation. A scripted transport stands in for the backend only for failures it cannot be
// made to give on demand (a dropped connection, a cut list).

#include "activities_party.h"
#include "presence_world.h"
#include "scripted_transport.h"

#include "activities/activities_room_activities.h"
#include "core/core_errors.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/presence/presence_line.h"
#include "ui/presence/presence_remove_member.h"
#include "ui/presence/presence_removed_members.h"
#include "ui/presence/presence_room_presence.h"
#include "ui/profile/profile_avatar.h"
#include "ui/profile/profile_builder.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

using namespace tolvane;
using activities::PresenceEntry;
using activities::RoomActivities;
using test::PresenceScreen;
using test::wait;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kWaitMs = 30'000;

QStringList ids(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("user%1").arg(i);
    return list;
}

QString actionOf(const core::HttpRequest &request)
{
    const Json body = Json::parse(request.body.toStdString());
    return QString::fromStdString(body.value("action", std::string()));
}

} // namespace

class TestPresence : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    std::optional<test::StackPeople> m_people;
    QTemporaryDir m_dir;
    std::unique_ptr<test::ActivityParty> m_alice;
    std::unique_ptr<test::ActivityParty> m_bob;
    domain::SavedRoom m_room;
    domain::SavedRoom m_side;  // Alice's second room, where Bob is removed and let back
    std::unique_ptr<test::RecordingTransport> m_aliceSent;
    std::unique_ptr<RoomActivities> m_aliceActivities;
    std::unique_ptr<RoomActivities> m_bobActivities;
    // Alice's client over a scripted backend, on a clock that never moves.
    core::ManualClock m_still;
    std::unique_ptr<test::ScriptedTransport> m_script;
    std::unique_ptr<RoomActivities> m_scripted;
    // What the scripted backend answers per action; a missing one drops the connection.
    QHash<QString, core::HttpResponse> m_answers;

    std::unique_ptr<RoomActivities> activitiesFor(test::ActivityParty &party, core::HttpTransport &http,
                                                  core::Clock &clock)
    {
        return std::make_unique<RoomActivities>(*party.person.auth, m_env->settings.voiceTokenUrl(),
                                                party.person.auth->idTokenSource(), *party.voice, http, clock);
    }

    [[nodiscard]] int moderateRequests() const { return m_aliceSent->countPath(activities::kModeratePath); }

private slots:
    void initTestCase()
    {
        m_env = test::useStack();
        if (const char* missing = test::missingStackOrPulse(m_env))
            QSKIP(missing);
        QVERIFY(m_dir.isValid());
        m_people.emplace(*m_env);
        const QDir folder(m_dir.path());
        m_alice = test::makeActivityParty(*m_people, *m_env, folder, QStringLiteral("Alice"));
        m_bob = test::makeActivityParty(*m_people, *m_env, folder, QStringLiteral("Bob"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_bob->engine->outputDevices().isEmpty(), kWaitMs);

        m_aliceSent = std::make_unique<test::RecordingTransport>();
        m_aliceActivities = activitiesFor(*m_alice, *m_aliceSent, core::Clock::system());
        m_bobActivities = activitiesFor(*m_bob, core::NetworkHttpTransport::shared(), core::Clock::system());
        m_script = std::make_unique<test::ScriptedTransport>([this](const core::HttpRequest &request) {
            const auto it = m_answers.constFind(request.url.path() == activities::kPresencePath
                                                    ? QStringLiteral("presence")
                                                    : actionOf(request));
            if (it == m_answers.constEnd())
                throw core::TransportError(QStringLiteral("connection dropped"));
            return std::optional<core::HttpResponse>(*it);
        });
        m_scripted = activitiesFor(*m_alice, *m_script, m_still);

        m_room = wait(m_alice->person.rooms->createRoom(QStringLiteral("Game night")));
        const auto bobsRoom = wait(m_bob->person.rooms->joinRoom(m_room.inviteCode));
        m_side = wait(m_alice->person.rooms->createRoom(QStringLiteral("Side room")));
        wait(m_bob->person.rooms->joinRoom(m_side.inviteCode));
        wait(m_bob->voice->join(bobsRoom));
        QTRY_VERIFY_WITH_TIMEOUT(m_bob->voice->phase() == voice::CallPhase::connected, kWaitMs);
    }

    void cleanupTestCase()
    {
        m_aliceActivities.reset();
        m_bobActivities.reset();
        m_scripted.reset();
        if (m_bob && m_bob->voice)
            wait(m_bob->voice->leave());
        m_bob.reset();
        m_alice.reset();
    }

    // Every kind of entry reads as it should; more than four people show four faces and "+n".
    void lineShowsEachEntry_data()
    {
        QTest::addColumn<int>("kind");  // -2 no entry, -1 failed, else the number of people
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("faces");
        QTest::newRow("no entry yet") << -2 << ui::kCheckingVoice << 0;
        QTest::newRow("last fetch failed") << -1 << ui::kVoiceUnavailable << 0;
        QTest::newRow("empty call") << 0 << ui::kNoOneInVoice << 0;
        QTest::newRow("three") << 3 << QStringLiteral("3 in voice") << 3;
        QTest::newRow("exactly four") << 4 << QStringLiteral("4 in voice") << 4;
        QTest::newRow("five") << 5 << QStringLiteral("+1 · in voice") << 4;
        QTest::newRow("six") << 6 << QStringLiteral("+2 · in voice") << 4;
    }
    void lineShowsEachEntry()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(int, faces);
        ui::PresenceLine line;
        const PresenceEntry crowd(ids(6));
        line.setEntry(&crowd);  // a previous state must not linger
        const PresenceEntry entry = kind == -1 ? PresenceEntry() : PresenceEntry(ids(std::max(kind, 0)));
        line.setEntry(kind == -2 ? nullptr : &entry);
        QCOMPARE(line.text(), text);
        QCOMPARE(line.shownIds(), ids(faces));
        QCOMPARE(line.findChildren<ui::ProfileBuilder *>().size(), faces);
    }

    // Rows count as watchers while their page is on top: two rows on one page are two watchers,
    // a page or a sheet over it stops them, uncovering restarts them, and a row that goes away or
    // changes room gives its watch back. The rows show the real call: Bob is in it.
    void rowsWatchWhileTheirPageIsOnTop()
    {
        auto &client = *m_aliceActivities;
        PresenceScreen screen(&client, m_alice->person.profiles.get());
        auto *first = new ui::RoomPresence(m_room.roomId);
        auto *second = new ui::RoomPresence(m_room.roomId);
        QWidget *library = screen.push({first, second}, QStringLiteral("library"));
        QTRY_COMPARE(client.watchCount(m_room.roomId), 2);
        QTRY_COMPARE_WITH_TIMEOUT(first->line()->text(), QStringLiteral("1 in voice"), kWaitMs);
        QCOMPARE(first->line()->shownIds(), QStringList{m_bob->id()});
        auto *face = first->findChild<ui::ProfileAvatar *>();
        QVERIFY(face);
        QTRY_COMPARE(face->toolTip(), face->profile().name + QStringLiteral(" is in voice"));
        QCOMPARE(second->line()->text(), QStringLiteral("1 in voice"));

        delete second;
        QCOMPARE(client.watchCount(m_room.roomId), 1);

        // The room's own page covers the list: the list's row stops, the page's row watches.
        auto *onPage = new ui::RoomPresence(m_room.roomId);
        screen.push({onPage}, QStringLiteral("room"));
        QTRY_VERIFY(onPage->isWatching());
        QVERIFY(!first->isWatching());
        QCOMPARE(client.watchCount(m_room.roomId), 1);
        QCOMPARE(onPage->line()->text(), QStringLiteral("1 in voice"));  // the last known state at once

        QVERIFY(screen.stack->pop());
        QVERIFY(first->isWatching());
        QTRY_COMPARE(client.watchCount(m_room.roomId), 1);  // the popped page goes on the next turn

        // A sheet over the list pauses it until it closes.
        auto *sheet = ui::BottomSheet::open(library, new QLabel(QStringLiteral("sheet")));
        QTRY_VERIFY(!first->isWatching());
        QCOMPARE(client.watchCount(m_room.roomId), 0);
        sheet->finish(QVariant());
        QTRY_VERIFY(first->isWatching());
        QCOMPARE(client.watchCount(m_room.roomId), 1);

        first->setRoomId(m_side.roomId);
        QCOMPARE(client.watchCount(m_room.roomId), 0);
        QCOMPARE(client.watchCount(m_side.roomId), 1);
        QTRY_COMPARE_WITH_TIMEOUT(first->line()->text(), ui::kNoOneInVoice, kWaitMs);

        // Without a client above it the row draws nothing and watches nothing.
        screen.scopes->setServices({});
        QVERIFY(!first->isWatching());
        QCOMPARE(client.watchCount(m_side.roomId), 0);
        QVERIFY(first->line()->isHidden());
    }

    void rowShowsAFailedFetch()
    {
        m_answers.clear();  // the presence request fails
        PresenceScreen screen(m_scripted.get(), nullptr);
        auto *row = new ui::RoomPresence(m_room.roomId);
        screen.push({row}, QStringLiteral("library"));
        QTRY_VERIFY(row->isWatching());
        QCOMPARE(row->line()->text(), ui::kCheckingVoice);
        wait(m_scripted->refreshPresence());
        QCOMPARE(row->line()->text(), ui::kVoiceUnavailable);
    }

    // The owner removes Bob from the side room after confirming; cancelling sends nothing. Then the
    // sheet lists him and lets him back.
    void ownerRemovesAndLetsBack()
    {
        PresenceScreen screen(m_aliceActivities.get(), m_alice->person.profiles.get());
        auto *remove = new ui::RemoveRoomMember(m_side.roomId, m_bob->id(), QStringLiteral("Bob"));
        auto *removed = new ui::RemovedMembersButton(m_side.roomId);
        screen.push({remove, removed}, QStringLiteral("room"));
        QTRY_VERIFY(removed->button()->isVisible());
        const int before = moderateRequests();

        remove->button()->click();
        QTRY_VERIFY(screen.overlay());
        QVERIFY(screen.answer(false));
        QTRY_VERIFY(!screen.overlay());
        QVERIFY(!remove->isRemoving());
        QVERIFY(remove->button()->isEnabled());
        QCOMPARE(moderateRequests(), before);

        remove->button()->click();
        QTRY_VERIFY(screen.overlay());
        QVERIFY(screen.answer(true));
        QTRY_VERIFY(remove->isRemoving());
        QVERIFY(!remove->button()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!remove->isRemoving(), kWaitMs);
        QCOMPARE(moderateRequests(), before + 1);
        QCOMPARE(screen.snack(), QString());  // success says nothing here

        removed->button()->click();
        auto *sheet = screen.window->findChild<ui::RemovedMembersSheet *>();
        QVERIFY(sheet);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->users().has_value(), kWaitMs);
        QCOMPARE(*sheet->users(), QStringList{m_bob->id()});
        QCOMPARE(sheet->message(), std::optional<QString>());
        auto *row = sheet->findChild<QWidget *>(QStringLiteral("removed-") + m_bob->id());
        QVERIFY(row);
        auto *restore = row->findChild<QPushButton *>(QStringLiteral("removed-restore"));
        QVERIFY(restore && restore->isEnabled());
        restore->click();
        QVERIFY(sheet->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->isBusy(), kWaitMs);
        QCOMPARE(sheet->users(), std::optional<QStringList>(QStringList()));
        auto *empty = sheet->findChild<QLabel *>(QStringLiteral("removed-empty"));
        QVERIFY(empty && empty->text() == ui::kNoRemovedMembers);
        QCOMPARE(sheet->findChildren<QPushButton *>(QStringLiteral("removed-restore")).size(), 0);
    }

    // A failed removal is a snack: the backend's own sentence (Bob does not own the room) or the
    // fallback when the connection drops.
    void failedRemovalIsASnack_data()
    {
        QTest::addColumn<bool>("scripted");
        QTest::addColumn<QString>("snack");
        QTest::newRow("not the owner") << false << QStringLiteral("Only the room owner can manage its members.");
        QTest::newRow("connection dropped") << true << ui::kRemoveFailed;
    }
    void failedRemovalIsASnack()
    {
        QFETCH(bool, scripted);
        QFETCH(QString, snack);
        m_answers.clear();
        PresenceScreen screen(scripted ? m_scripted.get() : m_bobActivities.get(), nullptr);
        auto *remove = new ui::RemoveRoomMember(m_side.roomId, m_alice->id(), QStringLiteral("Alice"));
        screen.push({remove}, QStringLiteral("room"));
        remove->button()->click();
        QTRY_VERIFY(screen.overlay());
        QVERIFY(screen.answer(true));
        QTRY_COMPARE_WITH_TIMEOUT(screen.snack(), snack, kWaitMs);
        QTRY_VERIFY(!remove->isRemoving());
        QVERIFY(remove->button()->isEnabled());
    }

    // The sheet's messages: a cut list says so, a failed action replaces that line, a failed load
    // keeps the list it had, and a first load that fails offers "Refresh".
    void sheetMessages()
    {
        const auto json = [](const char *body, int status = 200) {
            return test::ScriptedTransport::json(status, QByteArray(body));
        };
        m_answers.clear();
        PresenceScreen screen(m_scripted.get(), nullptr);
        auto *button = new ui::RemovedMembersButton(m_side.roomId);
        screen.push({button}, QStringLiteral("room"));
        QTRY_VERIFY(button->button()->isVisible());

        auto *failing = button->open();
        QTRY_COMPARE(failing->message(), std::optional<QString>(ui::kRemovedLoadFailed));
        QVERIFY(!failing->users());
        auto *refresh = failing->findChild<QPushButton *>(QStringLiteral("removed-refresh"));
        QVERIFY(refresh && refresh->isVisible());
        m_answers.insert(QStringLiteral("list"), json(R"({"users":["u1","u2"],"more":true})"));
        refresh->click();
        QTRY_COMPARE(failing->users(), std::optional<QStringList>(QStringList({"u1", "u2"})));
        QCOMPARE(failing->message(), std::optional<QString>(ui::kRemovedListCut));
        QVERIFY(!refresh->isVisible());

        // "restore" is not answered: the connection drops.
        wait(failing->action(QStringLiteral("u2"), QStringLiteral("restore")));
        QCOMPARE(failing->message(), std::optional<QString>(ui::kAccessUpdateFailed));
        QVERIFY(!failing->isBusy());
        for (auto *action : failing->findChildren<QPushButton *>(QStringLiteral("removed-retry")))
            QVERIFY(action->isEnabled());

        m_answers.insert(QStringLiteral("list"), json(R"({"error":"Only the room owner can manage its members."})", 403));
        wait(failing->load());
        QCOMPARE(failing->message(), std::optional<QString>(QStringLiteral("Only the room owner can manage its members.")));
        QCOMPARE(failing->users(), std::optional<QStringList>(QStringList({"u1", "u2"})));
    }
};

QTEST_MAIN(TestPresence)
#include "test_presence.moc"
