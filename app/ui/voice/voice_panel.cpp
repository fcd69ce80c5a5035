/*
 * Builds the call area of a room once and afterwards only updates it. The constructor creates the
 * fixed widgets, including those that start hidden, and refresh then derives texts, visibility and
 * content from the controller that VoiceLink supplies. isHere decides between the in-call view and
 * the lounge view. refreshPeople reuses avatars by identity, while the presence and extras slots
 * are filled through the hooks when first needed. setHooks empties both slots, and the extras slot
 * is also emptied when the call is not in this room.
 */
#include "ui/voice/voice_panel.h"

#include "ui/encryption_info/encryption_info.h"
#include "ui/kit/accessibility_hidden.h"
#include "ui/kit/announce.h"
#include "ui/kit/icon_view.h"
#include "ui/room_style.h"
#include "ui/theme.h"
#include "ui/voice/voice_icons.h"
#include "ui/voice/voice_link.h"
#include "ui/voice/voice_people_grid.h"
#include "voice/voice_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr int kPadding = 20;
constexpr qreal kRadius = 24;
constexpr qreal kTintShare = 0.10;
constexpr qreal kBorderOpacity = 0.28;
constexpr int kArtHeight = 112;
constexpr int kBadgeHeight = 24;

// Headphones in two rings tinted with the room's colour. Decorative.
class PanelArt final : public QWidget {
public:
    explicit PanelArt(QColor tint, QWidget *parent = nullptr) : QWidget(parent), m_tint(std::move(tint))
    {
        setObjectName(QStringLiteral("voice-panel-art"));
        hideFromAccessibility(this);
        setFixedHeight(kArtHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(width() / 2.0, height() / 2.0);
        QColor outer = m_tint;
        outer.setAlphaF(0.10);
        QColor inner = m_tint;
        inner.setAlphaF(0.20);
        p.setPen(Qt::NoPen);
        p.setBrush(outer);
        // A radius of 54 needs 108 of the 112 pixels of height, leaving 2 above and below. The
        // inner ring is painted over this one, so the two translucent tints add up in the middle.
        p.drawEllipse(c, 54, 54);
        p.setBrush(inner);
        p.drawEllipse(c, 36, 36);
        makeVoiceIcon(VoiceIcon::Headphones, m_tint).paint(&p, QRect(int(c.x()) - 18, int(c.y()) - 18, 36, 36));
    }

private:
    QColor m_tint;
};

// Moves each channel from base towards tint by share: a base of 1.0 and a tint of 0.5 with a share
// of 0.10 give 0.95. The result is opaque, whatever alpha the inputs have.
QColor blend(const QColor &base, const QColor &tint, qreal share)
{
    return QColor::fromRgbF(base.redF() + (tint.redF() - base.redF()) * share,
                            base.greenF() + (tint.greenF() - base.greenF()) * share,
                            base.blueF() + (tint.blueF() - base.blueF()) * share);
}

QLabel *label(const QString &name, const theme::TextStyle &style, QRgb color, bool centred = false)
{
    auto *l = new QLabel;
    l->setObjectName(name);
    l->setWordWrap(true);
    if (centred)
        l->setAlignment(Qt::AlignHCenter);
    theme::styleLabel(l, style, color);
    return l;
}

// Replaces the single widget in `slot` (or empties it).
void fill(QWidget *slot, QWidget *content)
{
    // takeAt only detaches the layout item; the widget would stay a visible child of the slot, so
    // both are deleted.
    while (QLayoutItem *item = slot->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (content)
        slot->layout()->addWidget(content);
}

// An empty holder for hook content. It has no margins of its own, so that content lines up with
// the rest of the column.
QWidget *slotWidget(const QString &name)
{
    auto *slot = new QWidget;
    slot->setObjectName(name);
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return slot;
}

} // namespace

VoicePanel::VoicePanel(domain::SavedRoom room, QWidget *parent) : QWidget(parent), m_room(std::move(room))
{
    setObjectName(QStringLiteral("voice-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(12);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    m_title = label(QStringLiteral("voice-panel-title"), theme::kCardTitle, theme::kText);
    // label() turns wrapping on, which the heading row must not have: the title shares one line
    // with the badge and the headphones.
    m_title->setWordWrap(false);
    heading->addWidget(m_title, 1);
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("voice-people-count"));
    m_count->setAlignment(Qt::AlignCenter);
    m_count->setMinimumWidth(kBadgeHeight);
    m_count->setFixedHeight(kBadgeHeight);
    m_count->setFont(theme::font(theme::kBodyStrong));
    // A radius of half the fixed height (24 / 2 = 12) makes the ends of the badge round, and the
    // minimum width keeps a single digit from making it narrower than it is high.
    m_count->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; padding: 0 8px; }")
                               .arg(theme::color(theme::kHighlightFill).name(), theme::color(theme::kAccent).name())
                               .arg(kBadgeHeight / 2));
    heading->addWidget(m_count);
    m_headphones = new IconView(makeVoiceIcon(VoiceIcon::Headphones, theme::color(theme::kMutedText)), 22,
                                theme::color(theme::kMutedText));
    m_headphones->setObjectName(QStringLiteral("voice-panel-headphones"));
    hideFromAccessibility(m_headphones);
    heading->addWidget(m_headphones);
    column->addLayout(heading);

