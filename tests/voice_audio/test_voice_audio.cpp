// Audio preferences, listening levels and the preference store they live in. Every test uses a
// QSettings file in a temporary folder, never the user's real settings.

#include "platform/platform_preference_store.h"
#include "voice/voice_audio_settings.h"
#include "voice/voice_participant_volume.h"

#include "test_wait.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace tolvane;
using voice::AudioRoute;
using voice::AudioSettings;
using voice::ListeningLevels;

namespace {

// Infinity and NaN cannot be written in JSON, so these two feed the functions that take doubles
// directly. The tables of stored text use an overflowing literal such as 1e999 instead.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fails every operation, as a locked or corrupt platform store would.
class FailingStore final : public platform::PreferenceStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw platform::PreferenceStoreError(QStringLiteral("read refused"));
        // This line is never reached, but a co_return in the body is what makes the function a
        // coroutine. The exception is then held in the returned task and comes out where the task
        // is awaited, not at the call itself.
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override
    {
        throw platform::PreferenceStoreError(QStringLiteral("write refused"));
        co_return;
    }
    QCoro::Task<> remove(QString) override
    {
        throw platform::PreferenceStoreError(QStringLiteral("remove refused"));
        co_return;
    }
};

}  // namespace

// The route column of loadsStoredPreferences_data carries this enum through the metatype system.
// The macro has to stand at global scope, outside the anonymous namespace above.
Q_DECLARE_METATYPE(AudioRoute)

class TestVoiceAudio : public QObject {
    Q_OBJECT

private:
    // Declared before m_store and therefore destroyed after it, so the store is gone by the time
    // the folder and its files are deleted.
    QTemporaryDir m_dir;
    std::unique_ptr<platform::QSettingsPreferenceStore> m_store;
    // Qt Test runs all the tests on one object and nothing resets this counter, so a file name is
    // not handed out twice in a run.
    int m_fileCounter = 0;

