/*
 * Writes benchmark rooms to Firestore through its REST commit call, blocking until each batch is
 * answered. The loop appends two writes per room to a shared array, the room and its entry in the
 * user's index, and the flush step sends and empties that array. A refused batch throws, and
 * batches committed before it stay.
 */
#pragma once

// Seeding the local stack for the start-up benchmarks.

#include "core/core_http.h"
#include "stack_env.h"
#include "test_wait.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tolvane::bench {

// `count` rooms owned by `uid` and listed in their index, written with the service token.
inline void seedRooms(const test::StackEnv& env, const QString& uid, int count)
{
    using json = nlohmann::ordered_json;
    const QString root = env.settings.documentsRoot();
    const auto stamp = [](const char* field) {
        return json::array({{{"fieldPath", field}, {"setToServerValue", "REQUEST_TIME"}}});
    };
    json writes = json::array();
    const auto flush = [&] {
        core::HttpRequest request;
        request.method = "POST";
        request.url = env.settings.firestoreRestUrl;
        // Drops the root's last segment and puts it back with the verb:
        // projects/p/databases/d/documents gives /v1/projects/p/databases/d/documents:commit.
        request.url.setPath(QStringLiteral("/v1/") + root.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/documents:commit"),
                            QUrl::DecodedMode);
        request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + env.serviceToken.toUtf8()}};
        // The exchange leaves an empty array behind, so the next batch does not repeat writes
        // already sent.
        request.body = QByteArray::fromStdString(json{{"writes", std::exchange(writes, json::array())}}.dump());
        if (test::wait(core::NetworkHttpTransport::shared().send(request)).status != 200)
            throw std::runtime_error("seeding rooms failed");
    };
    for (int i = 0; i < count; ++i) {
        // Index 7 gives Bench0007 followed by the first 11 characters of the uid.
        const QString roomId = QStringLiteral("Bench%1%2").arg(i, 4, 10, QLatin1Char('0')).arg(uid.left(11));
        writes.push_back({{"update", {{"name", (root + QStringLiteral("/rooms/") + roomId).toStdString()},
                                      {"fields", {{"name", {{"stringValue", "Bench room"}}},
                                                  {"ownerId", {{"stringValue", uid.toStdString()}}},
                                                  {"inviteCode", {{"stringValue", "BENCH"}}}}}}},
                          {"updateTransforms", stamp("createdAt")}});
        writes.push_back({{"update", {{"name", QStringLiteral("%1/users/%2/rooms/%3").arg(root, uid, roomId).toStdString()},
                                      {"fields", {{"roomId", {{"stringValue", roomId.toStdString()}}}}}}},
                          {"updateTransforms", stamp("joinedAt")}});
        // Checked after both writes of a room, so the pair shares one commit; 400 writes are 200
        // rooms.
        if (writes.size() >= 400)
            flush();
    }
    if (!writes.empty())
        flush();
}

}  // namespace tolvane::bench
