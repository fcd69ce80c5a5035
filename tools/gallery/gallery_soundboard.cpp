// Gallery states of the soundboard: the sheet in a call with a few own sounds, outside a call,
// while a clip plays (and the cool-down runs), during the cool-down alone, with an error, with
// the full 20 own sounds, while a file is being added; and the call panel's button.

#include "gallery_call.h"
#include "gallery_hold.h"
#include "gallery_registry.h"

#include "core/core_task.h"
#include "domain/domain_sound_clip.h"
#include "soundboard/soundboard_basic_sounds.h"
#include "soundboard/soundboard_service.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/shell/shell_scopes.h"
#include "ui/soundboard/soundboard_button.h"
#include "ui/soundboard/soundboard_sheet.h"
#include "ui/voice/voice_panel.h"
#include "voice/voice_controller.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace tolvane::gallery {

namespace {

using namespace tolvane::ui;

// Builds the gallery pictures of the soundboard around a real Soundboard and voice controller.
// Setup describes a state, and window() turns it into a temporary folder with a library file, a
// scripted call and either a lone button or a call panel. Player and file chooser are replaced, so
// no sound is heard and an opened chooser never returns. The actions start a sound or an import
// where needed and then click the button to open the sheet. The library must be on disk before the
// board loads it.
const domain::SavedRoom kRoom{QStringLiteral("Gh7YtU2kLp9QwE4rTz6M"), QStringLiteral("The usual crew"), kGallerySelf,
                              QStringLiteral("ABCDEFGHJKMNPQRS"), QDateTime::currentDateTimeUtc(), false};

// Plays nothing; reports the given duration for every clip.
class SilentPlayer final : public soundboard::AudioPlayer {
public:
    explicit SilentPlayer(std::chrono::microseconds duration) : m_duration(duration) {}
    QCoro::Task<std::chrono::microseconds> load(QString) override { co_return m_duration; }
    void play() override {}
    void stop() override {}
    void setVolume(double) override {}

private:
    std::chrono::microseconds m_duration;
};

// A file chooser the user keeps open.
class OpenPicker final : public soundboard::FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickAudioFile() override
    {
        // The chooser stays suspended here, so the empty result below is not delivered while the
        // hold lasts.
        const GalleryHold hold;
        co_await hold;
        co_return std::nullopt;
    }

private:
};

const QStringList kOwnNames{QStringLiteral("Air Horn"), QStringLiteral("Sad trombone"),
                            QStringLiteral("Crowd cheering in a very large stadium"), QStringLiteral("Ding")};

// The entries name only the fields they change. Designated initializers must follow the order of
// declaration, so take care when moving fields.
struct Setup {
    bool inCall = true;
    int ownSounds = 3;
    bool corruptLibrary = false;
    // The default is 0.8 seconds per clip. The cool-down state uses 0, so that no playing time is
    // left and only the cool-down shows.
    std::chrono::microseconds duration{800'000};
    bool pickerOpen = false;
    bool callPanel = false;  // the button on the call panel instead of on its own
};

// Writes the library as a JSON array. The first four clips take the names above and later ones are
// numbered from their position: 20 clips end with Clip 5 to Clip 20, and a count of 0 gives [].
QByteArray libraryOf(int count)
{
    QByteArrayList items;
    for (int i = 0; i < count; ++i) {
        const QString name = i < kOwnNames.size() ? kOwnNames.at(i) : QStringLiteral("Clip %1").arg(i + 1);
        // The 64 bytes are filler, not a real recording; SilentPlayer ignores the file it is told
        // to load.
        items << domain::SoundClip{name, QStringLiteral("wav"), QByteArray(64, 'a')}.toJson();
    }
    return "[" + items.join(',') + "]";
}

QWidget *window(const Setup &setup)
{
    auto *window = new QWidget;
    auto *auth = new GalleryAuth;
    auto *folder = new QTemporaryDir;
    // Deleting the QTemporaryDir also removes the folder from disk. This runs after the window has
    // deleted its children, so the board no longer needs the files.
    QObject::connect(window, &QObject::destroyed, [auth, folder] {
        delete auth;
        delete folder;
    });
    QFile library(folder->filePath(QStringLiteral("library.json")));
    // The corrupt variant stops after the first key, so it cannot be parsed as JSON and the board
    // has a load error to show.
    if (library.open(QIODevice::WriteOnly))
        library.write(setup.corruptLibrary ? QByteArray("[{\"name\":") : libraryOf(setup.ownSounds));
    library.close();

    voice::VoiceControllerSetup voiceSetup;
    voiceSetup.auth = auth;
    CallScript script;
    script.people = {{kGallerySelf, QStringLiteral("Ana"), true, false, true}};
    voiceSetup.connectionFactory = [script]() -> std::unique_ptr<voice::VoiceConnection> {
        return std::make_unique<GalleryConnection>(script);
    };
    auto *controller = new voice::VoiceController(std::move(voiceSetup), window);

    soundboard::SoundboardSetup boardSetup;
    boardSetup.voice = controller;
    boardSetup.folder = folder->path();
    boardSetup.playbackFolder = folder->path();
    // Copied so that the player factory does not refer to the setup argument after this function
    // has returned.
    const auto duration = setup.duration;
    boardSetup.makePlayer = [duration] { return std::make_unique<SilentPlayer>(duration); };
    // Only the busy state replaces the chooser; otherwise the setup keeps its default.
    if (setup.pickerOpen)
        boardSetup.picker = std::make_shared<OpenPicker>();
    auto *board = new soundboard::Soundboard(std::move(boardSetup), window);
    // Started without waiting, after the library file has been closed.
    core::detach(board->load());

    ScopeServices services;
    services.voice = controller;
    services.soundboard = board;
    services.profiles = new GalleryProfiles(window);
    new ScopeHost(window, services);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 24, 24, 24);
    if (setup.callPanel) {
        auto *panel = new VoicePanel(kRoom);
        VoicePanelHooks hooks;
        // The panel gets its soundboard button through this hook, whichever room it is asked for.
        hooks.soundboardButton = [](const domain::SavedRoom &) -> QWidget * { return new SoundboardButton; };
        panel->setHooks(hooks);
        layout->addWidget(panel);
    } else {
        layout->addWidget(new SoundboardButton, 0, Qt::AlignLeft);
    }
    // The stretch takes the spare height, so the button or panel stays at the top.
    layout->addStretch(1);
    // Without a call the controller still exists but has joined no room.
    if (setup.inCall)
        core::detach(controller->join(kRoom));
    return window;
}

