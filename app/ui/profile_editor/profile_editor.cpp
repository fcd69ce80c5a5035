/*
 * Builds the profile form and runs its two long operations, saving and choosing a picture, as
 * coroutines. The edit lives in the name field, m_photo and m_frame; edited() gathers them into a
 * profile and refresh() shows it in the preview and tiles. The flags m_saving and m_choosing guard
 * the entry points, so the two operations do not overlap. The coroutines are detached and can
 * outlive the widget, so they hold a QPointer to it and test that after waiting. Without a
 * profiles gateway the picture and frame controls are not built.
 */
#include "ui/profile_editor/profile_editor.h"

#include "core/core_task.h"
#include "domain/domain_failure.h"
#include "domain/domain_validation.h"
#include "ui/icons.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/section_caption.h"
#include "ui/photo/photo_crop_page.h"
#include "ui/photo/photo_profile_image.h"
#include "ui/profile/profile_avatar.h"
#include "ui/profile/profile_frames.h"
#include "ui/profile_editor/profile_editor_flow_row.h"
#include "ui/profile_editor/profile_editor_frame_tile.h"
#include "ui/profile_editor/profile_editor_picker.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <stdexcept>

namespace tolvane::ui {

namespace {

const QString kTitle = QStringLiteral("Make yourself at home");
const QString kSubtitle = QStringLiteral("Your profile appears in calls and room member lists.");
const QString kChoose = QStringLiteral("Choose picture");
const QString kOpening = QStringLiteral("Opening picture…");
const QString kRemove = QStringLiteral("Remove picture");
const QString kFrameCaption = QStringLiteral("PROFILE FRAME");
const QString kNameLabel = QStringLiteral("Display name");
const QString kInCall = QStringLiteral("Your name and picture update for everyone in the room as soon as you save.");
const QString kSave = QStringLiteral("Save profile");
const QString kSavingLabel = QStringLiteral("Saving…");
const QString kSaveFallback = QStringLiteral("Could not save your profile. Try again.");
const QString kPictureFallback = QStringLiteral("Could not open that picture. Please choose another.");
const QString kCropPageName = QStringLiteral("profile-crop-page");

constexpr qreal kPreviewSide = 100;
constexpr int kTileSpacing = 8;
constexpr int kIconSide = 20;

// A picture (mountain and sun in a rounded square) with a plus at its lower right corner.
void drawAddPicture(QPainter &painter, const QColor &color)
{
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The outline stays open between (13, 4) and (20, 11) to leave room for the plus centred at
    // (18, 5.5).
    QPainterPath frame;
    frame.moveTo(13, 4);
    frame.lineTo(6, 4);
    frame.quadTo(4, 4, 4, 6);
    frame.lineTo(4, 18);
    frame.quadTo(4, 20, 6, 20);
    frame.lineTo(18, 20);
    frame.quadTo(20, 20, 20, 18);
    frame.lineTo(20, 11);
    painter.drawPath(frame);
    QPainterPath hills;
    hills.moveTo(4.5, 17);
    hills.lineTo(9, 12);
    hills.lineTo(12.5, 15.5);
    hills.lineTo(15, 13);
    hills.lineTo(19.5, 17.5);
    painter.drawPath(hills);
    painter.drawEllipse(QPointF(9, 8.5), 1.3, 1.3);
    painter.drawLine(QPointF(18, 2.5), QPointF(18, 8.5));
    painter.drawLine(QPointF(15, 5.5), QPointF(21, 5.5));
}

// Restyles a widget whose dynamic property changed.
void repolish(QWidget *widget)
{
    // A style sheet rule that selects on a property is not evaluated again when the property
    // changes, so the style has to be taken off and applied anew.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

[[noreturn]] void throwNoPageStack()
{
    // Raised from crop() and caught in runChoose(), which turns it into the message shown in the
    // form.
    throw std::runtime_error("no page stack to show the crop page on");
}

QString savedMessage(const std::exception_ptr &error)
{
    return domain::userMessage(error, kSaveFallback);
}

QString pictureMessage(const std::exception_ptr &error)
{
    return domain::userMessage(error, kPictureFallback);
}

} // namespace

// Picture and frame start as copies of the current profile's, and the name goes straight into the
// field; these three hold the edit from here on. The order of construction matters, because
// refresh() uses the field and the save button and so can first run at the end.
EditProfile::EditProfile(EditProfileInputs inputs, QWidget *parent)
    : QWidget(parent), m_auth(inputs.auth), m_profiles(inputs.profiles),
      m_picker(inputs.picker ? inputs.picker : &FileDialogImagePicker::shared()), m_pages(inputs.pages),
      m_userId(inputs.account.uid), m_photo(inputs.profile.photo), m_frame(inputs.profile.frame)
{
    setObjectName(QStringLiteral("edit-profile"));
    // The sheet takes at most part of the window's height; on a short window the content scrolls.
    // No layout of its own: the sheet asks this widget, not a layout, for its height at a width.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("profile-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // Content has to fit the width by wrapping; scrolling is vertical only.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_body = new QWidget;
    m_scroll->setWidget(m_body);
    // setWidget() turns background filling on; the sheet's own surface shows through instead.
    m_body->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(theme::kPageHorizontalPadding, 20, theme::kPageHorizontalPadding, 24);
    column->setSpacing(theme::kColumnSpacing);

    // The controls are created as children of the editor, but adding them to the body's layout
    // moves them into the scrolled body.
    auto *title = new QLabel(kTitle, this);
    title->setObjectName(QStringLiteral("profile-title"));
    title->setWordWrap(true);
    theme::styleLabel(title, theme::kDialogTitle, theme::kText);
    auto *subtitle = new QLabel(kSubtitle, this);
    subtitle->setObjectName(QStringLiteral("profile-subtitle"));
    subtitle->setWordWrap(true);
    theme::styleLabel(subtitle, theme::kBody, theme::kMutedText);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(4);
    heading->addWidget(title);
    heading->addWidget(subtitle);
    column->addLayout(heading);

    if (m_profiles)
        buildPictureControls();

    auto *label = new QLabel(kNameLabel, this);
    label->setObjectName(QStringLiteral("profile-name-label"));
    theme::styleLabel(label, theme::kSubtitle, theme::kMutedText);
    m_field = new QLineEdit(inputs.profile.name, this);
    m_field->setObjectName(QStringLiteral("profile-name"));
    m_field->setAccessibleName(kNameLabel);
    label->setBuddy(m_field);
    m_fieldError = new QLabel(this);
    m_fieldError->setObjectName(QStringLiteral("profile-name-error"));
    m_fieldError->setWordWrap(true);
    theme::styleLabel(m_fieldError, theme::kSubtitle, theme::kError);
    // A hidden label takes no room in the layout; setFieldError() shows it when there is a
    // message.
    m_fieldError->hide();
    auto *fieldColumn = new QVBoxLayout;
    fieldColumn->setSpacing(6);
    fieldColumn->addWidget(label);
    fieldColumn->addWidget(m_field);
    fieldColumn->addWidget(m_fieldError);
    column->addLayout(fieldColumn);
    // Connected after the initial text is set and before the save button exists, so nothing
    // between here and the end of the constructor may change the text: refresh() would use a null
    // m_save.
    connect(m_field, &QLineEdit::textChanged, this, &EditProfile::refresh);
    connect(m_field, &QLineEdit::returnPressed, this, &EditProfile::save);

    if (inputs.inCall) {
        auto *note = new QLabel(kInCall, this);
        note->setObjectName(QStringLiteral("profile-in-call"));
        note->setWordWrap(true);
        theme::styleLabel(note, theme::kSubtitle, theme::kMutedText);
        column->addWidget(note);
    }

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("profile-error"));
    m_errorLabel->setWordWrap(true);
    theme::styleLabel(m_errorLabel, theme::kBody, theme::kError);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);

