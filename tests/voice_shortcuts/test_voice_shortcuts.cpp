// The call shortcuts: keys are taken only during a call and only when turned on; the toggle
// changes the microphone exactly as the call bar's button; push to talk opens the microphone
// while its key is held and closes it after the release delay; chosen keys are refused with a
// sentence when the system or the other shortcut holds them.

#include "system_keys.h"
#include "voice_fixture.h"

#include "voice/voice_shortcuts.h"

#include <QTest>

using namespace tolvane;
using namespace tolvane::test;
using platform::GlobalShortcuts;
using platform::KeyCombination;
using voice::CallPhase;
using voice::ShortcutSettings;
using voice::ShortcutSlot;

namespace {

// Presses fake system keys and checks what `VoiceShortcuts` makes of them on a real call
// controller. Each case builds a world, adds alice, attaches a `Shortcuts` bundle to her
// controller and stores settings through `use`; what follows is read from the controller, from the
// keys currently taken in `SystemKeys` and from the recorded cues. Time passes only when a case
// advances `world.clock`, so the release delay can be tested to the millisecond. Microphone
// changes finish asynchronously, which is why their results are awaited with `QTRY_VERIFY`.
ShortcutSettings shortcuts(bool pushToTalk, const QString& toggleKey = QStringLiteral("Ctrl+M"),
                           const QString& talkKey = QStringLiteral("F8"))
{
    ShortcutSettings settings;
    // Set on here for every caller; a case that wants shortcuts off has to clear it afterwards.
    settings.enabled = true;
    settings.toggleKey = toggleKey;
    settings.pushToTalk = pushToTalk;
    settings.talkKey = talkKey;
    return settings;
}

// Copies the controller's current audio settings and replaces only the shortcuts, so the rest
// stays as it was. The check inside returns from this helper alone: a failure is recorded, but the
// calling case runs on.
void use(VoiceParty& party, const ShortcutSettings& settings)
{
    voice::AudioSettingsChange change;
    change.shortcuts = settings;
    wait(party.controller->updateAudio(party.controller->audioSettings().copyWith(change)));
    QVERIFY(!party.controller->audioMessage());
}

// Declaration order matters: `shortcuts` is given the address of `keys`, so `keys` must be built
// before it and destroyed after it. The cue callback holds `this`, so an instance must stay where
// it was built, and it must not outlive the world and party it refers to.
struct Shortcuts {
    Shortcuts(VoiceWorld& world, VoiceParty& party)
        : shortcuts(*party.controller, &keys, world.clock)
    {
        shortcuts.setCue([this](bool open) { cues.append(open); });
    }
    SystemKeys keys;
    voice::VoiceShortcuts shortcuts;
    QList<bool> cues;
};

}  // namespace

class VoiceShortcutsTest : public QObject {
    Q_OBJECT

private slots:
    void keysAreTakenOnlyDuringACallWhenTurnedOn()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        Shortcuts s(world, alice);
        // Construction alone attaches the object to the controller; no separate registration call
        // is made.
        QCOMPARE(alice.controller->shortcuts(), &s.shortcuts);

        use(alice, shortcuts(false));
        QVERIFY(!s.keys.toggle);  // no call yet: the key stays free for every program
        ShortcutSettings off = shortcuts(false);
        off.enabled = false;
        use(alice, off);
        wait(alice.controller->join(voiceRoom()));
        QVERIFY(!s.keys.toggle && !s.keys.talk);

        // Settings changed in the middle of a call take effect at once, without joining again.
        use(alice, shortcuts(false));
        QCOMPARE(s.keys.toggle.value_or(QString()), QStringLiteral("Ctrl+M"));
        QVERIFY(!s.keys.talk);
        QVERIFY(!s.shortcuts.pushToTalkOn());

        // Push to talk replaces the toggle.
        use(alice, shortcuts(true));
        QVERIFY(!s.keys.toggle);
        QCOMPARE(s.keys.talk.value_or(QString()), QStringLiteral("F8"));
        QVERIFY(s.shortcuts.pushToTalkOn());

