// Gallery states of the shared UI kit and the room pieces.

#include "gallery_registry.h"

#include "ui/icons.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/busy.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/heading.h"
#include "ui/kit/notice.h"
#include "ui/kit/page.h"
#include "ui/kit/section_caption.h"
#include "ui/kit/setting_tile.h"
#include "ui/kit/snack.h"
#include "ui/room_action.h"
#include "ui/room_emblem.h"
#include "ui/room_empty_art.h"
#include "ui/room_list_tile.h"
#include "ui/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::gallery {

namespace {

using namespace tolvane::ui;

// Builds sample pages for the shared widgets: emblems, room tiles, notices, fields, buttons, icons
// and overlays. Builder functions return a finished widget with fixed sample data and callbacks
// that do nothing, so no services are involved. The snack, sheet and dialog states reuse the room
// list as a backdrop and open their overlay on it in a separate action. The text scale is the one
// piece of shared state: textScaled raises it while building and puts it back, so other states are
// unaffected.
constexpr QSize kDesktop{1280, 720};

// Wrapping and centring let a long name sit below its emblem without widening the grid column to
// the full text.
QLabel *caption(const QString &text, QRgb color = theme::kMutedText)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    theme::styleLabel(label, theme::kSubtitle, color);
    return label;
}

// Shows emblems for names that are awkward to shorten to initials, each with its name written
// below it.
QWidget *emblems(const GalleryContext &)
{
    auto *page = new Page;
    page->addWidget(new Heading(QStringLiteral("Room emblems"), QStringLiteral("Initials and palette colour")));
    // Four people emoji joined by three zero-width joiners: seven code points, or eleven UTF-16
    // units, that count as one visible character. Cutting it by code unit would break it apart.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 night");
    // The names cover cases where letters and code units differ: é in one piece and as e plus a
    // combining accent, a flag made of two code points, a script letter outside the basic plane,
    // and ß, whose capital form can be two letters. Others are blank, lower case or have three
    // words. Some ids are empty, and several rooms share an id although their names differ.
    const struct {
        QString name;
        QString id;
    } rooms[] = {
        {QStringLiteral("The usual crew"), QStringLiteral("abc")},
        {QStringLiteral("lounge"), QStringLiteral("a")},
        {QStringLiteral("élan vital"), QStringLiteral("abd")},
        {QStringLiteral("e\u0301lan decomposed"), QString()},
        {QStringLiteral("   "), QStringLiteral("abc")},
        {QStringLiteral("\U0001F44D party"), QStringLiteral("a")},
        {family, QStringLiteral("abd")},
        {QStringLiteral("\U0001F1E9\U0001F1EA berlin"), QString()},
        {QStringLiteral("\U0001D49Clpha beta"), QStringLiteral("abc")},
        {QStringLiteral("ßpiel straße"), QStringLiteral("a")},
        {QStringLiteral("a b c"), QStringLiteral("abd")},
        {QStringLiteral("Raid night"), QString()},
    };
    auto *grid = new QWidget;
    auto *layout = new QGridLayout(grid);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(6);
    int column = 0;
    int row = 0;
    for (const auto &room : rooms) {
        auto *cell = new QVBoxLayout;
        cell->setSpacing(6);
        // Even columns use the list size and odd columns the page size, so each row shows both
        // sizes side by side.
        const qreal side = (column % 2 == 0) ? theme::kEmblemListSide : theme::kEmblemPageSide;
        cell->addWidget(new RoomEmblem(room.name, room.id, side), 0, Qt::AlignHCenter);
        // A name of spaces only would leave an empty caption, so a placeholder is shown; the
        // emblem above still receives the name unchanged.
        cell->addWidget(caption(room.name.trimmed().isEmpty() ? QStringLiteral("(blank)") : room.name));
        layout->addLayout(cell, row, column);
        // Four cells make a row, so the twelve rooms fill three rows: the fourth cell sets the
        // column back to 0 and moves on to row 1.
        if (++column == 4) {
            column = 0;
            ++row;
        }
    }
    page->addWidget(grid);
    return page;
}

