/*
 * Builds the signed-in home page and keeps it in step with a live list of saved rooms. subscribe()
 * starts the stream; each delivery goes through onRooms(), which rebuilds the tiles, picks the
 * state and filters, while failures go to onError(). setState() decides which of the four content
 * blocks is visible. Typing and chip clicks both end in applyFilter(), which hides tiles rather
 * than removing them and records the result in m_shown. The widgets must all exist before the
 * first subscription, since rooms can arrive while it is being set up.
 */
#include "ui/rooms/rooms_library.h"

#include "domain/domain_failure.h"
#include "ui/icons.h"
#include "ui/kit/busy.h"
#include "ui/kit/heading.h"
#include "ui/kit/icon_view.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/notice.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/section_caption.h"
#include "ui/room_action.h"
#include "ui/room_empty_art.h"
#include "ui/room_list_tile.h"
#include "ui/rooms/rooms_dialog.h"
#include "ui/rooms/rooms_filter_chip.h"
#include "ui/rooms/rooms_icons.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr int kHeaderIconSize = 24;
constexpr int kNoMatchIconSize = 32;
constexpr int kBlockPadding = 24;
constexpr int kLoadingBand = 96;
constexpr int kChipGap = 8;
// The action cards stack when a 14-pixel font would be drawn above 20 pixels.
constexpr qreal kStackedTextPixels = 20;

// A plain surface card with an outline border, for the empty state.
class SurfaceCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::color(theme::kOutline), 1));
        p.setBrush(theme::color(theme::kSurface));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme::kListTileRadius,
                          theme::kListTileRadius);
    }
};

// The label has no parent yet; the layout it is added to gives it one.
QLabel *label(const QString &text, const theme::TextStyle &style, QRgb color, const QString &name,
              Qt::Alignment alignment = Qt::AlignLeft)
{
    auto *l = new QLabel(text);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setAlignment(alignment);
    theme::styleLabel(l, style, color);
    return l;
}

QToolButton *headerButton(RoomsIcon icon, const QString &tip, const QString &name)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setIcon(makeRoomsIcon(icon, theme::color(theme::kText)));
    button->setIconSize({kHeaderIconSize, kHeaderIconSize});
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    // Hidden explicitly, so that showing the page does not reveal it. setFriendsPage() or
    // setSettingsPage() shows it once there is a factory to call.
    button->hide();
    return button;
}

// Takes charge of `page`: it goes to the surrounding stack, or is deleted when there is none. A
// null page, as a factory may return, is ignored.
void pushPage(QWidget *from, QWidget *page)
{
    if (!page)
        return;
    if (PageStack *stack = PageStack::of(from))
        stack->push(page);
    else
        delete page;
}

} // namespace

RoomLibrary::RoomLibrary(domain::Account account, domain::AuthGateway *auth, domain::RoomsGateway *rooms,
                         RoomLibraryPages pages, QWidget *parent)
    : Page(parent), m_account(std::move(account)), m_auth(auth), m_rooms(rooms)
{
    setObjectName(QStringLiteral("room-library"));
    addWidget(buildHeader());
    addWidget(buildActions());
    addSpacing(8);

    m_loading = new QWidget;
    m_loading->setObjectName(QStringLiteral("rooms-loading"));
    m_loading->setMinimumHeight(kLoadingBand);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    auto *spinner = new Busy(QStringLiteral("Loading your rooms"), m_loading);
    spinner->setObjectName(QStringLiteral("rooms-loading-busy"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    addWidget(m_loading);
    addWidget(m_errorBox = buildError());
    addWidget(m_empty = buildEmpty());
    addWidget(m_list = buildList());
    column()->addStretch(1);

    // The setters below touch the header buttons, so they must come after buildHeader().
    setRoomPage(std::move(pages.room));
    setFriendsPage(std::move(pages.friends));
    setSettingsPage(std::move(pages.settings));
    // Must be set before subscribe(), because a delivery during listen() already creates tiles and
    // asks this factory for their presence lines.
    m_pages.presence = std::move(pages.presence);
    // m_state already starts as Loading, so this arranges the blocks' visibility without emitting
    // stateChanged().
    setState(State::Loading);
    subscribe();
}

RoomLibrary::~RoomLibrary() = default;

QWidget *RoomLibrary::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("library-header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *heading = new Heading(QStringLiteral("Your rooms"), QStringLiteral("Good company. One tap away."));
    heading->setObjectName(QStringLiteral("library-heading"));
    row->addWidget(heading, 1);
    m_friends = headerButton(RoomsIcon::Friends, QStringLiteral("Friends"), QStringLiteral("library-friends"));
    m_settings = headerButton(RoomsIcon::Settings, QStringLiteral("Settings"), QStringLiteral("library-settings"));
    row->addWidget(m_friends, 0, Qt::AlignTop);
    row->addWidget(m_settings, 0, Qt::AlignTop);
    // The factory is looked up at the time of the click, so one set or replaced after construction
    // is used without reconnecting.
    connect(m_friends, &QToolButton::clicked, this, [this] {
        if (m_pages.friends)
            pushPage(this, m_pages.friends());
    });
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (m_pages.settings)
            pushPage(this, m_pages.settings(m_auth));
    });
    return header;
}