// Called while the table below is constructed, before main. It only stores a copy of the setup,
// and the window is built when the returned function runs.
std::function<QWidget *(const GalleryContext &)> sheetWindow(Setup setup)
{
    return [setup](const GalleryContext &) { return window(setup); };
}

// The board is a QObject child of the window, not a widget, and findChild reaches it all the same.
soundboard::Soundboard *boardOf(QWidget *window)
{
    return window->findChild<soundboard::Soundboard *>();
}

// Clicks the real button, so the sheet opens the way it does for a user. A window without the
// button is left as it is.
void openSheet(QWidget *window)
{
    if (auto *button = window->findChild<SoundboardButton *>())
        button->button()->click();
}

// The sound is sent before the sheet opens. The clip length in the setup then decides whether the
// sheet shows a playing clip or only the cool-down.
void sendChime(QWidget *window)
{
    core::detach(boardOf(window)->send(soundboard::basicSound(0)));
    openSheet(window);
}

// Meant for a setup with pickerOpen: the import waits for a chooser that never answers, so it is
// still running when the sheet opens.
void addFile(QWidget *window)
{
    core::detach(boardOf(window)->add());
    openSheet(window);
}

constexpr QSize kSheet{720, 900};
constexpr QSize kSmall{720, 640};
constexpr QSize kButton{360, 120};
constexpr QSize kPanel{720, 560};

} // namespace

// The last two entries have no action, so their pictures show the button with the sheet closed.
static const GalleryRegistrar kSoundboard{{
    {"soundboard/sheet-in-call", kSheet, sheetWindow({}), openSheet},
    {"soundboard/sheet-no-call", kSheet, sheetWindow({.inCall = false}), openSheet},
    {"soundboard/sheet-playing", kSheet, sheetWindow({}), sendChime},
    {"soundboard/sheet-cooldown", kSheet, sheetWindow({.duration = std::chrono::microseconds(0)}), sendChime},
    {"soundboard/sheet-error", kSheet, sheetWindow({.corruptLibrary = true}), openSheet},
    {"soundboard/sheet-20-sounds", kSheet, sheetWindow({.ownSounds = 20}), openSheet},
    {"soundboard/sheet-busy", kSheet, sheetWindow({.pickerOpen = true}), addFile},
    {"soundboard/sheet-small-window", kSmall, sheetWindow({.ownSounds = 4}), openSheet},
    {"soundboard/button", kButton, sheetWindow({.inCall = false})},
    {"soundboard/call-panel", kPanel, sheetWindow({.callPanel = true})},
}};

} // namespace tolvane::gallery