// Shows the same pair of actions twice, side by side in a row and then one below the other, so the
// two arrangements can be compared.
QWidget *roomActions(const GalleryContext &)
{
    auto *page = new Page;
    page->addWidget(new Heading(QStringLiteral("Your rooms"), QStringLiteral("Good company. One tap away.")));
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new RoomAction(QStringLiteral("Create a room"), QStringLiteral("Make it yours"),
                                  makeIcon(Icon::Plus, Qt::white), true, [] {}));
    row->addWidget(new RoomAction(QStringLiteral("Join a room"), QStringLiteral("Use an invite"),
                                  makeIcon(Icon::Link, Qt::white), false, [] {}));
    // The row is a layout and not a widget, so it goes into the page's column directly.
    page->column()->addLayout(row);
    page->addWidget(new SectionCaption(QStringLiteral("Stacked for large text")));
    page->addWidget(new RoomAction(QStringLiteral("Create a room"), QStringLiteral("Make it yours"),
                                   makeIcon(Icon::Plus, Qt::white), true, [] {}));
    page->addWidget(new RoomAction(QStringLiteral("Join a room"), QStringLiteral("Use an invite"),
                                   makeIcon(Icon::Link, Qt::white), false, [] {}));
    return page;
}

// Also serves as the backdrop of the snack, sheet and dialog states and as the content of the text
// scale state, so a change here alters those pictures too.
QWidget *roomList(const GalleryContext &)
{
    auto *page = new Page;
    page->addWidget(new Heading(QStringLiteral("Your rooms"), QStringLiteral("Good company. One tap away.")));
    auto *count = new QHBoxLayout;
    count->addWidget(new SectionCaption(QStringLiteral("Saved rooms")));
    // The stretch between the two captions pushes the number to the right edge.
    count->addStretch(1);
    // Typed by hand, so it has to match the three tiles added below.
    count->addWidget(new SectionCaption(QStringLiteral("3")));
    page->column()->addLayout(count);
    auto *list = new QVBoxLayout;
    list->setSpacing(theme::kListTileGap);
    auto *first = new RoomListTile(QStringLiteral("The usual crew"), QStringLiteral("abc"), true, [] {});
    auto *presence = new QLabel(QStringLiteral("2 in voice"));
    theme::styleLabel(presence, theme::kSubtitle, theme::kAccent);
    // Only this tile gets a presence line, so the list shows tiles with and without one.
    first->setPresenceLine(presence);
    list->addWidget(first);
    list->addWidget(new RoomListTile(QStringLiteral("Raid night \U0001F3AE"), QStringLiteral("a"), false, [] {}));
    // Long enough to show how a tile grows when its name takes a second line.
    list->addWidget(new RoomListTile(QStringLiteral("A rather long room name that needs to wrap onto a second line"),
                                     QStringLiteral("abd"), false, [] {}));
    page->column()->addLayout(list);
    return page;
}

QWidget *emptyState(const GalleryContext &)
{
    auto *page = new Page;
    page->addWidget(new Heading(QStringLiteral("Your rooms"), QStringLiteral("Good company. One tap away.")));
    auto *card = new QWidget;
    // The name ties the card to the #empty-card selector, so the border and background apply to
    // the card and not to the labels inside it.
    card->setObjectName(QStringLiteral("empty-card"));
    // Asks Qt to paint the style sheet's background for this widget.
    card->setAttribute(Qt::WA_StyledBackground);
    // Both colours are filled in by one arg call, surface for %1 and outline for %2.
    // QColor::name() gives them as #rrggbb, a form style sheets accept.
    card->setStyleSheet(QStringLiteral("#empty-card { background: %1; border: 1px solid %2; border-radius: 24px; }")
                            .arg(theme::color(theme::kSurface).name(), theme::color(theme::kOutline).name()));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 28);
    layout->setSpacing(10);
    layout->addWidget(new RoomEmptyArt);
    auto *title = new QLabel(QStringLiteral("A home for your rooms"));
    title->setAlignment(Qt::AlignCenter);
    theme::styleLabel(title, theme::kCardTitle, theme::kText);
    auto *text = new QLabel(QStringLiteral("Create or join once. Your favorite places to hang out will always be here."));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    theme::styleLabel(text, theme::kBody, theme::kMutedText);
    layout->addWidget(title);
    layout->addWidget(text);
    page->addWidget(card);
    return page;
}