    m_status = label(QStringLiteral("voice-status"), theme::kBodyStrong, theme::kMutedText);
    column->addWidget(m_status);
    // Starts without a controller; refresh hands one over while the call is in this room and takes
    // it away again afterwards.
    m_encryption = new EncryptionInfo(nullptr);
    column->addWidget(m_encryption, 0, Qt::AlignLeft);

    m_presenceSlot = slotWidget(QStringLiteral("voice-presence"));
    column->addWidget(m_presenceSlot);

    m_grid = new PeopleGrid;
    m_grid->setObjectName(QStringLiteral("voice-people"));
    column->addWidget(m_grid);

    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("voice-empty"));
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(0, 4, 0, 4);
    emptyColumn->setSpacing(6);
    emptyColumn->addWidget(new PanelArt(roomColor(m_room.roomId)));
    m_emptyTitle = label(QStringLiteral("voice-empty-title"), theme::kCardTitle, theme::kText, true);
    emptyColumn->addWidget(m_emptyTitle);
    m_emptyText = label(QStringLiteral("voice-empty-text"), theme::kBody, theme::kMutedText, true);
    emptyColumn->addWidget(m_emptyText);
    column->addWidget(m_empty);

    m_alone = new QWidget;
    m_alone->setObjectName(QStringLiteral("voice-alone"));
    auto *aloneColumn = new QVBoxLayout(m_alone);
    aloneColumn->setContentsMargins(0, 0, 0, 0);
    aloneColumn->setSpacing(4);
    auto *aloneTitle = label(QStringLiteral("voice-alone-title"), theme::kBodyStrong, theme::kText, true);
    aloneTitle->setText(QStringLiteral("Room for your people"));
    aloneColumn->addWidget(aloneTitle);
    auto *aloneText = label(QStringLiteral("voice-alone-text"), theme::kSubtitle, theme::kMutedText, true);
    aloneText->setText(QStringLiteral("Send an invite and make yourself at home."));
    aloneColumn->addWidget(aloneText);
    column->addWidget(m_alone);

    m_message = label(QStringLiteral("voice-call-message"), theme::kBody, theme::kError);
    column->addWidget(m_message);

    m_extrasSlot = slotWidget(QStringLiteral("voice-extras"));
    column->addWidget(m_extrasSlot);

    // These two steps come last and in this order: refresh writes to the widgets created above and
    // reads the controller through m_link. The link has not looked anything up yet, so this first
    // pass shows the lounge view.
    m_link = new VoiceLink(this, [this] { refresh(); });
    refresh();
}

VoicePanel::~VoicePanel() = default;

// Content made by the old hooks is dropped first, because refresh builds only into an empty slot
// and would otherwise keep it. Avatars are not rebuilt; the existing ones just receive the new
// volume hook.
void VoicePanel::setHooks(VoicePanelHooks hooks)
{
    m_hooks = std::move(hooks);
    fill(m_presenceSlot, nullptr);
    fill(m_extrasSlot, nullptr);
    for (const auto &avatar : std::as_const(m_avatars))
        if (avatar)
            avatar->setVolumeHook(m_hooks.personVolume);
    refresh();
}

voice::VoiceController *VoicePanel::controller() const
{
    return m_link->controller();
}

// False without a controller, without a call, and when the call is in another room.
bool VoicePanel::isHere() const
{
    const voice::VoiceController *c = controller();
    return c && c->room() && c->room()->roomId == m_room.roomId;
}

// An unknown identity yields a null QPointer, and so does an avatar that was destroyed in the
// meantime, so callers get null rather than a dangling pointer.
VoiceAvatar *VoicePanel::avatarFor(const QString &identity) const
{
    return m_avatars.value(identity).data();
}

