/*
 * Turns the server's JSON about friends into plain structs and throws core::FormatError where a
 * part has the wrong shape. readFriendsLists passes each id list through readIds, which checks ids
 * with isFriendUserId, while readFoundUser handles a lookup; both send usernames through
 * boundedName. Nothing is kept between calls, and a throw leaves the caller without a half-read
 * result.
 */
#include "ui/friends/friends_lists.h"

#include "core/core_errors.h"

#include <QRegularExpression>

namespace tolvane::ui {

namespace {

using Json = nlohmann::ordered_json;

core::FormatError malformed(const char *what)
{
    return core::FormatError(QStringLiteral("friends: %1").arg(QLatin1String(what)));
}

// Accepts 1 to 64 UTF-16 units, which is how QString counts its size; empty or longer text throws
// with `what` as the message.
QString boundedName(const Json &value, const char *what)
{
    if (!value.is_string())
        throw malformed(what);
    const QString name = QString::fromStdString(value.get<std::string>());
    if (name.isEmpty() || name.size() > kUsernameMaxShown)
        throw malformed(what);
    return name;
}

// Reads one id list into `out`; true when entries beyond the cut were left out.
bool readIds(const Json &answer, const char *key, QStringList &out)
{
    const auto list = answer.find(key);
    if (list == answer.end() || list->is_null())
        return false;
    if (!list->is_array())
        throw malformed("a list is not a list");
    for (const auto &entry : *list) {
        // Tested before adding, so 200 entries give false, while 201 give true and drop the last.
        // Entries past the cut are not looked at, so a bad id there does not throw.
        if (out.size() == kFriendsListCut)
            return true;
        // Anything but a string becomes an empty id, which the pattern refuses, so one check
        // covers both cases.
        const QString id = entry.is_string() ? QString::fromStdString(entry.get<std::string>()) : QString();
        if (!isFriendUserId(id))
            throw malformed("a list holds something that is not a user id");
        out << id;
    }
    return false;
}

} // namespace

bool isFriendUserId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(id).hasMatch();
}

FriendsLists readFriendsLists(const Json &answer)
{
    if (!answer.is_object())
        throw malformed("the list answer is not an object");
    FriendsLists lists;
    if (const auto username = answer.find("username"); username != answer.end() && !username->is_null())
        lists.username = boundedName(*username, "the own username is not a name");
    bool cut = readIds(answer, "friends", lists.friends);
    // readIds has to stand left of the ||: the other way round, a cut friends list would
    // short-circuit and leave this list unread.
    cut = readIds(answer, "incoming", lists.incoming) || cut;
    cut = readIds(answer, "outgoing", lists.outgoing) || cut;
    const auto more = answer.find("more");
    lists.more = cut || (more != answer.end() && more->is_boolean() && more->get<bool>());
    return lists;
}

std::optional<FoundUser> readFoundUser(const Json &answer)
{
    if (!answer.is_object())
        throw malformed("the lookup answer is not an object");
    const auto user = answer.find("user");
    if (user == answer.end() || user->is_null())
        return std::nullopt;
    if (!user->is_object())
        throw malformed("the found user is not an object");
    const auto id = user->find("id");
    const auto username = user->find("username");
    if (id == user->end() || !id->is_string() || username == user->end())
        throw malformed("the found user has no id or username");
    FoundUser found;
    found.id = QString::fromStdString(id->get<std::string>());
    if (!isFriendUserId(found.id))
        throw malformed("the found user's id is not a user id");
    found.username = boundedName(*username, "the found user's username is not a name");
    return found;
}

} // namespace tolvane::ui