    m_save = new QPushButton(kSave, this);
    m_save->setObjectName(QStringLiteral("profile-save"));
    theme::setButtonKind(m_save, theme::ButtonKind::Filled);
    connect(m_save, &QPushButton::clicked, this, &EditProfile::save);
    column->addWidget(m_save);

    refresh();
}

void EditProfile::buildPictureControls()
{
    // The cast relies on the constructor having given m_body its QVBoxLayout before this call.
    auto *layout = static_cast<QVBoxLayout *>(m_body->layout());
    // The name field does not exist yet, so this first profile has an empty name; the refresh()
    // that ends the constructor fills it in.
    m_preview = new ProfileAvatar(edited(), kPreviewSide, false, this);
    m_preview->setObjectName(QStringLiteral("profile-preview"));
    layout->addWidget(m_preview, 0, Qt::AlignHCenter);

    m_choose = new QPushButton(kChoose, this);
    m_choose->setObjectName(QStringLiteral("profile-choose-photo"));
    theme::setButtonKind(m_choose, theme::ButtonKind::Outlined);
    m_choose->setIcon(makeVectorIcon(drawAddPicture, theme::color(theme::kAccent)));
    m_choose->setIconSize({kIconSide, kIconSide});
    connect(m_choose, &QPushButton::clicked, this, &EditProfile::choosePhoto);
    m_remove = new QPushButton(kRemove, this);
    m_remove->setObjectName(QStringLiteral("profile-remove-photo"));
    theme::setButtonKind(m_remove, theme::ButtonKind::Text);
    connect(m_remove, &QPushButton::clicked, this, &EditProfile::removePhoto);
    auto *buttons = new FlowRow(true, 8, this);
    buttons->addWidget(m_choose);
    buttons->addWidget(m_remove);
    layout->addWidget(buttons);

    auto *caption = new SectionCaption(kFrameCaption, this);
    caption->setObjectName(QStringLiteral("profile-frame-caption"));
    layout->addWidget(caption);
    auto *tiles = new FlowRow(false, kTileSpacing, this);
    for (const ProfileFrame &frame : profileFrames()) {
        auto *tile = new FrameTile(frame.id, frame.label, this);
        // The action outlives the loop variable, so it keeps its own copy of the identifier.
        const QString id = frame.id;
        tile->setAction([this, id] { chooseFrame(id); });
        tiles->addWidget(tile);
        m_tiles.append(tile);
    }
    layout->addWidget(tiles);
}

