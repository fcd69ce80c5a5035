#pragma once

// Which saved rooms the library shows: a name search and a filter by origin. Pure functions.

#include "domain/domain_records.h"

#include <QList>
#include <QString>

#include <array>

namespace tolvane::ui {

enum class RoomFilter { All, Created, Joined };

inline constexpr std::array<RoomFilter, 3> kRoomFilters{RoomFilter::All, RoomFilter::Created, RoomFilter::Joined};

// The chip label: "All rooms", "Created", "Joined".
[[nodiscard]] QString roomFilterLabel(RoomFilter filter);
// Identifier of the filter's chip ("filter-all", ...).
[[nodiscard]] QString roomFilterKey(RoomFilter filter);

// The search text as it is compared: trimmed and lower-cased.
[[nodiscard]] QString roomQuery(const QString &searchText);

// Whether `room` passes `filter` for the signed-in user `uid` and its name contains `query`
// (an empty query matches every name).
[[nodiscard]] bool roomMatches(const domain::SavedRoom &room, const QString &query, RoomFilter filter,
                               const QString &uid);

// The matching rooms in the order given (the repository's order; nothing is re-sorted).
[[nodiscard]] QList<domain::SavedRoom> matchingRooms(const QList<domain::SavedRoom> &rooms, const QString &searchText,
                                                     RoomFilter filter, const QString &uid);

} // namespace tolvane::ui