// Runs on each controller notification, however small the change, so announcements and the
// building of slot content are guarded against repetition below.
void VoicePanel::refresh()
{
    voice::VoiceController *c = controller();
    // When here is true, c is not null; the branches that depend on here use it without another
    // check.
    const bool here = isHere();
    // A call in another room counts as nobody here, which also makes refreshPeople clear the grid
    // once the user has left.
    const QList<domain::VoicePerson> people = here ? c->people() : QList<domain::VoicePerson>{};

    m_title->setText(here ? QStringLiteral("In this call") : QStringLiteral("Voice lounge"));
    m_count->setVisible(here);
    m_count->setText(QString::number(people.size()));
    m_count->setAccessibleName(QString::number(people.size()) + QStringLiteral(" in this call"));
    m_headphones->setVisible(!here);

    // Status: a live region, announced when it changes.
    QString status;
    if (here) {
        switch (c->phase()) {
        case voice::CallPhase::connecting: status = QStringLiteral("Connecting…"); break;
        case voice::CallPhase::reconnecting: status = QStringLiteral("Reconnecting…"); break;
        case voice::CallPhase::leaving: status = QStringLiteral("Leaving call…"); break;
        default: status = QStringLiteral("Connected"); break;
        }
        const bool accent = c->phase() == voice::CallPhase::connected;
        theme::styleLabel(m_status, theme::kBodyStrong, accent ? theme::kAccent : theme::kMutedText);
    }
    m_status->setVisible(here);
    // Comparing with the shown text keeps an unrelated notification from announcing the same
    // status again. Once the call is no longer here the text is reset silently, so the next call's
    // first status counts as a change.
    if (m_status->text() != status) {
        m_status->setText(status);
        if (here)
            announce(m_status, status);
    }
    m_encryption->setVisible(here);
    m_encryption->setController(here ? c : nullptr);

    // Presence of this room's call while the user's call is not here; built once per panel.
    m_presenceSlot->setVisible(!here && m_hooks.presence);
    // The layout count serves as the "already built" mark. If the hook returns null the slot stays
    // empty, and the hook is asked again on the next refresh.
    if (!here && m_hooks.presence && !m_presenceSlot->layout()->count())
        fill(m_presenceSlot, m_hooks.presence(m_room.roomId));

    refreshPeople(people);
    m_grid->setVisible(!people.isEmpty());

    m_empty->setVisible(people.isEmpty());
    m_emptyTitle->setText(here ? QStringLiteral("Getting your place ready") : QStringLiteral("Come hang out"));
    // Voice not being ready takes precedence over both other texts, since neither joining nor
    // appearing in the list can be promised then.
    if (!c || !c->voiceEnabled())
        m_emptyText->setText(kVoiceNotReady);
    else
        m_emptyText->setText(here ? kAppearWhenConnected : kLoungeInvite);

    // Exactly one person; with nobody listed the placeholder above is shown instead.
    m_alone->setVisible(here && people.size() == 1);

    // Not tied to here: the controller's message also shows in the lounge view, for instance when
    // no call exists. An empty message hides the label and is not announced.
    const QString message = c ? c->callMessage().value_or(QString()) : QString();
    m_message->setVisible(!message.isEmpty());
    if (m_message->text() != message) {
        m_message->setText(message);
        if (!message.isEmpty())
            announce(m_message, message);
    }

    refreshExtras(here);
}

void VoicePanel::refreshPeople(const QList<domain::VoicePerson> &people)
{
    // One avatar per identity, kept across notifications so its live profile stays subscribed.
    QMap<QString, QPointer<VoiceAvatar>> next;
    QList<QWidget *> cells;
    for (const domain::VoicePerson &person : people) {
        // If an identity is listed twice, the first record wins; a second cell for the same avatar
        // would break the grid's one-widget-per-place layout.
        if (next.contains(person.identity))
            continue;
        VoiceAvatar *avatar = m_avatars.value(person.identity).data();
        if (!avatar) {
            avatar = new VoiceAvatar(person);
            avatar->setVolumeHook(m_hooks.personVolume);
        }
        // Runs for reused avatars too, so changed details of a person reach the existing widget. A
        // new avatar has no parent until setCells adopts it.
        avatar->setPerson(person, controller());
        next.insert(person.identity, avatar);
        cells.append(avatar);
    }
    m_avatars = next;
    // Avatars left out of the new list are deleted by the grid; the QPointers in the map never own
    // them.
    m_grid->setCells(cells);
}

// Extras live only as long as the call is in this room: leaving destroys them and coming back
// builds fresh ones. While they exist, later notifications leave them alone, so whatever state
// they hold is kept.
void VoicePanel::refreshExtras(bool here)
{
    const bool wanted = here && (m_hooks.chessLauncher || m_hooks.soundboardButton);
    m_extrasSlot->setVisible(wanted);
    if (!wanted) {
        if (m_extrasSlot->layout()->count())
            fill(m_extrasSlot, nullptr);
        return;
    }
    if (m_extrasSlot->layout()->count())
        return;
    if (m_hooks.chessLauncher)
        if (QWidget *chess = m_hooks.chessLauncher(m_room))
            m_extrasSlot->layout()->addWidget(chess);
    if (m_hooks.soundboardButton)
        if (QWidget *sounds = m_hooks.soundboardButton(m_room))
            m_extrasSlot->layout()->addWidget(sounds);
}

void VoicePanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = roomColor(m_room.roomId);
    QColor border = tint;
    border.setAlphaF(kBorderOpacity);
    p.setPen(QPen(border, 1));
    p.setBrush(blend(theme::color(theme::kSurface), tint, kTintShare));
    // The inset of half a pixel puts the centre of the 1 pixel border in the middle of the
    // outermost pixels; on the bare rectangle, half of the line would be cut off at the widget's
    // edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

} // namespace tolvane::ui