// Collects pieces that normally appear on different pages: notices, busy indicators, setting tiles
// and a bottom bar.
QWidget *pagePieces(const GalleryContext &)
{
    auto *page = new Page;
    page->addWidget(new Heading(QStringLiteral("Settings"), QStringLiteral("Your profile, audio and account.")));
    page->addWidget(new Notice(QStringLiteral("Account setup is not ready in this build yet. Your rooms will appear "
                                              "here once it is connected."),
                               false));
    // Same widget as above with the flag set to true, here for a failure message.
    page->addWidget(new Notice(QStringLiteral("Something went wrong. Please try again."), true));
    auto *busyRow = new QHBoxLayout;
    busyRow->setSpacing(12);
    busyRow->addWidget(new Busy(QStringLiteral("Loading your rooms")));
    auto *busyButton = new QPushButton;
    // The button has no text to give it a width, so the minimum keeps it wide enough for the
    // spinner laid out inside it.
    busyButton->setMinimumWidth(160);
    auto *inButton = new QHBoxLayout(busyButton);
    auto *spinner = new Busy(QStringLiteral("Saving room"));
    // The spinner sits on a button and not on the page, so it is given the page's background
    // colour instead of its default.
    spinner->setColor(theme::color(theme::kBackground));
    inButton->addWidget(spinner, 0, Qt::AlignCenter);
    busyRow->addWidget(busyButton);
    busyRow->addStretch(1);
    page->column()->addLayout(busyRow);
    page->addWidget(new SectionCaption(QStringLiteral("Account")));
    page->addWidget(new SettingTile(makeIcon(Icon::Headphones, Qt::white), QStringLiteral("Audio"),
                                    QStringLiteral("Microphone, speakers and processing"), [] {}));
    page->addWidget(new SettingTile(makeIcon(Icon::Link, Qt::white), QStringLiteral("Saved rooms"),
                                    QStringLiteral("Rooms stay in your account until you leave them"), [] {}));
    // No callback is passed, unlike for the two tiles above, so this one only shows information.
    page->addWidget(new SettingTile(makeIcon(Icon::MusicNote, Qt::white), QStringLiteral("Version"),
                                    QStringLiteral("1.2.0")));
    auto *bottom = new QWidget;
    // A plain child widget does not paint its own background by default; without this the palette
    // colour set below would not show.
    bottom->setAutoFillBackground(true);
    // palette() gives a read-only reference, so a copy is changed and then set back on the widget.
    QPalette pal = bottom->palette();
    pal.setColor(QPalette::Window, theme::color(theme::kSurface));
    bottom->setPalette(pal);
    auto *bar = new QHBoxLayout(bottom);
    bar->setContentsMargins(24, 12, 24, 12);
    auto *barText = new QLabel(QStringLiteral("Bottom bar (fixed)"));
    theme::styleLabel(barText, theme::kBody, theme::kMutedText);
    bar->addWidget(barText);
    // Handed to the page as its bottom bar instead of being added to the column with the other
    // pieces.
    page->setBottomBar(bottom);
    return page;
}

// Shows text fields that are empty, filled, marked as wrong and disabled, followed by one button
// of each listed kind and a disabled one.
QWidget *controls(const GalleryContext &)
{
    auto *page = new Page;
    page->addWidget(new Heading(QStringLiteral("Fields and buttons"), QStringLiteral("The application style sheet")));
    auto *email = new QLineEdit;
    email->setPlaceholderText(QStringLiteral("Email"));
    page->addWidget(email);
    auto *filled = new QLineEdit(QStringLiteral("friend@example.com"));
    page->addWidget(filled);
    auto *error = new QLineEdit(QStringLiteral("short"));
    // A dynamic property that a style sheet can select on. It is set before the field is first
    // shown; after that, Qt would need the widget to be polished again for a changed property to
    // take effect.
    error->setProperty("error", true);
    page->addWidget(error);
    auto *disabled = new QLineEdit(QStringLiteral("Disabled field"));
    disabled->setEnabled(false);
    page->addWidget(disabled);
    const struct {
        const char *text;
        theme::ButtonKind kind;
        bool enabled;
    } buttons[] = {
        {"Sign in", theme::ButtonKind::Filled, true},
        {"Resend email", theme::ButtonKind::Outlined, true},
        {"Forgot password?", theme::ButtonKind::Text, true},
        {"Delete room", theme::ButtonKind::Destructive, true},
        {"Disabled", theme::ButtonKind::Filled, false},
    };
    QHBoxLayout *row = nullptr;
    int inRow = 0;
    for (const auto &b : buttons) {
        // A new row starts for the first button and after every third, so the five buttons are
        // laid out as three and two.
        if (!row || inRow == 3) {
            row = new QHBoxLayout;
            row->setSpacing(8);
            page->column()->addLayout(row);
            inRow = 0;
        }
        auto *button = new QPushButton(QString::fromUtf8(b.text));
        theme::setButtonKind(button, b.kind);
        button->setEnabled(b.enabled);
        row->addWidget(button);
        ++inRow;
    }
    // Runs after the buttons are in place, so the stretch comes last in each row and keeps them at
    // the left. The search covers all horizontal layouts below the column, so one added later
    // would get a stretch as well.
    for (QHBoxLayout *r : page->columnWidget()->findChildren<QHBoxLayout *>())
        r->addStretch(1);
    return page;
}