QWidget *RoomLibrary::buildActions()
{
    auto *actions = new QWidget;
    actions->setObjectName(QStringLiteral("library-actions"));
    // Decided once, when the page is built. With a base size of 14 pixels, a text scale of 1.4
    // gives 19.6 and keeps the cards side by side; 1.5 gives 21 and stacks them.
    const bool stacked = theme::kBaseTextPixelSize * theme::textScale() > kStackedTextPixels;
    QBoxLayout *layout = stacked ? static_cast<QBoxLayout *>(new QVBoxLayout(actions))
                                 : static_cast<QBoxLayout *>(new QHBoxLayout(actions));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *create = new RoomAction(QStringLiteral("Create a room"), QStringLiteral("Make it yours"),
                                  makeIcon(Icon::Plus, theme::color(theme::kMint)), true, [this] { roomAction(true); });
    create->setObjectName(QStringLiteral("create-room"));
    auto *join = new RoomAction(QStringLiteral("Join a room"), QStringLiteral("Use an invite"),
                                makeIcon(Icon::Link, theme::color(theme::kLavender)), false, [this] { roomAction(false); });
    join->setObjectName(QStringLiteral("join-room"));
    // Equal stretch gives equal widths side by side; the row gives both the taller one's height.
    layout->addWidget(create, 1);
    layout->addWidget(join, 1);
    actions->setProperty("stacked", stacked);
    return actions;
}

QWidget *RoomLibrary::buildError()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("rooms-error-box"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_errorNotice = new Notice(QString(), true);
    m_errorNotice->setObjectName(QStringLiteral("rooms-error"));
    layout->addWidget(m_errorNotice);
    auto *retryButton = new QPushButton(QStringLiteral("Try again"));
    retryButton->setObjectName(QStringLiteral("rooms-retry"));
    theme::setButtonKind(retryButton, theme::ButtonKind::Outlined);
    connect(retryButton, &QPushButton::clicked, this, &RoomLibrary::retry);
    layout->addWidget(retryButton, 0, Qt::AlignLeft);
    return box;
}

