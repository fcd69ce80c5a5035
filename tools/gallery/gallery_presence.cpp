// Gallery states of presence and moderation: room list tiles with each kind of presence line, the
// owner's member controls, and the removed-members sheet with a cut list and after a failed load.

#include "gallery_registry.h"

#include "ui/kit/bottom_sheet.h"
#include "ui/kit/page.h"
#include "ui/presence/presence_line.h"
#include "ui/presence/presence_remove_member.h"
#include "ui/presence/presence_removed_members.h"
#include "ui/room_list_tile.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tolvane::gallery {

namespace {

// Builds ids from person0 up to one below count, so people(3) gives person0, person1 and person2.
// Zero or a negative count gives an empty list.
QStringList people(int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QStringLiteral("person%1").arg(i);
    return ids;
}

// The entry is passed on as a pointer, null for a room that has no entry yet, so it should point
// to something that outlives this call. lines() does that with static entries.
ui::RoomListTile *tile(const QString &name, const activities::PresenceEntry *entry)
{
    // The second argument is derived from the name by upper-casing it and dropping the spaces:
    // "Game night" becomes "GAMENIGHT".
    auto *room = new ui::RoomListTile(name, name.toUpper().remove(QLatin1Char(' ')), true);
    auto *line = new ui::PresenceLine;
    line->setEntry(entry);
    room->setPresenceLine(line);
    return room;
}

// Shows one tile for each kind of entry: none, default-made, empty, three people and six people.
// The removed-members states build this page too, as the backdrop for their sheet.
QWidget *lines(const GalleryContext &)
{
    // Default-made, with no list given, unlike the next entry, which holds a list with nobody in
    // it. These entries are static because the tiles get their addresses and stay in use after
    // this function returns.
    static const activities::PresenceEntry failed;
    static const activities::PresenceEntry empty{QStringList()};
    static const activities::PresenceEntry three{people(3)};
    static const activities::PresenceEntry six{people(6)};
    auto *page = new ui::Page;
    page->addWidget(tile(QStringLiteral("Checking room"), nullptr));
    page->addWidget(tile(QStringLiteral("Offline backend"), &failed));
    page->addWidget(tile(QStringLiteral("Quiet lounge"), &empty));
    page->addWidget(tile(QStringLiteral("Game night"), &three));
    page->addWidget(tile(QStringLiteral("Raid crew"), &six));
    return page;
}

QWidget *memberControls(const GalleryContext &)
{
    auto *page = new ui::Page;
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    auto *name = new QLabel(QStringLiteral("Bo Lindqvist"));
    ui::theme::styleLabel(name, ui::theme::kBodyStrong, ui::theme::kText);
    // The stretch of 1 gives the label the spare width, which pushes the remove control to the
    // right edge of the row.
    layout->addWidget(name, 1);
    layout->addWidget(new ui::RemoveRoomMember(QStringLiteral("room"), QStringLiteral("bo"), QStringLiteral("Bo")));
    page->addWidget(row);
    page->addWidget(new ui::RemovedMembersButton(QStringLiteral("room")), 0, Qt::AlignLeft);
    return page;
}

// A missing list and an empty list are different cases: the failed load passes nullopt with a
// message, while the empty state passes a list without entries and no message.
void openSheet(QWidget *window, std::optional<QStringList> users, std::optional<QString> message, bool busy)
{
    auto *sheet = new ui::RemovedMembersSheet(QStringLiteral("room"), nullptr);
    ui::SheetOptions options;
    options.objectName = QStringLiteral("removed-members-sheet");
    ui::BottomSheet::open(window, sheet, options);
    // Comes after the sheet is opened, so the state given here is the last one this function sets.
    sheet->showState(std::move(users), std::move(message), busy);
}

} // namespace

// Constructing this object adds the states to the registry. The builders are only stored here and
// run later, when a state is rendered.
static const GalleryRegistrar kPresence{{
    {QStringLiteral("presence/list-lines"), {720, 760}, lines},
    {QStringLiteral("presence/member-controls"), {720, 300}, memberControls,
     [](QWidget *window) {
         // The gallery has no activities client above the button, which would hide it.
         for (auto *removed : window->findChildren<ui::RemovedMembersButton *>())
             removed->button()->show();
     }},
    {QStringLiteral("presence/removed-cut-list"), {720, 900}, lines,
     [](QWidget *window) { openSheet(window, people(3), ui::kRemovedListCut, false); }},
    {QStringLiteral("presence/removed-busy"), {720, 900}, lines,
     [](QWidget *window) { openSheet(window, people(2), std::nullopt, true); }},
    {QStringLiteral("presence/removed-load-failed"), {720, 900}, lines,
     [](QWidget *window) { openSheet(window, std::nullopt, ui::kRemovedLoadFailed, false); }},
    {QStringLiteral("presence/removed-empty"), {720, 900}, lines,
     [](QWidget *window) { openSheet(window, QStringList(), std::nullopt, false); }},
}};

} // namespace tolvane::gallery
