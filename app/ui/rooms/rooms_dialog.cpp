/*
 * Runs one modal form that either creates a room from a name or joins one by invite code, the mode
 * being fixed at construction. Edits pass through limitLength() and updateCounter(). The submit
 * button or Return leads to submit(), which validates, locks the form with setBusy() and starts
 * the gateway task. The task's callback either closes the overlay with the saved room or unlocks
 * the form and shows a message. m_busy guards submit, Cancel and Escape alike, so a second request
 * cannot start while one is running.
 */
#include "ui/rooms/rooms_dialog.h"

#include "core/core_errors.h"
#include "core/core_task.h"
#include "data/data_invite_links.h"
#include "desktop/desktop_firestore.h"
#include "domain/domain_failure.h"
#include "domain/domain_validation.h"
#include "ui/kit/busy.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/notice.h"
#include "ui/shell/shell_scopes.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr int kRoomNameMax = domain::kRoomNameMaxCodePoints;
// Room for a code typed with separators ("ABCD-EFGH-...") or spaces.
constexpr int kInviteFieldMax = 40;
constexpr int kFieldErrorLines = 3;

// The first `limit` code points of `text`.
QString firstCodePoints(const QString &text, int limit)
{
    // Counts a surrogate pair as one code point, so the cut never splits a pair: with a limit of
    // 2, a letter followed by a two-unit emoji and another letter keeps three units. An unpaired
    // surrogate counts as one.
    int units = 0;
    int count = 0;
    while (units < text.size() && count < limit) {
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate()) ? 2 : 1;
        ++count;
    }
    return text.left(units);
}

// What a failed save says: the failure's own sentence; for a request that never got an answer the
// connection sentence the rest of the app uses.
QString failureMessage(const std::exception_ptr &error)
{
    // Rethrowing lets the catch clauses choose by the stored exception's type. The pointer must
    // not be null, since rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const core::TransportError &) {
        return desktop::kFirestoreUnreachable;
    } catch (const core::TimeoutError &) {
        return desktop::kFirestoreUnreachable;
    } catch (...) {
        return domain::userMessage(error);
    }
}

} // namespace