        // Leaving gives the held key back, here the push-to-talk key.
        wait(alice.controller->leave());
        QVERIFY(!s.keys.toggle && !s.keys.talk);
    }

    void toggleKeyActsLikeTheCallBarButton()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        Shortcuts s(world, alice);
        use(alice, shortcuts(false));
        wait(alice.controller->join(voiceRoom()));
        QVERIFY(alice.controller->muted());

        s.keys.pressToggle();
        QTRY_VERIFY(!alice.controller->muted());
        QVERIFY(!alice.controller->people().first().muted);
        s.keys.pressToggle();
        QTRY_VERIFY(alice.controller->muted());
        // A cue is true for opening and false for closing, one for each change that succeeded.
        QCOMPARE(s.cues, (QList<bool>{true, false}));

        // The same failure sentence as the button, and no sound for a change that did not happen.
        alice.media->failMicrophone = true;
        s.keys.pressToggle();
        // Waits for the message rather than for `muted()`, which is already true and would pass
        // before the failed attempt had run.
        QTRY_VERIFY(alice.controller->callMessage().has_value());
        QCOMPARE(*alice.controller->callMessage(),
                 QStringLiteral("Could not use the microphone. Check its permission in your device\u2019s privacy settings."));
        QVERIFY(alice.controller->muted());
        QCOMPARE(s.cues.size(), 2);
    }

    void pushToTalkOpensWhileHeldAndClosesAfterTheDelay()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        Shortcuts s(world, alice);
        use(alice, shortcuts(true));
        wait(alice.controller->join(voiceRoom()));
        QVERIFY(alice.controller->muted());

        s.keys.talkKey(true);
        QTRY_VERIFY(!alice.controller->muted());
        QVERIFY(!alice.controller->people().first().muted);
        s.keys.talkKey(false);
        // One millisecond short of the delay; the spin then lets pending work run, so a close that
        // came too early would show.
        world.clock.advance(voice::VoiceShortcuts::kReleaseDelay - core::Millis(1));
        VoiceWorld::spin();
        QVERIFY(!alice.controller->muted());
        world.clock.advance(core::Millis(1));
        QTRY_VERIFY(alice.controller->muted());
        QVERIFY(alice.controller->people().first().muted);

        // Pressed again inside the delay: the microphone never closes in between.
        s.keys.talkKey(true);
        QTRY_VERIFY(!alice.controller->muted());
        s.keys.talkKey(false);
        // Must stay below `kReleaseDelay`, or the microphone would close before the second press.
        world.clock.advance(core::Millis(100));
        int closes = 0;
        // Adds 1 for each change notice that finds the microphone muted, so even a brief close
        // that has reopened by the final check is counted.
        QObject::connect(alice.controller.get(), &core::Notifier::changed, [&] { closes += alice.controller->muted(); });
        s.keys.talkKey(true);
        // A full delay after the second press: a close still pending from the earlier release
        // would have come due by now.
        world.clock.advance(voice::VoiceShortcuts::kReleaseDelay);
        VoiceWorld::spin();
        QCOMPARE(closes, 0);
        QVERIFY(!alice.controller->muted());
        // Cues follow the key, not the microphone: the fourth entry, false, belongs to the release
        // after which the microphone stayed open.
        QCOMPARE(s.cues, (QList<bool>{true, false, true, false, true}));

        // A tap shorter than one microphone change still ends closed.
        s.keys.talkKey(false);
        world.clock.advance(voice::VoiceShortcuts::kReleaseDelay);
        QTRY_VERIFY(alice.controller->muted());
        s.keys.talkKey(true);
        s.keys.talkKey(false);
        world.clock.advance(voice::VoiceShortcuts::kReleaseDelay);
        // Waits for the change to finish first; the microphone may still read as muted from before
        // the tap, so the next check alone could pass too early.
        QTRY_VERIFY(!alice.controller->changingMicrophone());
        QTRY_VERIFY(alice.controller->muted());
    }

    void turningPushToTalkOnClosesAnOpenMicrophone()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        Shortcuts s(world, alice);
        wait(alice.controller->join(voiceRoom()));
        wait(alice.controller->toggleMicrophone());
        QVERIFY(!alice.controller->muted());
        use(alice, shortcuts(true));
        QTRY_VERIFY(alice.controller->muted());
        // No key was pressed, so this close makes no sound.
        QVERIFY(s.cues.isEmpty());
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("hasGlobalKeys");
        QTest::addColumn<QString>("combination");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("sentence");
        const int toggle = static_cast<int>(ShortcutSlot::toggle);
        const int talk = static_cast<int>(ShortcutSlot::talk);
        // An empty sentence stands for no refusal, because the test reads the result with
        // `value_or(QString())`.
        QTest::newRow("free") << true << "Ctrl+K" << toggle << QString();
        QTest::newRow("held by another program")
            << true << "Ctrl+Alt+T" << toggle
            << "Another program already uses Ctrl+Alt+T as a shortcut. Choose another combination.";
        // Push to talk only watches its key, so another program's shortcut does not stop it.
        QTest::newRow("watched, not taken") << true << "Ctrl+Alt+T" << talk << QString();
        // Clashes with the stored settings, whose defaults are F8 for talking and Ctrl+M for the
        // toggle. The other slot's key is refused even though push to talk is off in these
        // settings.
        QTest::newRow("the push-to-talk key") << true << "F8" << toggle << "F8 is already your push-to-talk key.";
        QTest::newRow("the toggle key") << true << "Ctrl+M" << talk << "Ctrl+M already toggles your microphone.";
        QTest::newRow("no global keys") << false << "Ctrl+K" << toggle << "This session does not allow global shortcuts.";
    }
    void refusals()
    {
        QFETCH(bool, hasGlobalKeys);
        QFETCH(QString, combination);
        QFETCH(int, slot);
        QFETCH(QString, sentence);
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        Shortcuts s(world, alice);
        s.keys.hasGlobalKeys = hasGlobalKeys;
        s.keys.heldByOthers.insert(QStringLiteral("Ctrl+Alt+T"));
        use(alice, shortcuts(false));
        const auto key = KeyCombination::fromText(combination);
        QVERIFY(key);
        // Asked outside a call, while no key is taken: the refusal depends on the stored settings
        // and the system's answer, not on a running shortcut.
        QCOMPARE(s.shortcuts.refusal(*key, static_cast<ShortcutSlot>(slot)).value_or(QString()), sentence);
    }

    void aKeyTakenByAnotherProgramDuringTheCallIsReported()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        Shortcuts s(world, alice);
        use(alice, shortcuts(false));
        // Set after the settings were accepted, so the clash first appears when joining tries to
        // take the key. The join itself still completes.
        s.keys.heldByOthers.insert(QStringLiteral("Ctrl+M"));
        wait(alice.controller->join(voiceRoom()));
        QVERIFY(!s.keys.toggle);
        QCOMPARE(s.shortcuts.problem().value_or(QString()),
                 QStringLiteral("Another program already uses Ctrl+M as a shortcut. Choose another combination."));
        wait(alice.controller->leave());
        // The problem belongs to the call and goes away with it.
        QVERIFY(!s.shortcuts.problem());
    }
};

QTEST_GUILESS_MAIN(VoiceShortcutsTest)
#include "test_voice_shortcuts.moc"