QWidget *RoomLibrary::buildEmpty()
{
    auto *card = new SurfaceCard;
    card->setObjectName(QStringLiteral("rooms-empty"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(kBlockPadding, kBlockPadding, kBlockPadding, kBlockPadding + 4);
    layout->setSpacing(8);
    layout->addWidget(new RoomEmptyArt, 0, Qt::AlignHCenter);
    layout->addWidget(label(QStringLiteral("A home for your rooms"), theme::kCardTitle, theme::kText,
                            QStringLiteral("rooms-empty-title"), Qt::AlignHCenter));
    layout->addWidget(label(QStringLiteral("Create or join once. Your favorite places to hang out will always be here."),
                            theme::kBody, theme::kMutedText, QStringLiteral("rooms-empty-text"), Qt::AlignHCenter));
    return card;
}

QWidget *RoomLibrary::buildList()
{
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("rooms-list"));
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::kColumnSpacing);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("room-search"));
    m_search->setPlaceholderText(QStringLiteral("Find a room"));
    m_search->setAccessibleName(QStringLiteral("Find a room"));
    m_search->addAction(makeIcon(Icon::Search, theme::color(theme::kMutedText)), QLineEdit::LeadingPosition);
    m_clear = m_search->addAction(makeIcon(Icon::Close, theme::color(theme::kMutedText)), QLineEdit::TrailingPosition);
    m_clear->setObjectName(QStringLiteral("room-search-clear"));
    m_clear->setToolTip(QStringLiteral("Clear search"));
    m_clear->setText(QStringLiteral("Clear search"));
    // The field starts empty. After this updateClearAction() follows each change of the text.
    m_clear->setVisible(false);
    // Clearing emits textChanged() when there was text, so the list and this button update through
    // the connection below.
    connect(m_clear, &QAction::triggered, m_search, &QLineEdit::clear);
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        updateClearAction();
        applyFilter();
    });
    // The search key only closes the keyboard: the list already follows every keystroke.
    connect(m_search, &QLineEdit::returnPressed, m_search, [this] { m_search->clearFocus(); });
    layout->addWidget(m_search);

    auto *chipRow = new QHBoxLayout;
    chipRow->setSpacing(kChipGap);
    m_chips = new QButtonGroup(this);
    m_chips->setExclusive(true);
    for (RoomFilter filter : kRoomFilters) {
        auto *chip = new FilterChip(roomFilterLabel(filter));
        chip->setObjectName(roomFilterKey(filter));
        chip->setChecked(filter == m_filter);
        // The enum value doubles as the button id: the click handler casts it back to a
        // RoomFilter, and setFilter() uses it to find the chip.
        m_chips->addButton(chip, int(filter));
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    // idClicked() reports clicks but not setChecked() calls, so setFilter() can check a chip
    // without being called again from here.
    connect(m_chips, &QButtonGroup::idClicked, this, [this](int id) { setFilter(RoomFilter(id)); });
    layout->addLayout(chipRow);

    auto *countRow = new QHBoxLayout;
    countRow->setContentsMargins(0, 8, 0, 0);
    auto *caption = new SectionCaption(QStringLiteral("SAVED ROOMS"));
    caption->setObjectName(QStringLiteral("rooms-caption"));
    countRow->addWidget(caption);
    countRow->addStretch(1);
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("room-count"));
    theme::styleLabel(m_count, theme::kCaption, theme::kMutedText);
    countRow->addWidget(m_count);
    layout->addLayout(countRow);

    // This block lives inside the list block, so it can be seen in the List state alone;
    // applyFilter() shows it when no room matches.
    m_noMatch = new QWidget;
    m_noMatch->setObjectName(QStringLiteral("rooms-no-match"));
    auto *noMatch = new QVBoxLayout(m_noMatch);
    noMatch->setContentsMargins(kBlockPadding, kBlockPadding, kBlockPadding, kBlockPadding);
    noMatch->setSpacing(8);
    noMatch->addWidget(new IconView(makeRoomsIcon(RoomsIcon::SearchOff, theme::color(theme::kMutedText)),
                                    kNoMatchIconSize, theme::color(theme::kMutedText)),
                       0, Qt::AlignHCenter);
    noMatch->addWidget(label(QStringLiteral("No rooms found"), theme::kCardTitle, theme::kText,
                             QStringLiteral("rooms-no-match-title"), Qt::AlignHCenter));
    noMatch->addWidget(label(QStringLiteral("Try another name or view all your rooms."), theme::kBody,
                             theme::kMutedText, QStringLiteral("rooms-no-match-text"), Qt::AlignHCenter));
    auto *reset = new QPushButton(QStringLiteral("Reset filters"));
    reset->setObjectName(QStringLiteral("reset-filters"));
    theme::setButtonKind(reset, theme::ButtonKind::Outlined);
    // Clearing a non-empty search already runs applyFilter() under the old filter; setFilter()
    // then runs it again with All. Both the text and the chip must be reset, as either can hide
    // rooms.
    connect(reset, &QPushButton::clicked, this, [this] {
        m_search->clear();
        setFilter(RoomFilter::All);
    });
    noMatch->addSpacing(4);
    noMatch->addWidget(reset, 0, Qt::AlignHCenter);
    m_noMatch->hide();
    layout->addWidget(m_noMatch);

    // Tiles have a box and layout of their own, so rebuildTiles() can take them out and append
    // them again without disturbing the search field, chips or count line.
    m_tileBox = new QWidget;
    m_tileBox->setObjectName(QStringLiteral("rooms-tiles"));
    m_tiles = new QVBoxLayout(m_tileBox);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(theme::kListTileGap);
    layout->addWidget(m_tileBox);
    return list;
}