    // Only builds a path and creates nothing, so a store opened on it starts without any keys.
    QString freshFile() { return m_dir.filePath(QStringLiteral("prefs-%1.ini").arg(++m_fileCounter)); }
    // Writes raw text straight to the preference store, past the settings classes, so a test can
    // plant records that those classes would not write themselves.
    void put(const QString& key, const QString& text) { test::wait(m_store->write(key, text)); }

private slots:
    // Qt Test calls this before every test function and again before every data row. What one row
    // stores is therefore invisible to the next.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_store = std::make_unique<platform::QSettingsPreferenceStore>(freshFile());
    }

    void preferenceStoreKeepsTextExactly_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("json with commas and quotes")
            << "voice.audio.v1" << "{\"input\":1.0,\"output\":0.5,\"route\":\"a, \\\"b\\\"\"}";
        QTest::newRow("unicode") << "voice.people.v1.u1" << QStringLiteral("{\"Zoë\":0.5,\"名前\":1}");
        // An empty value must still count as stored: the test requires has_value() before it
        // compares the text.
        QTest::newRow("empty text") << "sound.muted" << QString();
        // QSettings treats a slash in a key as a group separator, and the backslash and "%2F"
        // could collide with an escaping scheme. The key has to come back as one flat name.
        QTest::newRow("slash in key stays one key") << "voice.people.v1.a/b\\c%2F" << "{}";
        // Spaces at the start, semicolons, brackets, equals signs and line breaks all have a
        // meaning in an ini file, so they survive only if the value is properly quoted or escaped.
        QTest::newRow("leading spaces and ini specials") << "k" << "  ;[x]=y # z\n\tw";
    }
    void preferenceStoreKeepsTextExactly()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString file = freshFile();
        {
            // The inner scope destroys the writer before the reader opens the same file, so the
            // value cannot come from a writer that is still alive.
            platform::QSettingsPreferenceStore writer(file);
            test::wait(writer.write(key, value));
        }
        platform::QSettingsPreferenceStore reader(file);  // a later run of the app
        const auto read = test::wait(reader.read(key));
        QVERIFY(read.has_value());
        QCOMPARE(*read, value);
        // A key that merely begins with the stored one must not match.
        QVERIFY(!test::wait(reader.read(key + QStringLiteral("x"))).has_value());
        // If the slash had split the key into a group and a child, the part before it might answer
        // as a key of its own.
        if (key.contains(QLatin1Char('/')))
            QVERIFY(!test::wait(reader.read(QStringLiteral("voice.people.v1.a"))).has_value());
        test::wait(reader.remove(key));
        QVERIFY(!test::wait(reader.read(key)).has_value());
        test::wait(reader.remove(key));  // removing nothing is fine
    }

    // Each row gives a stored record and the six values expected from it. A field that is missing
    // or has the wrong type falls back alone, to 1.0, 1.0, true, true, true or automatic, and the
    // other fields keep what was stored.
    void loadsStoredPreferences_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<double>("input");
        QTest::addColumn<double>("output");
        QTest::addColumn<bool>("noise");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<bool>("autoGain");
        QTest::addColumn<AudioRoute>("route");
        const auto a = AudioRoute::automatic;
        QTest::newRow("all set") << R"({"input":0.25,"output":0.4,"noise":false,"echo":false,"autoGain":false,"route":"receiver"})"
                                 << 0.25 << 0.4 << false << false << false << AudioRoute::receiver;
        QTest::newRow("empty object") << "{}" << 1.0 << 1.0 << true << true << true << a;
        // The two volumes have different upper limits: input is cut to 2.0 and output, in the next
        // row, to 1.0. Both stop at 0.0 below.
        QTest::newRow("input above range") << R"({"input":5})" << 2.0 << 1.0 << true << true << true << a;
        QTest::newRow("output above range") << R"({"output":1.5})" << 1.0 << 1.0 << true << true << true << a;
        QTest::newRow("output negative") << R"({"output":-1})" << 1.0 << 0.0 << true << true << true << a;
        QTest::newRow("input text") << R"({"input":"loud"})" << 1.0 << 1.0 << true << true << true << a;
        // 1e999 is too large for a double. It counts as not finite and gives the default 1.0, not
        // the upper limit 2.0, while the valid output of 0.5 in the same record is kept.
        QTest::newRow("input infinite") << R"({"input":1e999,"output":0.5})" << 1.0 << 0.5 << true << true << true << a;
        // Minus infinity also gives the default 1.0. Clamping it like an ordinary negative number
        // would have silenced the output.
        QTest::newRow("output minus infinite") << R"({"input":0.5,"output":-1e999})" << 0.5 << 1.0 << true << true << true << a;
        // 1e-999 is too small for a double and becomes zero, which is a valid volume and is not
        // replaced by the default.
        QTest::newRow("tiny number is zero") << R"({"output":1e-999})" << 1.0 << 0.0 << true << true << true << a;
        // This does not fit a 64-bit integer but is finite as a double, about 1.2e29, so it is
        // clamped to 2.0 instead of being treated like 1e999.
        QTest::newRow("big integer clamps") << R"({"input":123456789012345678901234567890})" << 2.0 << 1.0 << true << true << true << a;
        QTest::newRow("input null") << R"({"input":null})" << 1.0 << 1.0 << true << true << true << a;
        // Switches accept only JSON booleans. The text "false" here and the number 0 in the echo
        // row both leave the default of true.
        QTest::newRow("noise as text") << R"({"noise":"false"})" << 1.0 << 1.0 << true << true << true << a;
        QTest::newRow("noise false") << R"({"noise":false})" << 1.0 << 1.0 << false << true << true << a;
        QTest::newRow("echo as number") << R"({"echo":0})" << 1.0 << 1.0 << true << true << true << a;
        QTest::newRow("autoGain false") << R"({"autoGain":false})" << 1.0 << 1.0 << true << true << false << a;
        QTest::newRow("route unknown") << R"({"route":"speaker"})" << 1.0 << 1.0 << true << true << true << a;
        QTest::newRow("route phone") << R"({"route":"phone"})" << 1.0 << 1.0 << true << true << true << AudioRoute::phone;
        // Route names are matched with their case, so "Phone" is as unknown as "speaker".
        QTest::newRow("route wrong case") << R"({"route":"Phone"})" << 1.0 << 1.0 << true << true << true << a;
        QTest::newRow("route not text") << R"({"route":1})" << 1.0 << 1.0 << true << true << true << a;
        // The overflowing number sits inside a string here, so it is just an unknown route name
        // and must not disturb the input of 0.5 beside it.
        QTest::newRow("infinity inside text is text") << R"({"route":"1e999","input":0.5})" << 0.5 << 1.0 << true << true << true << a;
        // Fall back to the default record as a whole.
        QTest::newRow("array") << R"([{"input":0.5}])" << 1.0 << 1.0 << true << true << true << a;
        QTest::newRow("not json") << "input=0.5" << 1.0 << 1.0 << true << true << true << a;
        // The 0.5 before the break is readable, yet the expected input is 1.0: nothing is salvaged
        // from a record that does not parse.
        QTest::newRow("truncated") << R"({"input":0.5,)" << 1.0 << 1.0 << true << true << true << a;
        QTest::newRow("null") << "null" << 1.0 << 1.0 << true << true << true << a;
        QTest::newRow("number") << "0.5" << 1.0 << 1.0 << true << true << true << a;
        // The first object is complete, but more content after it makes the whole text invalid, so
        // its 0.5 is dropped too.
        QTest::newRow("two values") << R"({"input":0.5} {})" << 1.0 << 1.0 << true << true << true << a;
        QTest::newRow("empty text") << "" << 1.0 << 1.0 << true << true << true << a;
    }
    void loadsStoredPreferences()
    {
        QFETCH(QString, stored);
        QFETCH(double, input);
        QFETCH(double, output);
        QFETCH(bool, noise);
        QFETCH(bool, echo);
        QFETCH(bool, autoGain);
        QFETCH(AudioRoute, route);
        put(QStringLiteral("voice.audio.v1"), stored);
        // The temporary settings store lives until the end of this full expression, so it outlasts
        // the wait on its own task.
        const AudioSettings settings = test::wait(voice::AudioSettingsStore(*m_store).load());
        QCOMPARE(settings.inputVolume(), input);
        // QCOMPARE allows doubles a small relative difference, but an expected 0.0 leaves no
        // slack, so the negative and tiny rows must give exactly zero.
        QCOMPARE(settings.outputVolume(), output);
        QCOMPARE(settings.noiseReduction(), noise);
        QCOMPARE(settings.echoCancellation(), echo);
        QCOMPARE(settings.autoGain(), autoGain);
        QCOMPARE(settings.route(), route);
    }

    void nothingStoredGivesDefaults()
    {
        // init() has just opened a new file, so the key is absent. That has to yield the defaults
        // and not an error.
        QCOMPARE(test::wait(voice::AudioSettingsStore(*m_store).load()), voice::kDefaultAudioSettings);
    }

    void savesInTheFixedFormatAndReadsItBack()
    {
        voice::AudioSettingsStore store(*m_store);
        test::wait(store.save(voice::kDefaultAudioSettings));
        // The raw text is compared, which pins the member order and the "1.0" spelling of whole
        // numbers. Default shortcuts add no member.
        QCOMPARE(*test::wait(m_store->read(QStringLiteral("voice.audio.v1"))),
                 QStringLiteral(R"({"input":1.0,"output":1.0,"noise":true,"echo":true,"autoGain":true,"route":"automatic"})"));

        // Designated initialisers must follow the order in which the fields are declared. Noise
        // and autoGain are left out and so keep their values from the defaults.
        const AudioSettings changed = voice::kDefaultAudioSettings.copyWith(
            {.inputVolume = 1.5, .outputVolume = 0.35, .echoCancellation = false, .route = AudioRoute::phone});
        test::wait(store.save(changed));
        QCOMPARE(*test::wait(m_store->read(QStringLiteral("voice.audio.v1"))),
                 QStringLiteral(R"({"input":1.5,"output":0.35,"noise":true,"echo":false,"autoGain":true,"route":"phone"})"));
        QCOMPARE(test::wait(store.load()), changed);
    }

    void shortcutsAreStoredWithThePreferences_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("toggleKey");
        QTest::addColumn<bool>("pushToTalk");
        QTest::addColumn<QString>("talkKey");
        QTest::addColumn<bool>("sound");
        // Ends right after the "shortcuts" name. Each row supplies the value and the brace that
        // closes the outer record, so the rows differ in nothing else.
        const QString head = QStringLiteral(R"({"input":1.0,"output":1.0,"noise":true,"echo":true,"autoGain":true,"route":"automatic","shortcuts":)");
        QTest::newRow("set") << head + R"({"enabled":true,"toggle":"Ctrl+Shift+M","pushToTalk":true,"talk":"F8","sound":false}})"
                             << true << "Ctrl+Shift+M" << true << "F8" << false;
        // "Ctrl+" has no final key and "A, B" is two combinations in sequence. Each becomes an
        // empty key, while the valid enabled flag beside them is kept.
        QTest::newRow("keys that are not one combination")
            << head + R"({"enabled":true,"toggle":"Ctrl+","pushToTalk":false,"talk":"A, B","sound":true}})" << true << ""
            << false << "" << true;
        // "ctrl+m" is dropped for its spelling and not rewritten to the "Ctrl+Shift+M" style that
        // the first row accepts.
        QTest::newRow("a lone modifier or a foreign spelling")
            << head + R"({"enabled":true,"toggle":"Ctrl","pushToTalk":false,"talk":"ctrl+m","sound":true}})" << true << ""
            << false << "" << true;
        // Every member falls back by itself: the switches to false, the keys to empty text and
        // sound to true. The next row reaches the same values because the whole member is not an
        // object.
        QTest::newRow("wrong types") << head + R"({"enabled":"yes","toggle":5,"pushToTalk":1,"talk":null,"sound":[]}})"
                                     << false << "" << false << "" << true;
        QTest::newRow("not an object") << head + R"("Ctrl+M"})" << false << "" << false << "" << true;
    }
    void shortcutsAreStoredWithThePreferences()
    {
        QFETCH(QString, stored);
        QFETCH(bool, enabled);
        QFETCH(QString, toggleKey);
        QFETCH(bool, pushToTalk);
        QFETCH(QString, talkKey);
        QFETCH(bool, sound);
        put(QStringLiteral("voice.audio.v1"), stored);
        voice::AudioSettingsStore store(*m_store);
        const AudioSettings settings = test::wait(store.load());
        const voice::ShortcutSettings& shortcuts = settings.shortcuts();
        QCOMPARE(shortcuts.enabled, enabled);
        QCOMPARE(shortcuts.toggleKey, toggleKey);
        QCOMPARE(shortcuts.pushToTalk, pushToTalk);
        QCOMPARE(shortcuts.talkKey, talkKey);
        QCOMPARE(shortcuts.sound, sound);
        // Saved back, a record with default shortcuts has no member for them.
        test::wait(store.save(settings));
        // Loading has already emptied unusable keys, so the saved record holds the cleaned values
        // and a second load must change nothing more.
        QCOMPARE(test::wait(store.load()), settings);
        const QString text = *test::wait(m_store->read(QStringLiteral("voice.audio.v1")));
        // Compares the presence of the member with whether the shortcuts differ from a
        // default-constructed value, so a missing member and a needless one both fail.
        QCOMPARE(text.contains(QLatin1String("shortcuts")), shortcuts != voice::ShortcutSettings{});
    }

    void copyWithReplacesAndClamps_data()
    {
        QTest::addColumn<double>("inputGiven");
        QTest::addColumn<double>("outputGiven");
        QTest::addColumn<double>("input");
        QTest::addColumn<double>("output");
        QTest::newRow("inside") << 0.5 << 0.5 << 0.5 << 0.5;
        QTest::newRow("above") << 3.0 << 1.2 << 2.0 << 1.0;
        QTest::newRow("below") << -0.1 << -5.0 << 0.0 << 0.0;
        QTest::newRow("edges") << 2.0 << 1.0 << 2.0 << 1.0;
        // Values that are not finite become 1.0. They neither go to a limit nor leave the previous
        // 0.7 in place.
        QTest::newRow("not finite") << kNaN << kInf << 1.0 << 1.0;
    }
    void copyWithReplacesAndClamps()
    {
        QFETCH(double, inputGiven);
        QFETCH(double, outputGiven);
        QFETCH(double, input);
        QFETCH(double, output);
        // 0.7 appears in no expected column, so a volume that was wrongly left alone would show.
        // Noise, autoGain and route also differ from the defaults, which exposes a copy that
        // resets them.
        const AudioSettings base(0.7, 0.7, false, true, false, AudioRoute::receiver);
        const AudioSettings changed = base.copyWith({.inputVolume = inputGiven, .outputVolume = outputGiven});
        QCOMPARE(changed.inputVolume(), input);
        QCOMPARE(changed.outputVolume(), output);
        // Fields not named keep their value, and the original is untouched.
        QCOMPARE(changed.noiseReduction(), false);
        QCOMPARE(changed.echoCancellation(), true);
        QCOMPARE(changed.autoGain(), false);
        QCOMPARE(changed.route(), AudioRoute::receiver);
        QCOMPARE(base.inputVolume(), 0.7);
        QCOMPARE(base.copyWith({}), base);
    }

    // A failing store is not the same as an empty one: loading audio settings must pass the error
    // on instead of returning defaults. Listening levels are the exception, and only on load,
    // where the error becomes an empty map.
    void storeFailuresPassOnExceptWhenLoadingLevels()
    {
        FailingStore failing;
        QVERIFY_THROWS_EXCEPTION(platform::PreferenceStoreError, test::wait(voice::AudioSettingsStore(failing).load()));
        QVERIFY_THROWS_EXCEPTION(platform::PreferenceStoreError,
                                 test::wait(voice::AudioSettingsStore(failing).save(voice::kDefaultAudioSettings)));
        // The map is empty, but saving it must still reach the store, otherwise nothing would
        // throw here.
        QVERIFY_THROWS_EXCEPTION(platform::PreferenceStoreError,
                                 test::wait(voice::ParticipantVolumeStore(failing).save(QStringLiteral("u1"), {})));
        QVERIFY(test::wait(voice::ParticipantVolumeStore(failing).load(QStringLiteral("u1"))).isEmpty());
    }

    void safeParticipantVolume_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("safe");
        QTest::newRow("inside") << 0.5 << 0.5;
        QTest::newRow("zero") << 0.0 << 0.0;
        QTest::newRow("max") << 2.0 << 2.0;
        QTest::newRow("above") << 3.0 << 2.0;
        QTest::newRow("below") << -1.0 << 0.0;
        // Infinity of either sign and NaN mean normal volume, 1.0. Only finite numbers are clamped
        // to the range 0.0 to 2.0.
        QTest::newRow("infinite") << kInf << 1.0;
        QTest::newRow("minus infinite") << -kInf << 1.0;
        QTest::newRow("nan") << kNaN << 1.0;
    }
    void safeParticipantVolume()
    {
        QFETCH(double, level);
        QFETCH(double, safe);
        QCOMPARE(voice::safeParticipantVolume(level), safe);
    }

    // The gain is the playback volume, clamped to 0.0 to 1.0, times the person's level, made safe
    // as in safeParticipantVolume. With 0.5 and 7.0 the level becomes 2.0 and the gain 0.5 * 2.0 =
    // 1.0.
    void listeningGain_data()
    {
        QTest::addColumn<double>("playback");
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("gain");
        QTest::newRow("half playback, double level") << 0.5 << 2.0 << 1.0;
        QTest::newRow("full playback, double level") << 1.0 << 2.0 << 2.0;
        QTest::newRow("non-finite level") << 1.0 << kInf << 1.0;
        QTest::newRow("playback above range") << 1.5 << 1.0 << 1.0;
        QTest::newRow("playback below range") << -1.0 << 1.0 << 0.0;
        QTest::newRow("muted person") << 0.8 << 0.0 << 0.0;
        QTest::newRow("level above range") << 0.5 << 7.0 << 1.0;
    }
    void listeningGain()
    {
        QFETCH(double, playback);
        QFETCH(double, level);
        QFETCH(double, gain);
        QCOMPARE(voice::listeningGain(playback, level), gain);
    }

    void loadsListeningLevels_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<ListeningLevels>("levels");
        QTest::newRow("text entry skipped, 7 clamped")
            << R"({"a":0.5,"b":"loud","c":7})" << ListeningLevels{{"a", 0.5}, {"c", 2.0}};
        // Numbers that overflow stay in the map as 1.0, whereas "d" holds text and is left out
        // altogether.
        QTest::newRow("infinite, above, below, text")
            << R"({"a":1e999,"b":3.0,"c":-1,"d":"x","e":-1e999})"
            << ListeningLevels{{"a", 1.0}, {"b", 2.0}, {"c", 0.0}, {"e", 1.0}};
        QTest::newRow("non-numbers skipped")
            << R"({"a":true,"b":null,"c":[1],"d":{"x":1},"e":1})" << ListeningLevels{{"e", 1.0}};
        QTest::newRow("integers") << R"({"a":0,"b":2})" << ListeningLevels{{"a", 0.0}, {"b", 2.0}};
        QTest::newRow("array") << R"([0.5])" << ListeningLevels{};
        QTest::newRow("not json") << "a=0.5" << ListeningLevels{};
        // Only the closing brace is missing, yet "a" is lost as well: a text that does not parse
        // gives an empty map.
        QTest::newRow("truncated") << R"({"a":0.5)" << ListeningLevels{};
        QTest::newRow("empty object") << "{}" << ListeningLevels{};
    }
    void loadsListeningLevels()
    {
        QFETCH(QString, stored);
        QFETCH(ListeningLevels, levels);
        put(QStringLiteral("voice.people.v1.me"), stored);
        QCOMPARE(test::wait(voice::ParticipantVolumeStore(*m_store).load(QStringLiteral("me"))), levels);
    }

    void loadsOnlyTheFirstThousandStoredLevels()
    {
        // Stored order is the reverse of sorted order, and the first entry is not a number: it
        // still counts toward the thousand.
        QString stored = QStringLiteral("{\"zzz\":\"text\"");
        // Counts down from u1004 to u0001. Padding to four digits makes text order equal number
        // order, so keeping the first thousand in sorted order would pick visibly different
        // people.
        for (int i = 1004; i >= 1; --i)
            stored += QStringLiteral(",\"u%1\":0.5").arg(i, 4, 10, QLatin1Char('0'));
        stored += QLatin1Char('}');
        put(QStringLiteral("voice.people.v1.me"), stored);
        const ListeningLevels levels = test::wait(voice::ParticipantVolumeStore(*m_store).load(QStringLiteral("me")));
        // The text entry uses one of the thousand places, leaving 999 for numbers: u1004 down to
        // u0006. u0005 is the 1001st entry and the first to be cut.
        QCOMPARE(levels.size(), 999);
        QVERIFY(levels.contains(QStringLiteral("u1004")));
        QVERIFY(levels.contains(QStringLiteral("u0006")));
        QVERIFY(!levels.contains(QStringLiteral("u0005")));
        QVERIFY(!levels.contains(QStringLiteral("u0001")));
    }

    void listeningLevelsAreKeptPerAccount()
    {
        voice::ParticipantVolumeStore store(*m_store);
        QVERIFY(test::wait(store.load(QStringLiteral("alice"))).isEmpty());
        test::wait(store.save(QStringLiteral("alice"), {{"bob", 0.25}, {"carol", 2.0}}));
        test::wait(store.save(QStringLiteral("bob"), {{"alice", 0.0}}));
        // The parentheses around the expected map keep the commas in its braces from being read as
        // separators between macro arguments. Alice's levels must be unchanged after Bob's were
        // saved.
        QCOMPARE(test::wait(store.load(QStringLiteral("alice"))), (ListeningLevels{{"bob", 0.25}, {"carol", 2.0}}));
        QCOMPARE(test::wait(store.load(QStringLiteral("bob"))), (ListeningLevels{{"alice", 0.0}}));
        // The account name is the last part of the key. A level of zero is written out like any
        // other, since leaving it out would bring that person back at 1.0.
        QCOMPARE(*test::wait(m_store->read(QStringLiteral("voice.people.v1.bob"))), QStringLiteral(R"({"alice":0.0})"));
        // Saving replaces the whole map.
        test::wait(store.save(QStringLiteral("alice"), {{"dave", 1.5}}));
        QCOMPARE(test::wait(store.load(QStringLiteral("alice"))), (ListeningLevels{{"dave", 1.5}}));
    }

    void unsafeLevelsAreNotSaved()
    {
        voice::ParticipantVolumeStore store(*m_store);
        test::wait(store.save(QStringLiteral("me"), {{"a", kInf}, {"b", 9.0}, {"c", -2.0}}));
        // Reads the stored text directly, because load() cleans values too and would hide an
        // unsafe number on disk. Infinity is saved as 1.0, 9.0 as 2.0 and -2.0 as 0.0, and no
        // entry is dropped.
        QCOMPARE(*test::wait(m_store->read(QStringLiteral("voice.people.v1.me"))),
                 QStringLiteral(R"({"a":1.0,"b":2.0,"c":0.0})"));
    }

    void levelOfAnAbsentPersonIsOne()
    {
        // This map is built in memory and has not been through load() or save(), so the lookup
        // itself has to turn the NaN of "b" into 1.0.
        const ListeningLevels levels{{"a", 0.25}, {"b", kNaN}};
        QCOMPARE(voice::listeningLevelOf(levels, QStringLiteral("a")), 0.25);
        QCOMPARE(voice::listeningLevelOf(levels, QStringLiteral("b")), 1.0);
        QCOMPARE(voice::listeningLevelOf(levels, QStringLiteral("nobody")), 1.0);
    }
};

// Runs the tests under a QCoreApplication, so no display or GUI platform is needed.
QTEST_GUILESS_MAIN(TestVoiceAudio)
#include "test_voice_audio.moc"
