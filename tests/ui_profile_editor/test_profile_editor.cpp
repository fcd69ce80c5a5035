// The profile editor on the real account service and profiles repository of the local stack: saving
// name, frame and picture; removing a picture; a refused save that keeps every edit; pictures that
// fail, are cancelled or whose crop is left; and the editor without a profiles repository. Only the
// system file chooser is replaced: tests hand the editor bytes.

#include "ui/kit/bottom_sheet.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/pending_result.h"
#include "ui/photo/photo_crop_page.h"
#include "ui/photo/photo_crop_viewport.h"
#include "ui/photo/photo_profile_image.h"
#include "ui/profile/profile_avatar.h"
#include "ui/profile_editor/profile_editor.h"
#include "ui/profile_editor/profile_editor_frame_tile.h"
#include "ui/profile_editor/profile_editor_picker.h"
#include "ui/theme.h"

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "stack_env.h"
#include "stack_people.h"
#include "test_wait.h"

#include <memory>
#include <stdexcept>

using namespace tolvane;
using test::wait;

namespace {

// An upper bound for waits on the stack, the chooser and the crop page. The conditions are polled,
// so a passing run goes on as soon as they hold.
constexpr int kStackWaitMs = 20'000;

QByteArray pngPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x2D, 0x4B, 0x8C));
    QPainter painter(&image);
    painter.setBrush(QColor(0xFF, 0xC8, 0x57));
    // The ellipse sits in the middle with radii of a quarter of each side: 900 x 600 gives centre
    // (450, 300) and radii 225 and 150.
    painter.drawEllipse(QPointF(width / 2.0, height / 2.0), width / 4.0, height / 4.0);
    // Painting must be finished before the image is encoded.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The chooser seam: the test decides what the "user" picks, and may hold the answer back to look
// at the editor while it waits.
class GivenPicture final : public ui::ImagePicker {
public:
    enum class Outcome { Bytes, Cancel, Unreadable };
    Outcome outcome = Outcome::Bytes;
    QByteArray bytes;
    std::optional<ui::PendingResult<bool>> gate;  // set: pickImage waits for it
    // Counts requests when they start, so a second chooser shows up even while the first one is
    // held at the gate.
    int calls = 0;
    bool answered = false;  // the answer was handed back

    QCoro::Task<std::optional<QByteArray>> pickImage(QWidget *) override
    {
        ++calls;
        if (gate) {
            // The coroutine awaits its own copy. Copies share one outcome, so resolving the gate
            // from the test resumes it.
            const ui::PendingResult<bool> waitFor = *gate;
            co_await waitFor;
        }
        // Set after the gate but before the outcome is chosen, so it also becomes true for a
        // cancelled or unreadable pick.
        answered = true;
        if (outcome == Outcome::Unreadable)
            throw std::runtime_error("permission denied");
        if (outcome == Outcome::Cancel)
            co_return std::nullopt;
        co_return std::optional<QByteArray>(QByteArray(bytes));
    }
};

// A window with a page stack, the editor's sheet over it, and the person it edits for.
struct Screen {
    std::unique_ptr<QWidget> window;
    ui::PageStack *stack = nullptr;
    // Sheet and editor are deleted when the overlay is dismissed. QPointer turns null then, which
    // the closing tests wait for.
    QPointer<ui::BottomSheet> sheet;
    QPointer<ui::EditProfile> editor;
    GivenPicture picker;

    // False both when the editor is gone and when its overlay is merely hidden, as it is while the
    // crop page is on top.
    [[nodiscard]] bool sheetShown() const
    {
        auto *overlay = editor ? ui::ModalOverlay::of(editor) : nullptr;
        return overlay && overlay->isVisible();
    }
    template <typename T = QWidget>
    [[nodiscard]] T *find(const QString &name) const
    {
        // Searches only below the editor and gives null for a missing widget, which the test
        // without profiles relies on. The editor must still be open.
        return editor->findChild<T *>(name);
    }
};

}  // namespace