// Paints the icons directly, one column per icon and one row per size, without any child widgets.
class IconSheet : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), theme::color(theme::kBackground));
        const Icon icons[] = {Icon::GameController, Icon::MusicNote, Icon::Headphones, Icon::Plus, Icon::Link,
                              Icon::ForwardArrow, Icon::Chevron, Icon::Close, Icon::Search};
        const QRgb colors[] = {theme::kMint, theme::kLavender, theme::kSky, theme::kPeach, theme::kText};
        int x = 32;
        for (Icon icon : icons) {
            int y = 32;
            for (int size : {16, 24, 32, 64}) {
                // The colour depends on icon and size together, so neighbouring icons of one size
                // differ when their values are consecutive. Sizes 24 and 64 both leave 4 when
                // divided by 5, so an icon has the same colour at these two sizes.
                paintIcon(p, icon, QRectF(x, y, size, size), theme::color(colors[(int(icon) + size) % 5]));
                // The rows start at 32, 72, 120 and 176, so the largest icon ends at 240, inside
                // the registered height of 260.
                y += size + 24;
            }
            // Nine icons start at 32 to 800, and the last ends at 864 within the registered width
            // of 900. One more column would need a wider entry in the table.
            x += 96;
        }
    }
};

QWidget *icons(const GalleryContext &)
{
    return new IconSheet;
}

// The scale is global and is read while the widgets are built, so it is raised only around
// roomList() and set back to 1.0 before returning. Otherwise states built later would be enlarged
// too.
QWidget *textScaled(const GalleryContext &context)
{
    // Built at twice the text size: headings and tiles grow, emblem monograms do not.
    theme::setTextScale(2.0);
    QWidget *page = roomList(context);
    theme::setTextScale(1.0);
    return page;
}

void openSnack(QWidget *window)
{
    SnackOptions options;
    options.text = QStringLiteral("That invite was not found.");
    options.actionLabel = QStringLiteral("Retry");
    options.action = [] {};
    // Keeps the message on screen, so the picture does not depend on when it is taken.
    options.persistent = true;
    showSnack(window, options);
}

// Fills a bottom sheet with a title, a notice and three buttons. The content is built without a
// parent and then handed to BottomSheet::open together with the window it should cover.
void openSheet(QWidget *window)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Soundboard"));
    theme::styleLabel(title, theme::kDialogTitle, theme::kText);
    layout->addWidget(title);
    layout->addWidget(new Notice(QStringLiteral("Wait a moment before playing another sound."), false));
    for (const char *name : {"Airhorn", "Drum roll", "Applause"}) {
        auto *button = new QPushButton(QString::fromUtf8(name));
        theme::setButtonKind(button, theme::ButtonKind::Outlined);
        layout->addWidget(button);
    }
    BottomSheet::open(window, content);
}

// Opens the dialog over the window with the delete wording; nothing here acts on the answer.
void openConfirm(QWidget *window)
{
    openConfirmDialog(window, ConfirmOptions{QStringLiteral("Delete this room?"),
                                             QStringLiteral("Everyone loses access to it. This cannot be undone."),
                                             QStringLiteral("Delete room"), QStringLiteral("Cancel"), true});
}

// Constructed before main, so the entries hold only functions and sizes, and no widget exists
// until a builder is called. The icon sheet has its own size because its grid is painted at fixed
// positions.
const GalleryRegistrar kUiKit{{
    {QStringLiteral("ui-kit/emblems"), kDesktop, emblems},
    {QStringLiteral("ui-kit/room-actions"), kDesktop, roomActions},
    {QStringLiteral("ui-kit/room-list"), kDesktop, roomList},
    {QStringLiteral("ui-kit/empty-state"), kDesktop, emptyState},
    {QStringLiteral("ui-kit/page-pieces"), kDesktop, pagePieces},
    {QStringLiteral("ui-kit/controls"), kDesktop, controls},
    {QStringLiteral("ui-kit/icons"), {900, 260}, icons},
    {QStringLiteral("ui-kit/text-scale-2x"), kDesktop, textScaled},
    {QStringLiteral("ui-kit/snack-persistent"), kDesktop, roomList, openSnack},
    {QStringLiteral("ui-kit/sheet"), kDesktop, roomList, openSheet},
    {QStringLiteral("ui-kit/confirm-dialog"), kDesktop, roomList, openConfirm},
}};

} // namespace

} // namespace tolvane::gallery
