#pragma once

// Participant tokens for tests, signed like the backend signs them (HS256 with the stack's LiveKit
// API key pair), so the adapter can join rooms without accounts.

#include <QString>

#include <chrono>

namespace tolvane::test {

struct LiveKitGrant {
    QString room;
    QString identity;
    QString name;
    bool canPublish = true;
    bool canSubscribe = true;
    bool roomAdmin = false;  // the server API's room calls (list participants)
    std::chrono::seconds lifetime{600};
};

[[nodiscard]] QString mintLiveKitToken(const QString& apiKey, const QString& apiSecret, const LiveKitGrant& grant);

}  // namespace tolvane::test