bool EditProfile::hasHeightForWidth() const
{
    return true;
}

int EditProfile::heightForWidth(int width) const
{
    // The full height of the content, as if nothing had to scroll. When the sheet grants less, the
    // scroll area takes up the difference.
    return m_body->layout()->heightForWidth(width);
}

QSize EditProfile::sizeHint() const
{
    return m_body->sizeHint();
}

QSize EditProfile::minimumSizeHint() const
{
    // A minimum height of 0 lets the sheet make the editor shorter than its content, which is what
    // brings the scrolling into play. The width keeps its minimum because there is no horizontal
    // scroll bar to reach content that is cut off.
    return {m_body->minimumSizeHint().width(), 0};
}

void EditProfile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // With no layout on this widget, nothing else would size the scroll area.
    m_scroll->setGeometry(rect());
}

QString EditProfile::name() const
{
    return m_field->text();
}

QString EditProfile::fieldError() const
{
    return m_fieldError->text();
}

FrameTile *EditProfile::tileFor(const QString &frameId) const
{
    // The list is empty without a profiles gateway, so the result is then null, just as for an
    // unknown identifier.
    for (FrameTile *tile : m_tiles) {
        if (tile->frameId() == frameId)
            return tile;
    }
    return nullptr;
}

domain::UserProfile EditProfile::edited() const
{
    domain::UserProfile profile;
    profile.userId = m_userId;
    // The text is taken as typed, so the preview follows each keystroke; runSave() trims its own
    // copy. The null test covers the call made from buildPictureControls().
    profile.name = m_field ? m_field->text() : QString();
    profile.frame = m_frame;
    profile.photo = m_photo;
    return profile;
}