RoomDialog::RoomDialog(domain::RoomsGateway *rooms, bool create, QWidget *parent)
    : DialogCard(create ? QStringLiteral("Create a room") : QStringLiteral("Join a room"),
                 create ? QStringLiteral("A place your people can keep coming back to.")
                        : QStringLiteral("Enter an invite code. This room will stay in your account."),
                 parent),
      m_rooms(rooms), m_create(create),
      m_submitLabel(create ? QStringLiteral("Create room") : QStringLiteral("Join room"))
{
    setObjectName(QStringLiteral("room-dialog"));

    m_error = new Notice(QString(), true, this);
    m_error->setObjectName(QStringLiteral("room-dialog-error"));
    m_error->hide();
    body()->addWidget(m_error);

    auto *label = new QLabel(create ? QStringLiteral("Room name") : QStringLiteral("Invite code"), this);
    label->setObjectName(QStringLiteral("room-input-label"));
    theme::styleLabel(label, theme::kSubtitle, theme::kMutedText);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("room-input"));
    m_field->setAccessibleName(label->text());
    m_field->setPlaceholderText(create ? QStringLiteral("The usual crew") : QStringLiteral("16-character code"));
    // Hints for input methods: sentence text for names; an all-capitals code without prediction.
    m_field->setInputMethodHints(create ? Qt::ImhNone : (Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText));
    label->setBuddy(m_field);

    m_fieldError = new QLabel(this);
    m_fieldError->setObjectName(QStringLiteral("room-input-error"));
    m_fieldError->setWordWrap(true);
    theme::styleLabel(m_fieldError, theme::kSubtitle, theme::kError);
    // Caps the label at three lines of its own font, so a long wrapped message cannot keep
    // stretching the dialog.
    m_fieldError->setMaximumHeight(kFieldErrorLines * QFontMetrics(theme::font(theme::kSubtitle)).lineSpacing());
    m_fieldError->hide();

    auto *fieldColumn = new QVBoxLayout;
    fieldColumn->setSpacing(6);
    fieldColumn->addWidget(label);
    fieldColumn->addWidget(m_field);
    auto *under = new QHBoxLayout;
    under->setSpacing(12);
    under->addWidget(m_fieldError, 1, Qt::AlignTop);
    // Only the create form has a counter; when joining, m_counter stays null and updateCounter()
    // tests for that.
    if (create) {
        m_counter = new QLabel(this);
        m_counter->setObjectName(QStringLiteral("room-input-counter"));
        theme::styleLabel(m_counter, theme::kSubtitle, theme::kMutedText);
        under->addStretch(0);
        under->addWidget(m_counter, 0, Qt::AlignTop | Qt::AlignRight);
    }
    fieldColumn->addLayout(under);
    body()->addLayout(fieldColumn);

    m_cancel = addButton(QStringLiteral("Cancel"), theme::ButtonKind::Text, QStringLiteral("room-cancel"));
    m_submit = addButton(m_submitLabel, theme::ButtonKind::Filled, QStringLiteral("room-submit"));
    m_submit->setAccessibleName(m_submitLabel);
    // A layout on the button itself centres the spinner where the label is drawn; setBusy()
    // empties the label while the spinner shows.
    auto *spinnerRow = new QHBoxLayout(m_submit);
    spinnerRow->setContentsMargins(0, 0, 0, 0);
    m_spinner = new Busy(QStringLiteral("Saving room"), m_submit);
    m_spinner->setObjectName(QStringLiteral("room-saving"));
    m_spinner->hide();
    spinnerRow->addWidget(m_spinner, 0, Qt::AlignCenter);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_busy)
            close(QVariant());
    });
    connect(m_submit, &QPushButton::clicked, this, &RoomDialog::submit);
    connect(m_field, &QLineEdit::returnPressed, this, &RoomDialog::submit);
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        // limitLength() may call setText(), which fires textChanged again and runs this handler
        // nested. Updating the counter afterwards means it reflects the text that finally stands.
        limitLength();
        updateCounter();
    });
    // No textChanged has fired yet, so the starting count is written here.
    updateCounter();
}

QString RoomDialog::errorMessage() const
{
    // isVisibleTo() ignores whether the dialog itself is on screen, so the answer depends on the
    // notice having been shown, not on the window.
    return m_error->isVisibleTo(this) ? m_error->message() : QString();
}

QString RoomDialog::fieldError() const
{
    return m_fieldError->text();
}

void RoomDialog::submit()
{
    // submit() is public, so disabling the button and field is not enough to stop a second save.
    if (m_busy)
        return;
    const QString text = m_field->text();
    const QString invalid = validate(text);
    // Also runs for valid text, where the empty message clears an earlier error.
    setFieldError(invalid);
    if (!invalid.isEmpty())
        return;

    m_field->clearFocus();
    m_error->hide();
    setBusy(true);
    // The gateway gets the cleaned form, not the typed one: a trimmed name or a normalised code.
    auto task = m_create ? m_rooms->createRoom(domain::trimUnicode(text))
                         : m_rooms->joinRoom(domain::normalizeInviteCode(text));
    // The context drops the outcome when the dialog is gone by then.
    core::whenDone(std::move(task), this,
                   [this](std::optional<domain::SavedRoom> room, const std::exception_ptr &error) {
                       if (room) {
                           close(QVariant::fromValue(*room));
                           return;
                       }
                       // The form is unlocked before setFocus() below, because a disabled field
                       // cannot take focus.
                       setBusy(false);
                       m_error->setMessage(failureMessage(error));
                       m_error->show();
                       m_field->setFocus();
                   });
}

QString RoomDialog::validate(const QString &text) const
{
    if (m_create)
        return domain::validateRoomName(text).value_or(QString());
    // A code of full length that fails the alphabet check gets the specific message; anything
    // else, such as a wrong length, is left to validateInviteCode(). An empty return means valid,
    // which is what submit() tests for.
    const QString code = domain::normalizeInviteCode(text);
    if (code.size() == domain::kInviteCodeLength && !data::isInviteCode(code))
        return kInviteAlphabetMessage;
    return domain::validateInviteCode(text).value_or(QString());
}

