#pragma once

// The room library in a window with a page stack, as the signed-in area places it, and small
// finders for what the tests click and read.

#include "domain/domain_gateways.h"
#include "ui/kit/page_stack.h"
#include "ui/room_list_tile.h"
#include "ui/rooms/rooms_dialog.h"
#include "ui/rooms/rooms_library.h"

#include <QAction>
#include <QLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace tolvane::test {

inline const QString kHarnessUser = QStringLiteral("me");

// Stands for the room page: identified by the room id.
inline QWidget* roomPlaceholder(const domain::SavedRoom& room)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("room-") + room.roomId);
    return page;
}

struct LibraryHarness {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ui::PageStack* stack = nullptr;
    ui::RoomLibrary* library = nullptr;

    explicit LibraryHarness(domain::RoomsGateway* rooms, ui::RoomLibraryPages pages = {},
                            domain::Account account = {kHarnessUser, QStringLiteral("me@example.test"),
                                                       QStringLiteral("Ana"), true})
    {
        if (!pages.room)
            pages.room = roomPlaceholder;
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new ui::PageStack(window.get());
        layout->addWidget(stack);
        library = new ui::RoomLibrary(std::move(account), nullptr, rooms, std::move(pages));
        stack->push(library);
        window->resize(800, 900);
        window->show();
    }

    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        return window->findChild<T*>(name);
    }
    [[nodiscard]] ui::RoomDialog* dialog() const { return window->findChild<ui::RoomDialog*>(); }
    [[nodiscard]] QStringList shownNames() const
    {
        QStringList names;
        for (const auto& room : library->shownRooms())
            names << room.name;
        return names;
    }
    // In the column's order, which is what the user sees.
    [[nodiscard]] QStringList visibleTileIds() const
    {
        QStringList ids;
        QLayout* column = find(QStringLiteral("rooms-tiles"))->layout();
        for (int i = 0; i < column->count(); ++i)
            if (auto* tile = qobject_cast<ui::RoomListTile*>(column->itemAt(i)->widget()); tile && tile->isVisibleTo(library))
                ids << tile->roomId();
        return ids;
    }
};

// The button Qt makes for a line edit's action.
inline QToolButton* buttonFor(QLineEdit* edit, QAction* action)
{
    for (auto* button : edit->findChildren<QToolButton*>())
        if (button->defaultAction() == action)
            return button;
    return nullptr;
}

}  // namespace tolvane::test
