#pragma once

// The backend's room deletion call. The backend marks the room deleted at once and then removes
// its memberships a bounded batch per call, answering 202 until it has finished; the client asks
// again straight away, each time with a freshly fetched ID token. A token the backend refuses (401,
// before it does anything) is renewed once and that attempt sent once more.

#include "core/core_http.h"
#include "domain/domain_gateways.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace tolvane::data {

inline constexpr int kDeletionMaxProgressing = 100;
inline constexpr std::chrono::seconds kDeletionAttemptTimeout{90};

inline const QString kDeletionSignInAgain = QStringLiteral("Sign in again to delete this room.");
inline const QString kDeletionNotFinished = QStringLiteral("Deletion could not finish. Please retry.");
inline const QString kDeletionConnection = QStringLiteral(
    "Deletion could not finish. Check your connection and retry. If deletion has started, the room cannot be joined again.");
inline const QString kDeletionStillRunning = QStringLiteral("Room cleanup is still in progress. Retry deletion to finish.");

// An ID token for the next attempt; an empty string (or a failure) means none can be had.
using DeletionTokenProvider = std::function<QCoro::Task<QString>()>;
// A token other than the refused one; an empty string (or a failure) means none can be had.
using DeletionTokenRenewal = domain::FreshIdTokenSource;

// POSTs {"roomId"} to `endpoint` (the backend's "/api/rooms/delete") until it answers
// 200 {"deleted": true}. Fails with an AppFailure carrying one of the sentences above, or the
// backend's own "error" sentence. Without `renewal` a refused token fails the deletion at once.
QCoro::Task<> deleteHostedRoom(core::HttpTransport& http, DeletionTokenProvider token, DeletionTokenRenewal renewal,
                               QUrl endpoint, QString roomId);

}  // namespace tolvane::data