// Redraws the previews and the enabled state of every control from the current state.
void EditProfile::refresh()
{
    const bool idle = !m_saving && !m_choosing;
    // The preview stands for the whole picture group: buildPictureControls() creates the tiles and
    // both buttons along with it, so they exist exactly when it does.
    if (m_preview) {
        const domain::UserProfile profile = edited();
        m_preview->setProfile(profile);
        for (FrameTile *tile : m_tiles) {
            tile->setProfile(profile);
            // If the stored frame is not in the catalogue, no tile is marked, and m_frame keeps
            // that value until the user picks another.
            tile->setChosen(tile->frameId() == m_frame);
            tile->setEnabled(idle);
        }
        m_choose->setText(m_choosing ? kOpening : kChoose);
        m_choose->setEnabled(idle);
        m_remove->setVisible(m_photo.has_value());
        m_remove->setEnabled(idle);
    }
    // Typing stays possible while a picture is being chosen. During a save the field is off,
    // because runSave() has already taken its copy of the name.
    m_field->setEnabled(!m_saving);
    m_save->setText(m_saving ? kSavingLabel : kSave);
    m_save->setEnabled(idle);
}

void EditProfile::removePhoto()
{
    // Tested here as well as through the disabled button, since the method is public and can be
    // called directly.
    if (m_saving || m_choosing)
        return;
    m_photo.reset();
    refresh();
}

void EditProfile::chooseFrame(const QString &frameId)
{
    if (m_saving || m_choosing)
        return;
    m_frame = frameId;
    refresh();
}

void EditProfile::save()
{
    if (m_saving || m_choosing)
        return;
    // The validator returns a message or nothing. Nothing becomes an empty string, which also
    // clears a message left from an earlier attempt.
    const domain::ValidationMessage invalid = domain::validateDisplayName(m_field->text());
    setFieldError(invalid.value_or(QString()));
    if (invalid)
        return;
    // The flag goes up before the coroutine starts, so a second press of Return or of the button
    // is ignored by the test above.
    setSaving(true);
    setError(QString());
    core::detach(runSave());
}

// Writes the profile first and the account's display name second. If the first write fails, the
// second is skipped; if only the second fails, the profile is already stored. In both cases the
// form stays open with its edits and shows the error, and saving again repeats both steps.
QCoro::Task<> EditProfile::runSave()
{
    QPointer<EditProfile> self(this);
    // Everything the writes need is copied before the first wait, because the members disappear
    // with the widget if the sheet is closed. The gateways are plain pointers and must live until
    // the coroutine ends.
    domain::AuthGateway *auth = m_auth;
    domain::ProfilesGateway *profiles = m_profiles;
    const QString name = domain::trimUnicode(m_field->text());
    const QString frame = m_frame;
    const std::optional<QByteArray> photo = m_photo;
    std::exception_ptr failure;
    try {
        if (profiles)
            co_await profiles->saveProfile(frame, name, photo);
        // The account's own name follows even when the sheet was closed meanwhile.
        co_await auth->updateDisplayName(name);
    } catch (...) {
        // Kept instead of handled here, so that success and failure both pass the test on self
        // before the widget is touched.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setSaving(false);
        setError(savedMessage(failure));
        co_return;
    }
    // m_saving stays true on success, which keeps the controls off while the sheet closes.
    if (BottomSheet *sheet = BottomSheet::of(this))
        sheet->finish(QVariant(true));
}

void EditProfile::choosePhoto()
{
    if (m_saving || m_choosing)
        return;
    setChoosing(true);
    setError(QString());
    core::detach(runChoose());
}