void RoomLibrary::setFriendsPage(std::function<QWidget *()> factory)
{
    m_pages.friends = std::move(factory);
    m_friends->setVisible(bool(m_pages.friends));
}

void RoomLibrary::setSettingsPage(std::function<QWidget *(domain::AuthGateway *)> factory)
{
    m_pages.settings = std::move(factory);
    m_settings->setVisible(bool(m_pages.settings));
}

// Existing tiles need no update: they call openRoom(), which reads the factory when the room is
// opened.
void RoomLibrary::setRoomPage(std::function<QWidget *(const domain::SavedRoom &)> factory)
{
    m_pages.room = std::move(factory);
}

void RoomLibrary::setActiveCallCard(QWidget *card)
{
    setBottomBar(card);
}

// The stack and the factory are checked before a page is made, so no page is created that has
// nowhere to go. A factory returning null counts as a failure too and resolves with false at once.
PendingResult<bool> RoomLibrary::openRoom(const domain::SavedRoom &room)
{
    PageStack *stack = PageStack::of(this);
    if (!stack || !m_pages.room) {
        PendingResult<bool> none;
        none.resolve(false);
        return none;
    }
    QWidget *page = m_pages.room(room);
    if (!page) {
        PendingResult<bool> none;
        none.resolve(false);
        return none;
    }
    stack->push(page);
    // Asked for after the push, when the stack already holds the page whose closing is awaited.
    return stack->whenClosed(page);
}

void RoomLibrary::roomAction(bool create)
{
    // Without a repository the dialog has nothing to work with, so the action cards do nothing.
    if (!m_rooms)
        return;
    ModalOverlay *overlay = openRoomDialog(this, m_rooms, create);
    // The context drops the result when this page is gone by then.
    overlay->result().then(this, [this](const QVariant &result) {
        // A result that carries no room, leaving the optional empty, opens nothing.
        if (const auto room = RoomDialog::roomFrom(result))
            openRoom(*room);
    });
}

void RoomLibrary::retry()
{
    subscribe();
}

// Serves both the first load and "Try again". Problems raised while starting, including a missing
// repository, are caught here and shown in the same error box as failures the stream reports
// later, so callers see no exception.
void RoomLibrary::subscribe()
{
    // The previous subscription is cancelled before the new one starts, so the two do not both
    // feed this page.
    m_subscription.cancel();
    // Must precede listen(): a list delivered during that call sets List or Empty, and setting
    // Loading afterwards would hide it again.
    setState(State::Loading);
    try {
        if (!m_rooms)
            throw std::logic_error("no rooms repository");
        auto stream = m_rooms->watchRooms(m_account.uid);
        // A stream may deliver during listen(); the handlers only touch this page.
        m_subscription = stream.listen([this](const QList<domain::SavedRoom> &rooms) { onRooms(rooms); },
                                       [this](std::exception_ptr error) { onError(error); });
    } catch (...) {
        onError(std::current_exception());
    }
}

// The order matters. The tiles are built from m_all, and applyFilter() pairs the two lists by
// index, so both must be current before it runs. stateChanged() may be emitted before m_shown is
// refreshed; shownRoomsChanged() follows if the visible rooms differ. An empty list also passes
// through applyFilter(), which resets the count to 0 and empties m_shown.
void RoomLibrary::onRooms(const QList<domain::SavedRoom> &rooms)
{
    m_all = rooms;
    rebuildTiles();
    setState(rooms.isEmpty() ? State::Empty : State::List);
    applyFilter();
}

// The message is set before the box becomes visible. m_all and the tiles are left as they were;
// the next delivery replaces them.
void RoomLibrary::onError(const std::exception_ptr &error)
{
    m_errorNotice->setMessage(domain::userMessage(error));
    setState(State::Error);
}

