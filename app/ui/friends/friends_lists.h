#pragma once

// The backend's friends answers as the friends page reads them: the "list" answer (own username,
// friends, incoming and outgoing requests, "more") and the "user" of a "lookup". Both come from
// the server and are checked before use: user ids must look like user ids, names are bounded, and
// no list is taken longer than the server's own cut.

#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace tolvane::ui {

// The server cuts each list to this many entries and says so with "more".
inline constexpr int kFriendsListCut = 200;
// Usernames are at most 20 characters by the server's rule; anything far beyond is not one.
inline constexpr int kUsernameMaxShown = 64;

struct FriendsLists {
    std::optional<QString> username;  // none until the user claims one
    QStringList friends;
    QStringList incoming;
    QStringList outgoing;
    bool more = false;

    bool operator==(const FriendsLists &) const = default;
};

struct FoundUser {
    QString id;
    QString username;

    bool operator==(const FoundUser &) const = default;
};

// An identity-service user id: letters, digits, "_" and "-", at most 128 characters.
[[nodiscard]] bool isFriendUserId(const QString &id);

// Reads a "list" answer; a missing or null list is empty, a list longer than the cut is cut (and
// counts as "more"). Throws core::FormatError for anything else that is not as described.
[[nodiscard]] FriendsLists readFriendsLists(const nlohmann::ordered_json &answer);

// The "user" of a "lookup" answer: none when it is null or absent. Throws core::FormatError when it
// is not an object with a valid "id" and a text "username".
[[nodiscard]] std::optional<FoundUser> readFoundUser(const nlohmann::ordered_json &answer);

} // namespace tolvane::ui
