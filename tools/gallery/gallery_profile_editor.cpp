// Gallery states of the profile editor sheet.

#include "gallery_hold.h"
#include "gallery_registry.h"

#include "domain/domain_failure.h"
#include "domain/domain_gateways.h"
#include "ui/kit/page.h"
#include "ui/kit/page_stack.h"
#include "ui/photo/photo_profile_image.h"
#include "ui/profile_editor/profile_editor.h"

#include <QBuffer>
#include <QLineEdit>
#include <QPainter>
#include <QRadialGradient>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvane::gallery {

namespace {

using namespace tolvane::ui;

constexpr QSize kSize{720, 900};
// Used for both the account and the profile, so the editor gets a profile that belongs to the
// account being edited.
const QString kUserId = QStringLiteral("gallery-editor-user");

// Draws a simple figure, encodes it as PNG and passes the bytes through prepareProfilePhoto(),
// whose result becomes the profile's photo.
QByteArray portrait()
{
    // A new QImage of this kind has undefined pixels. The fillRect() below covers the whole image
    // before anything else is drawn.
    QImage image(400, 400, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Past the radius of 260 the last colour carries on. The lower left corner is about 312 from
    // the centre, so it is plain blue.
    QRadialGradient glow(200, 160, 260);
    glow.setColorAt(0, QColor(0xF4, 0xA2, 0x6B));
    glow.setColorAt(1, QColor(0x2D, 0x4B, 0x8C));
    painter.fillRect(image.rect(), glow);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1F, 0x2A, 0x3A));
    painter.drawEllipse(QPointF(200, 170), 80, 80);
    // The centre lies on the bottom edge, so only the upper half shows. It starts at y 280, 30
    // below the head, which ends at 250.
    painter.drawEllipse(QPointF(200, 400), 150, 120);
    // The painter has to let go of the image before it is encoded.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return prepareProfilePhoto(png);
}

// Saving never finishes (the "saving" state), or is refused with a sentence.
class GalleryProfiles final : public domain::ProfilesGateway {
public:
    // Set again by openEditor() for each state. Empty means that saveProfile() holds instead of
    // failing.
    QString refusal;
    QCoro::Task<> ensureProfile(domain::Account) override { co_return; }
    core::Stream<std::optional<domain::UserProfile>> watchProfile(QString) override
    {
        // Emits one value that says there is no stored profile, so the profile passed in the
        // inputs is the only one with content.
        return core::Stream<std::optional<domain::UserProfile>>::single(std::nullopt);
    }
    QCoro::Task<> saveProfile(QString, QString, std::optional<QByteArray>) override
    {
        // Thrown inside the coroutine, so the failure reaches whoever awaits the task and not the
        // plain call.
        if (!refusal.isEmpty())
            throw domain::AppFailure(refusal);
        const GalleryHold hold;
        // Stays suspended until releaseHolds() resumes it. The hold then throws, so a held save
        // ends as a failure and never as a success.
        co_await hold;
    }
};

// The defaults describe the plain monogram state. The other states name just the fields in which
// they differ.
struct Variant {
    bool withProfiles = true;
    bool withPicture = false;
    bool inCall = false;
    QString frame = QStringLiteral("aurora");
    QString name = QStringLiteral("Ana Lima");
    QString refusal;
    bool save = false;
};

// The bare page pushed here gives openEditor() a top page to open the editor from.
QWidget *window()
{
    auto *window = new QWidget;
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *stack = new PageStack(window);
    stack->push(new Page);
    layout->addWidget(stack);
    return window;
}

// Returns the callback that runs once the window is shown. It captures the variant by value
// because it runs long after this call has returned.
std::function<void(QWidget *)> openEditor(Variant variant)
{
    return [variant](QWidget *window) {
        // Static, so the pointer in the inputs stays valid after the callback ends. One gateway
        // serves all the states, which is why the refusal is assigned every time: a state without
        // one must clear what an earlier state left.
        static GalleryProfiles profiles;
        profiles.refusal = variant.refusal;
        EditProfileInputs inputs;
        inputs.account = domain::Account{kUserId, QStringLiteral("ana@example.test"), variant.name, true};
        inputs.inCall = variant.inCall;
        inputs.profile = domain::UserProfile{kUserId, variant.name, variant.frame, {}};
        if (variant.withPicture)
            inputs.profile.photo = portrait();
        // Null stands for an app without a profile service, the case shown by the name-only state.
        inputs.profiles = variant.withProfiles ? &profiles : nullptr;
        auto *stack = window->findChild<PageStack *>();
        openEditProfile(stack->top(), inputs);
        if (variant.save) {
            auto *editor = window->findChild<EditProfile *>();
            editor->save();
            // Runs events for 50 ms so that work queued by save() can update the editor. The loop
            // ends on time alone, since a held save gives no end to wait for.
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
    };
}

// Applies the change to a fresh default Variant, so no state inherits settings from another.
Variant with(std::function<void(Variant &)> change)
{
    Variant variant;
    change(variant);
    return variant;
}

} // namespace

// with() and openEditor() run while this object is constructed, but they only prepare callbacks.
// No window, gateway or picture is made until a state is rendered.
static const GalleryRegistrar kProfileEditor{{
    {"profile-editor/monogram", kSize, [](const GalleryContext &) { return window(); }, openEditor(Variant{})},
    {"profile-editor/picture-in-call", kSize, [](const GalleryContext &) { return window(); },
     openEditor(with([](Variant &v) {
         v.withPicture = true;
         v.inCall = true;
         v.frame = QStringLiteral("crown");
     }))},
    {"profile-editor/saving", kSize, [](const GalleryContext &) { return window(); },
     openEditor(with([](Variant &v) {
         v.withPicture = true;
         v.save = true;
     }))},
    {"profile-editor/refused", kSize, [](const GalleryContext &) { return window(); },
     openEditor(with([](Variant &v) {
         v.refusal = QStringLiteral("Choose a supported picture and frame.");
         v.save = true;
     }))},
    {"profile-editor/name-too-long", kSize, [](const GalleryContext &) { return window(); },
     openEditor(with([](Variant &v) {
         v.name = QString(51, QLatin1Char('a'));
         v.save = true;
     }))},
    {"profile-editor/name-only", kSize, [](const GalleryContext &) { return window(); },
     openEditor(with([](Variant &v) { v.withProfiles = false; }))},
    {"profile-editor/narrow", {380, 900}, [](const GalleryContext &) { return window(); },
     openEditor(with([](Variant &v) { v.withPicture = true; }))},
}};

} // namespace tolvane::gallery
