/*
 * Decides which saved rooms match a search text and a filter, and supplies a label and a key for
 * each filter. matchingRooms() normalises the search text once through roomQuery(), then tests
 * each room with roomMatches() and keeps the input order.
 */
#include "ui/rooms/rooms_filter.h"

#include "domain/domain_validation.h"

namespace tolvane::ui {

QString roomFilterLabel(RoomFilter filter)
{
    switch (filter) {
    case RoomFilter::All:
        return QStringLiteral("All rooms");
    case RoomFilter::Created:
        return QStringLiteral("Created");
    case RoomFilter::Joined:
        return QStringLiteral("Joined");
    }
    // Leaving out a default case lets the compiler warn when a new filter is not handled above.
    return {};
}

QString roomFilterKey(RoomFilter filter)
{
    switch (filter) {
    case RoomFilter::All:
        return QStringLiteral("filter-all");
    case RoomFilter::Created:
        return QStringLiteral("filter-created");
    case RoomFilter::Joined:
        return QStringLiteral("filter-joined");
    }
    return {};
}

QString roomQuery(const QString &searchText)
{
    return domain::trimUnicode(searchText).toLower();
}

bool roomMatches(const domain::SavedRoom &room, const QString &query, RoomFilter filter, const QString &uid)
{
    const bool mine = room.ownerId == uid;
    if ((filter == RoomFilter::Created && !mine) || (filter == RoomFilter::Joined && mine))
        return false;
    // The query must come from roomQuery(), since only the name is lower-cased here: " Movie "
    // becomes "movie" and finds "Friday Movies". An empty query matches any name.
    return room.name.toLower().contains(query);
}

QList<domain::SavedRoom> matchingRooms(const QList<domain::SavedRoom> &rooms, const QString &searchText,
                                       RoomFilter filter, const QString &uid)
{
    const QString query = roomQuery(searchText);
    QList<domain::SavedRoom> out;
    for (const auto &room : rooms)
        if (roomMatches(room, query, filter, uid))
            out << room;
    return out;
}

} // namespace tolvane::ui