class ProfileEditorTest : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    std::optional<test::StackPeople> m_people;
    // People shared by the rows of one data-driven test.
    std::unique_ptr<test::StackPerson> m_cy;
    std::unique_ptr<test::StackPerson> m_ed;
    // The picture stored for m_ed. It is set together with that person, and the failure rows
    // expect it back unchanged.
    QByteArray m_edEarlier;

    // Waiting for ensureProfile means that a profile exists before a test calls stored() on this
    // person.
    std::unique_ptr<test::StackPerson> signIn(const QString &name)
    {
        auto person = std::make_unique<test::StackPerson>();
        m_people->signIn(*person, QStringLiteral("editor"), name);
        wait(person->profiles->ensureProfile(person->account));
        return person;
    }

    // The stored profile as the repository publishes it.
    static domain::UserProfile stored(test::StackPerson &person)
    {
        std::optional<domain::UserProfile> seen;
        // Declared after the variable its listener writes to, so it is destroyed first.
        core::Subscription subscription = person.profiles->watchProfile(person.account.uid).listen(
            [&seen](const std::optional<domain::UserProfile> &profile) { seen = profile; });
        // QVERIFY would return without a value, which this function cannot do, so a timeout is
        // reported by throwing.
        if (!QTest::qWaitFor([&] { return seen.has_value(); }, kStackWaitMs))
            throw std::runtime_error("no stored profile");
        return *seen;
    }

    // Writes through the repository without the editor, to prepare what a test then opens. Frame
    // comes before name and both are strings, so swapped arguments would still compile.
    static void saveStored(test::StackPerson &person, const QString &frame, const QString &name,
                           std::optional<QByteArray> photo)
    {
        wait(person.profiles->saveProfile(frame, name, std::move(photo)));
    }

    static std::unique_ptr<Screen> open(test::StackPerson &person, domain::UserProfile profile, bool withProfiles,
                                        bool inCall = false)
    {
        // Screen lives on the heap because the editor is given the address of its picker, which
        // must not move when the screen is returned.
        auto screen = std::make_unique<Screen>();
        screen->window = std::make_unique<QWidget>();
        screen->window->resize(720, 1000);
        auto *layout = new QVBoxLayout(screen->window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen->stack = new ui::PageStack(screen->window.get());
        // The root page hosts the sheet and stays on the stack, so a depth of 1 in the tests means
        // that no crop page is open.
        auto *root = new ui::Page;
        screen->stack->push(root);
        layout->addWidget(screen->stack);
        // The window is shown first because sheetShown() uses isVisible(), which is false as long
        // as a parent window is hidden.
        screen->window->show();

        ui::EditProfileInputs inputs;
        inputs.auth = person.auth.get();
        inputs.account = person.account;
        inputs.inCall = inCall;
        inputs.profile = std::move(profile);
        // A null repository opens the editor in its name-only form.
        inputs.profiles = withProfiles ? person.profiles.get() : nullptr;
        inputs.picker = &screen->picker;
        screen->sheet = ui::openEditProfile(root, inputs);
        screen->editor = qobject_cast<ui::EditProfile *>(screen->sheet->content());
        return screen;
    }

    static void typeName(Screen &screen, const QString &name)
    {
        // Typed as one edit: key events cannot carry characters beyond Latin-1.
        screen.editor->nameField()->selectAll();
        // Inserting replaces the selection, so the old name goes in the same step.
        screen.editor->nameField()->insert(name);
    }

    // Picks the screen's picture and, once its crop page shows it, uses the crop.
    static void chooseAndCrop(Screen &screen)
    {
        // Choosing lasts from this click until the crop is used or left. In between the crop page
        // is on top of the stack and the sheet is hidden, and afterwards the sheet comes back.
        QTest::mouseClick(screen.find(QStringLiteral("profile-choose-photo")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(screen.editor->cropPage(), kStackWaitMs);
        ui::PhotoCropPage *page = screen.editor->cropPage();
        QCOMPARE(screen.stack->top(), page);
        QVERIFY(!screen.sheetShown());
        // The page can be open before its viewport has the picture, so wait for it before using
        // the crop.
        QTRY_VERIFY_WITH_TIMEOUT(page->viewport()->hasPicture(), kStackWaitMs);
        page->save();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.editor->isChoosing(), kStackWaitMs);
        QVERIFY(screen.sheetShown());
    }

private slots:
    void initTestCase()
    {
        // Without animations, pages and sheets reach their final state without a transition the
        // checks would have to wait out.
        ui::theme::setAnimationsEnabled(false);
        // Empty when no stack is configured. Skipping in initTestCase skips the tests of the whole
        // class.
        m_env = test::useStack();
        if (!m_env)
            QSKIP("TOLVANE_STACK_ENV is not set; run through CTest with the devstack fixture");
        m_people.emplace(*m_env);
    }

    void cleanupTestCase()
    {
        // Releases the shared people while m_people and the application still exist. Either may be
        // null if its test did not run, which reset() accepts.
        m_cy.reset();
        m_ed.reset();
    }

    void savesNameFrameAndPicture()
    {
        auto ana = signIn(QStringLiteral("Ana"));
        const domain::UserProfile before = stored(*ana);
        QVERIFY(!before.photo);
        auto screen = open(*ana, before, true, true);
        auto &editor = *screen->editor;

        // No picture yet: nothing to remove; the in-call note is there.
        QVERIFY(!screen->find(QStringLiteral("profile-remove-photo"))->isVisibleTo(&editor));
        // isVisibleTo() looks only at the widgets between the note and the editor, so the state of
        // the sheet or window around them does not matter.
        QVERIFY(screen->find(QStringLiteral("profile-in-call"))->isVisibleTo(&editor));
        QCOMPARE(editor.tileFor(QStringLiteral("none"))->isChecked(), true);

        // The previews follow the typed name.
        typeName(*screen, QStringLiteral("  Zoe Quill  "));
        // The outer spaces do not count: the two words give Z and Q. The same spaces must be gone
        // from the name that is stored further down.
        QCOMPARE(editor.preview()->initials(), QStringLiteral("ZQ"));
        QCOMPARE(editor.tileFor(QStringLiteral("ember"))->avatar()->initials(), QStringLiteral("ZQ"));

        QTest::mouseClick(editor.tileFor(QStringLiteral("aurora")), Qt::LeftButton);
        QCOMPARE(editor.frame(), QStringLiteral("aurora"));
        QVERIFY(editor.tileFor(QStringLiteral("aurora"))->isChecked());
        QVERIFY(!editor.tileFor(QStringLiteral("none"))->isChecked());
        // The preview has to carry the new frame as well, not only the checked tile.
        QCOMPARE(editor.preview()->profile().frame, QStringLiteral("aurora"));

        screen->picker.bytes = pngPicture(900, 600);
        chooseAndCrop(*screen);
        QVERIFY(editor.photo());
        // The editor holds the prepared crop, not the 900 x 600 PNG that was picked, so it must
        // fit the profile limit already.
        QVERIFY(editor.photo()->size() <= ui::kProfilePhotoMaxBytes);
        // Avatars decode in the background, so the preview needs a retry even though the bytes are
        // already set.
        QTRY_VERIFY(editor.preview()->showsPicture());
        QVERIFY(screen->find(QStringLiteral("profile-remove-photo"))->isVisibleTo(&editor));
        // Nothing is stored before "Save profile".
        QVERIFY(!stored(*ana).photo);

        auto *save = screen->find<QPushButton>(QStringLiteral("profile-save"));
        QTest::mouseClick(save, Qt::LeftButton);
        // Read straight after the click: the editor must enter its saving state within the click,
        // before any answer from the stack.
        QCOMPARE(save->text(), QStringLiteral("Saving…"));
        QVERIFY(!save->isEnabled());
        QVERIFY(!editor.tileFor(QStringLiteral("crown"))->isEnabled());
        // Result and photo are copied before the wait, so the checks after it do not depend on the
        // sheet or the editor still existing.
        const ui::PendingResult<QVariant> result = screen->sheet->result();
        const QByteArray photo = *editor.photo();
        QTRY_VERIFY_WITH_TIMEOUT(result.isResolved(), kStackWaitMs);
        QCOMPARE(result.value()->toBool(), true);

        const domain::UserProfile after = stored(*ana);
        QCOMPARE(after.name, QStringLiteral("Zoe Quill"));
        QCOMPARE(after.frame, QStringLiteral("aurora"));
        // The repository must return exactly the bytes the editor held.
        QCOMPARE(after.photo, std::optional<QByteArray>(photo));
        // A save writes the name twice, to the profile and to the signed-in account.
        QCOMPARE(ana->auth->currentAccount()->displayName, QStringLiteral("Zoe Quill"));
    }

    void removingThePictureSavesNone()
    {
        auto bo = signIn(QStringLiteral("Bo"));
        // Stored already prepared, so the editor opens with a picture that avatars accept.
        saveStored(*bo, QStringLiteral("crown"), QStringLiteral("Bo"), ui::prepareProfilePhoto(pngPicture(300, 300)));
        const domain::UserProfile before = stored(*bo);
        QVERIFY(before.photo);
        auto screen = open(*bo, before, true);
        auto &editor = *screen->editor;
        QTRY_VERIFY(editor.preview()->showsPicture());
        QVERIFY(editor.tileFor(QStringLiteral("crown"))->isChecked());

        QTest::mouseClick(screen->find(QStringLiteral("profile-remove-photo")), Qt::LeftButton);
        // The monogram is back at once, in the preview and every tile.
        QVERIFY(!editor.preview()->showsPicture());
        // One word gives one initial.
        QCOMPARE(editor.preview()->initials(), QStringLiteral("B"));
        // No retry: dropping a picture needs no decoding, so the monogram must be there within the
        // click.
        QVERIFY(!editor.tileFor(QStringLiteral("orbit"))->avatar()->showsPicture());
        QVERIFY(!screen->find(QStringLiteral("profile-remove-photo"))->isVisibleTo(&editor));

        const ui::PendingResult<QVariant> result = screen->sheet->result();
        QTest::keyClick(editor.nameField(), Qt::Key_Return);  // the done key saves
        QTRY_VERIFY_WITH_TIMEOUT(result.isResolved(), kStackWaitMs);
        const domain::UserProfile after = stored(*bo);
        QVERIFY(!after.photo);
        // Removing the picture must leave the other stored fields alone.
        QCOMPARE(after.frame, QStringLiteral("crown"));
    }

    void invalidNamesAreRefusedBeforeSaving_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        // Spaces alone count as no name.
        QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("Enter your name.");
        QTest::newRow("51 characters") << QString(51, QLatin1Char('a')) << QStringLiteral("Use 50 characters or fewer.");
        // Each of these characters takes two UTF-16 units, so the string holds 102 of them and is
        // over 50 whether units or characters are counted.
        QTest::newRow("51 astral characters") << QString::fromUcs4(std::u32string(51, U'\U0001F600').c_str())
                                              << QStringLiteral("Use 50 characters or fewer.");
    }

    void invalidNamesAreRefusedBeforeSaving()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        // Signed in by the first row that runs and then reused. That works because the rows never
        // get as far as storing anything.
        if (!m_cy)
            m_cy = signIn(QStringLiteral("Cy"));
        auto screen = open(*m_cy, stored(*m_cy), true);
        typeName(*screen, typed);
        screen->editor->save();
        QCOMPARE(screen->editor->fieldError(), message);
        // Checked without waiting: the refusal must come before any save starts.
        QVERIFY(!screen->editor->isSaving());
        QVERIFY(!screen->sheet->result().isResolved());
        // Also shows that the field took all 51 characters, so the limit is applied when saving
        // and not by cutting the input.
        QCOMPARE(screen->editor->nameField()->text(), typed);
    }

    void aRefusedSaveKeepsEveryEdit()
    {
        auto di = signIn(QStringLiteral("Di"));
        // A frame this build does not know (as a newer build might have stored): the repository
        // refuses it, and nothing reaches the account either.
        domain::UserProfile profile = stored(*di);
        // Changes only the copy given to the editor. The stored profile keeps its known frame.
        profile.frame = QStringLiteral("sparkle");
        auto screen = open(*di, profile, true);
        auto &editor = *screen->editor;
        const ui::PendingResult<QVariant> result = screen->sheet->result();
        typeName(*screen, QStringLiteral("Dina"));
        editor.save();
        QTRY_VERIFY_WITH_TIMEOUT(!editor.isSaving(), kStackWaitMs);
        QCOMPARE(editor.errorMessage(), QStringLiteral("Choose a supported picture and frame."));
        QVERIFY(screen->find(QStringLiteral("profile-error"))->isVisibleTo(&editor));
        QCOMPARE(editor.nameField()->text(), QStringLiteral("Dina"));
        QCOMPARE(editor.frame(), QStringLiteral("sparkle"));
        QVERIFY(screen->sheetShown());
        // A refused save leaves the sheet's result open, so the second attempt below can still
        // resolve this same object.
        QVERIFY(!result.isResolved());
        QCOMPARE(di->auth->currentAccount()->displayName, QStringLiteral("Di"));

        // Choosing a known frame and saving again works, and the error goes.
        QTest::mouseClick(editor.tileFor(QStringLiteral("ember")), Qt::LeftButton);
        editor.save();
        // Read right after save(), so the old message must go before the new attempt has an
        // outcome.
        QVERIFY(editor.errorMessage().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(result.isResolved(), kStackWaitMs);
        QCOMPARE(stored(*di).frame, QStringLiteral("ember"));
        QCOMPARE(di->auth->currentAccount()->displayName, QStringLiteral("Dina"));
    }

    void pictureFailuresKeepTheEarlierPicture_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // Cancelling is no error, so the expected message is empty.
        QTest::newRow("cancelled") << int(GivenPicture::Outcome::Cancel) << QByteArray() << QString();
        QTest::newRow("unreadable file") << int(GivenPicture::Outcome::Unreadable) << QByteArray()
                                         << QStringLiteral("Could not open that picture. Please choose another.");
        QTest::newRow("not a picture") << int(GivenPicture::Outcome::Bytes) << QByteArray("plain text, not pixels")
                                       << QStringLiteral("Choose a smaller JPEG or PNG picture.");
        // One byte over the limit. The filler is no picture either, so getting this message
        // instead of the previous row's shows that size is judged before content.
        QTest::newRow("over 8 MB") << int(GivenPicture::Outcome::Bytes)
                                   << QByteArray(ui::kMaxPictureBytes + 1, '\x7f')
                                   << QStringLiteral("Choose a picture smaller than 8 MB.");
    }

    void pictureFailuresKeepTheEarlierPicture()
    {
        QFETCH(int, outcome);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // One person and one stored picture serve all rows. No row saves through the editor, so
        // each opens with the same frame and picture.
        if (!m_ed) {
            m_ed = signIn(QStringLiteral("Ed"));
            m_edEarlier = ui::prepareProfilePhoto(pngPicture(200, 200));
            saveStored(*m_ed, QStringLiteral("orbit"), QStringLiteral("Ed"), m_edEarlier);
        }
        const QByteArray earlier = m_edEarlier;
        auto screen = open(*m_ed, stored(*m_ed), true);
        auto &editor = *screen->editor;
        screen->picker.outcome = GivenPicture::Outcome(outcome);
        screen->picker.bytes = bytes;
        // The gate must exist before the click, because pickImage looks for it when it is called.
        // It keeps the choosing state open for the checks below.
        screen->picker.gate.emplace();

        // While the chooser is open everything but the name is off, and a second choice or a save
        // does nothing.
        QTest::mouseClick(screen->find(QStringLiteral("profile-choose-photo")), Qt::LeftButton);
        QVERIFY(editor.isChoosing());
        auto *choose = screen->find<QPushButton>(QStringLiteral("profile-choose-photo"));
        QCOMPARE(choose->text(), QStringLiteral("Opening picture…"));
        QVERIFY(!choose->isEnabled());
        QVERIFY(!screen->find(QStringLiteral("profile-save"))->isEnabled());
        QVERIFY(!screen->find(QStringLiteral("profile-remove-photo"))->isEnabled());
        QVERIFY(!editor.tileFor(QStringLiteral("aurora"))->isEnabled());
        QVERIFY(editor.nameField()->isEnabled());
        // These calls go past the disabled widgets, so the editor's own methods must ignore them
        // while choosing.
        editor.choosePhoto();
        editor.save();
        editor.chooseFrame(QStringLiteral("aurora"));
        // Still the one request from the click: choosePhoto() opened no second chooser.
        QCOMPARE(screen->picker.calls, 1);
        QVERIFY(!editor.isSaving());
        QCOMPARE(editor.frame(), QStringLiteral("orbit"));

        screen->picker.gate->resolve(true);
        QTRY_VERIFY_WITH_TIMEOUT(!editor.isChoosing(), kStackWaitMs);
        QCOMPARE(editor.errorMessage(), message);
        // Whatever the outcome, the editor must still hold the picture it was opened with.
        QCOMPARE(editor.photo(), std::optional<QByteArray>(earlier));
        QVERIFY(!editor.cropPage());
        QCOMPARE(screen->stack->depth(), 1);
        // The button must work again, so that another picture can be chosen after a failure.
        QVERIFY(choose->isEnabled());
        QCOMPARE(choose->text(), QStringLiteral("Choose picture"));
    }

    void leavingTheCropPageKeepsTheEarlierPicture()
    {
        // A set-up call the stack cannot answer fails this test instead of ending the run.
        std::unique_ptr<test::StackPerson> fay;
        QVERIFY_THROWS_NO_EXCEPTION(fay = signIn(QStringLiteral("Fay")));
        const QByteArray earlier = ui::prepareProfilePhoto(pngPicture(240, 240));
        QVERIFY_THROWS_NO_EXCEPTION(saveStored(*fay, QStringLiteral("none"), QStringLiteral("Fay"), earlier));
        std::optional<domain::UserProfile> before;
        QVERIFY_THROWS_NO_EXCEPTION(before = stored(*fay));
        auto screen = open(*fay, *before, true);
        auto &editor = *screen->editor;
        screen->picker.bytes = pngPicture(640, 480);

        QTest::mouseClick(screen->find(QStringLiteral("profile-choose-photo")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(editor.cropPage(), kStackWaitMs);
        // The sheet is hidden, not closed: the editor lives on below the crop page and keeps its
        // edits.
        QVERIFY(!screen->sheetShown());
        // The back action of the page stack leaves the page.
        screen->stack->backAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!editor.isChoosing(), kStackWaitMs);
        QCOMPARE(screen->stack->depth(), 1);
        QVERIFY(screen->sheetShown());
        QCOMPARE(editor.photo(), std::optional<QByteArray>(earlier));
        // Going back counts as a cancelled choice and not as a failure, so no message appears.
        QVERIFY(editor.errorMessage().isEmpty());
        // Saving was off while choosing and must be possible again.
        QVERIFY(screen->find(QStringLiteral("profile-save"))->isEnabled());
    }

    void closingTheSheetMidwayDropsLateOutcomes()
    {
        auto hal = signIn(QStringLiteral("Hal"));
        // Closed while the chooser is open: the picture that arrives later opens no crop page.
        {
            auto screen = open(*hal, stored(*hal), true);
            screen->picker.bytes = pngPicture(300, 200);
            // Holds the answer back, so the sheet can be closed while the choice is still pending.
            screen->picker.gate.emplace();
            screen->editor->choosePhoto();
            QPointer<ui::EditProfile> editor = screen->editor;
            ui::ModalOverlay::of(editor)->dismiss();
            // Deletion may come after dismiss() returns. The gate opens only once the editor is
            // gone, so the answer really arrives late.
            QTRY_VERIFY(editor.isNull());
            screen->picker.gate->resolve(true);
            // Without this wait the depth check would pass trivially, before the late picture had
            // arrived.
            QTRY_VERIFY(screen->picker.answered);
            QCOMPARE(screen->stack->depth(), 1);
        }
        // Closed while saving: the save still completes, the closed sheet is left alone.
        auto screen = open(*hal, stored(*hal), true);
        typeName(*screen, QStringLiteral("Hallie"));
        QTest::mouseClick(screen->editor->tileFor(QStringLiteral("orbit")), Qt::LeftButton);
        screen->editor->save();
        // Dismissed before the event loop runs again, so the save is still under way.
        ui::ModalOverlay::of(screen->editor)->dismiss();
        QTRY_VERIFY(screen->editor.isNull());
        // The refused save above shows that the account is left alone unless the repository
        // accepts, so once the new name appears the frame can be read too.
        QTRY_COMPARE_WITH_TIMEOUT(hal->auth->currentAccount()->displayName, QStringLiteral("Hallie"), kStackWaitMs);
        QCOMPARE(stored(*hal).frame, QStringLiteral("orbit"));
    }

    void withoutProfilesOnlyTheNameIsSaved()
    {
        auto gil = signIn(QStringLiteral("Gil"));
        const domain::UserProfile before = stored(*gil);
        auto screen = open(*gil, before, false);
        auto &editor = *screen->editor;
        const ui::PendingResult<QVariant> result = screen->sheet->result();
        // The name-only form does not build the picture and frame parts at all: the lookups give
        // null instead of hidden widgets.
        QVERIFY(!editor.preview());
        QVERIFY(!editor.tileFor(QStringLiteral("none")));
        QVERIFY(!screen->find(QStringLiteral("profile-choose-photo")));
        QVERIFY(!screen->find(QStringLiteral("profile-in-call")));

        typeName(*screen, QStringLiteral(" Gilbert "));
        QTest::mouseClick(screen->find(QStringLiteral("profile-save")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(result.isResolved(), kStackWaitMs);
        // The spaces around the typed name are trimmed on this path too.
        QCOMPARE(gil->auth->currentAccount()->displayName, QStringLiteral("Gilbert"));
        // Only the account gets the new name. The profile read through the repository still has
        // the one from before.
        QCOMPARE(stored(*gil).name, before.name);
    }
};

QTEST_MAIN(ProfileEditorTest)
#include "test_profile_editor.moc"