// Runs the chain of picking, preparing and cropping. If the picker or the crop page returns
// nothing, the chain ends quietly with m_photo unchanged; an exception from any step ends it with
// an error message. The editor can be destroyed during each wait, hence the repeated tests on self
// before the next step.
QCoro::Task<> EditProfile::runChoose()
{
    QPointer<EditProfile> self(this);
    ImagePicker *picker = m_picker;
    std::exception_ptr failure;
    try {
        std::optional<QByteArray> bytes = co_await picker->pickImage(this);
        if (self && bytes) {
            QByteArray chosen = std::move(*bytes);
            CropSource source = co_await prepareCropSource(std::move(chosen));
            if (self) {
                std::optional<QByteArray> cropped = co_await crop(std::move(source));
                if (self && cropped)
                    m_photo = std::move(cropped);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        setError(pictureMessage(failure));
    // Cleared only after the crop page has returned, so the controls stay off for the whole chain.
    // The refresh() inside this call is also what brings the new picture into the preview, since
    // assigning m_photo draws nothing.
    setChoosing(false);
}

// Shows the crop page over the window until it returns. The sheet's overlay would cover the page
// stack, so it steps aside while the page is shown and comes back afterwards.
QCoro::Task<std::optional<QByteArray>> EditProfile::crop(CropSource source)
{
    QPointer<EditProfile> self(this);
    // The stack may have been destroyed since the sheet opened; the QPointer is null in that case
    // and the crop is abandoned with an exception.
    QPointer<PageStack> pages = m_pages;
    if (!pages)
        throwNoPageStack();
    auto *page = new PhotoCropPage(std::move(source));
    page->setObjectName(kCropPageName);
    // Fetched before the page is shown, so the wait below goes through this handle and not through
    // the page pointer.
    const PendingResult<std::optional<QByteArray>> result = page->result();
    // A QPointer, so cropPage() returns null by itself once the page is deleted; nothing here
    // resets it.
    m_cropPage = page;
    QPointer<ModalOverlay> overlay = ModalOverlay::of(this);
    if (overlay)
        overlay->hide();
    pages->push(page);
    std::optional<QByteArray> bytes = co_await result;
    // The overlay may have been destroyed or have begun closing during the crop, and a closing one
    // must not be shown again.
    if (overlay && !overlay->isClosing()) {
        overlay->show();
        overlay->raise();
        // Hiding the overlay took the keyboard focus away from the form. The field can accept it
        // again because choosing leaves it enabled.
        if (self)
            self->m_field->setFocus();
    }
    // The bytes are returned even when the editor is gone; runChoose() tests for that before
    // storing them.
    co_return bytes;
}

void EditProfile::setChoosing(bool choosing)
{
    // Without this test the signal would also fire when nothing changed.
    if (m_choosing == choosing)
        return;
    m_choosing = choosing;
    refresh();
    emit choosingChanged(choosing);
}

void EditProfile::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    // Controls are updated before the signal goes out, so a slot sees the form in its new state.
    refresh();
    emit savingChanged(saving);
}

void EditProfile::setError(const QString &message)
{
    // Kept for errorMessage(); an empty message clears the text and hides the label.
    m_error = message;
    m_errorLabel->setText(message);
    m_errorLabel->setVisible(!message.isEmpty());
}

void EditProfile::setFieldError(const QString &message)
{
    m_fieldError->setText(message);
    m_fieldError->setVisible(!message.isEmpty());
    // The property lets the style sheet draw the field differently while it holds an invalid name;
    // it takes effect through the repolish that follows.
    m_field->setProperty("error", !message.isEmpty());
    repolish(m_field);
}

BottomSheet *openEditProfile(QWidget *anchor, EditProfileInputs inputs)
{
    // If the anchor has no stack around it either, the editor still opens and can save; the lack
    // shows up when a picture reaches crop(), which throws.
    if (!inputs.pages)
        inputs.pages = PageStack::of(anchor);
    auto *editor = new EditProfile(std::move(inputs));
    SheetOptions options;
    options.objectName = QStringLiteral("edit-profile-sheet");
    options.accessibleName = kTitle;
    BottomSheet *sheet = BottomSheet::open(anchor, editor, options);
    // Focus comes after opening, because until then the editor has no parent and is not part of
    // the window.
    editor->nameField()->setFocus(Qt::PopupFocusReason);
    return sheet;
}

} // namespace tolvane::ui