void RoomLibrary::setState(State state)
{
    m_loading->setVisible(state == State::Loading);
    m_errorBox->setVisible(state == State::Error);
    m_empty->setVisible(state == State::Empty);
    m_list->setVisible(state == State::List);
    // Visibility is applied even when the state is unchanged, but the signal is emitted just for a
    // real change, so a second list in a row does not announce List again.
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

// Matches the existing tiles to the new list by room id, reusing, replacing or creating them as
// needed, and leaves m_tileWidgets in the same order as m_all. Visibility is left to
// applyFilter(), which must run afterwards.
void RoomLibrary::rebuildTiles()
{
    // Tiles of rooms that look the same are kept, so a presence line placed in them survives.
    QHash<QString, RoomListTile *> old;
    for (RoomListTile *tile : std::as_const(m_tileWidgets)) {
        // Taken out of the layout but still alive, so that adding the tiles again below puts them
        // in the new order.
        m_tiles->removeWidget(tile);
        old.insert(tile->roomId(), tile);
    }
    m_tileWidgets.clear();
    for (const domain::SavedRoom &room : std::as_const(m_all)) {
        const bool mine = room.ownerId == m_account.uid;
        // The look holds what the tile was built from, name and ownership: an owned room called
        // Den gives "Den", a line break and 1. A rename or a change of owner therefore forces a
        // new tile.
        const QString look = room.name + QChar(u'\n') + (mine ? u'1' : u'0');
        // take() also removes the entry, so whatever remains in `old` after the loop belongs to
        // rooms that have left the list.
        RoomListTile *tile = old.take(room.roomId);
        if (tile && tile->property("look").toString() != look) {
            // Deletion waits for the event loop, so a tile still handling an event is not
            // destroyed under it; hiding removes it from view at once.
            tile->deleteLater();
            tile->hide();
            tile = nullptr;
        }
        // The presence factory is called here for new tiles alone; a kept tile still has the line
        // it was given.
        if (!tile) {
            tile = new RoomListTile(room.name, room.roomId, mine, {}, m_tileBox);
            tile->setProperty("look", look);
            if (m_pages.presence)
                tile->setPresenceLine(m_pages.presence(room.roomId));
        }
        // Set on kept tiles as well, because the callback holds a copy of the room and would
        // otherwise open the page with data from an earlier list.
        tile->setAction([this, room] {
            // Focus is dropped before the page is pushed, so the search field, for one, does not
            // keep it.
            if (QWidget *focused = QApplication::focusWidget())
                focused->clearFocus();
            openRoom(room);
        });
        m_tiles->addWidget(tile);
        m_tileWidgets << tile;
    }
    for (RoomListTile *gone : std::as_const(old)) {
        gone->hide();
        gone->deleteLater();
    }
}

void RoomLibrary::applyFilter()
{
    const QString query = roomQuery(m_search->text());
    QList<domain::SavedRoom> shown;
    // Index i means the same room in both lists, as rebuildTiles() leaves them; the double bound
    // keeps the access in range if their lengths differ.
    for (int i = 0; i < m_all.size() && i < m_tileWidgets.size(); ++i) {
        const bool match = roomMatches(m_all[i], query, m_filter, m_account.uid);
        m_tileWidgets[i]->setVisible(match);
        if (match)
            shown << m_all[i];
    }
    m_count->setText(QString::number(shown.size()));
    m_noMatch->setVisible(shown.isEmpty());
    // The sizes are compared first because this form of std::equal reads as many elements from
    // m_shown as `shown` has. Only ids and their order count: going from A, B to B, A is a change,
    // while a renamed room is not, though m_shown still receives the new name.
    const bool changed = shown.size() != m_shown.size()
        || !std::equal(shown.cbegin(), shown.cend(), m_shown.cbegin(),
                       [](const auto &a, const auto &b) { return a.roomId == b.roomId; });
    m_shown = shown;
    if (changed)
        emit shownRoomsChanged();
}

// Works for chip clicks and for calls from code. Checking the chip unchecks the others through the
// exclusive group, and the filter is applied again even if it is the current one.
void RoomLibrary::setFilter(RoomFilter filter)
{
    m_filter = filter;
    if (QAbstractButton *chip = m_chips->button(int(filter)))
        chip->setChecked(true);
    applyFilter();
}

QString RoomLibrary::searchText() const
{
    return m_search->text();
}

// Also finds tiles the filter has hidden, since those stay in m_tileWidgets.
RoomListTile *RoomLibrary::tileFor(const QString &roomId) const
{
    for (RoomListTile *tile : m_tileWidgets)
        if (tile->roomId() == roomId)
            return tile;
    return nullptr;
}

void RoomLibrary::updateClearAction()
{
    // Shown for any text at all, even only spaces (which match every room).
    m_clear->setVisible(!m_search->text().isEmpty());
}

} // namespace tolvane::ui