std::optional<domain::SavedRoom> RoomDialog::roomFrom(const QVariant &result)
{
    // Cancelling closes with an invalid QVariant, which converts to nothing, so callers get
    // nullopt.
    if (!result.canConvert<domain::SavedRoom>())
        return std::nullopt;
    return result.value<domain::SavedRoom>();
}

void RoomDialog::keyPressEvent(QKeyEvent *event)
{
    // The overlay is not dismissible (a tap outside keeps the dialog); Escape and the back key
    // close it here, but never while saving.
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Back)) {
        if (!m_busy)
            close(QVariant());
        // Accepted even while saving, so the key does not travel on to a parent widget that might
        // act on it.
        event->accept();
        return;
    }
    DialogCard::keyPressEvent(event);
}

void RoomDialog::setBusy(bool busy)
{
    // Repeated calls must stop here: busyChanged stands for a real change, and the button's width
    // is to be measured while it still has its label.
    if (m_busy == busy)
        return;
    m_busy = busy;
    if (busy) {
        // Keep the button's width while its label gives way to the spinner.
        m_submit->setMinimumWidth(m_submit->width());
        m_submit->setText(QString());
    } else {
        m_submit->setText(m_submitLabel);
        m_submit->setMinimumWidth(0);
    }
    m_spinner->setVisible(busy);
    m_field->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_submit->setEnabled(!busy);
    emit busyChanged(busy);
}

void RoomDialog::setFieldError(const QString &message)
{
    m_fieldError->setText(message);
    m_fieldError->setVisible(!message.isEmpty());
    m_field->setProperty("error", !message.isEmpty());
    // A style sheet rule that selects on a dynamic property is not re-evaluated when the property
    // changes; polishing again makes the field's look follow "error".
    m_field->style()->unpolish(m_field);
    m_field->style()->polish(m_field);
}

void RoomDialog::limitLength()
{
    const int limit = m_create ? kRoomNameMax : kInviteFieldMax;
    const QString text = m_field->text();
    // A pasted invite link (web or scheme form) becomes its code.
    if (!m_create) {
        // Checked before the length limit, because a link can be longer than 40 code points and
        // cutting it first could lose the code. setText() triggers this method again for the code
        // itself, so the old text is dropped here.
        if (const auto code = data::inviteCodeFromLink(text, m_inviteSite)) {
            m_field->setText(*code);
            return;
        }
    }
    if (domain::codePointCount(text) <= limit)
        return;
    // setText() moves the cursor to the end, so its position is saved first and then restored,
    // clipped to the shorter text. The cut falls at the end, so typing in the middle of a full
    // field pushes out the last characters.
    const int cursor = m_field->cursorPosition();
    const QString kept = firstCodePoints(text, limit);
    m_field->setText(kept);
    m_field->setCursorPosition(qMin(cursor, int(kept.size())));
}

void RoomDialog::updateCounter()
{
    if (m_counter)
        m_counter->setText(QStringLiteral("%1/%2").arg(domain::codePointCount(m_field->text())).arg(kRoomNameMax));
}

void RoomDialog::close(const QVariant &result)
{
    // Does nothing when the dialog is not inside an overlay.
    if (auto *overlay = ModalOverlay::of(this))
        overlay->finish(result);
}

ModalOverlay *openRoomDialog(QWidget *anchor, domain::RoomsGateway *rooms, bool create)
{
    auto *dialog = new RoomDialog(rooms, create);
    // Set before the dialog opens, so the first paste is already read against it. With no scope
    // around the anchor, the site stays an empty URL.
    if (auto *invites = InviteScope::of(anchor))
        dialog->setInviteSite(invites->inviteSite());
    auto *overlay = openDialog(anchor, dialog, /*dismissible=*/false);
    dialog->field()->setFocus(Qt::PopupFocusReason);
    return overlay;
}

} // namespace tolvane::ui
