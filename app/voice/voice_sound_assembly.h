#pragma once

// The chunk messages of one clip transfer: written by the sender, put back together in index
// order by each receiver.

#include "core/core_clock.h"
#include "crypto/crypto_json.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

namespace tolvane::voice {

inline constexpr int kMaxChunks = 45;
inline constexpr int kChunkBytes = 8'000;
inline constexpr int kMaxChunkText = 10'700;
inline constexpr int kMaxSealedBytes = 350'549;
inline constexpr core::Millis kTransferLifetime{15'000};

// Number of chunks a sealed clip of `sealedSize` bytes travels in.
[[nodiscard]] constexpr qsizetype chunkCount(qsizetype sealedSize)
{
    return (sealedSize + kChunkBytes - 1) / kChunkBytes;
}

// The message of chunk `index` of `sealed`: compact JSON with "id", "n", "i" and "b" (base64 of
// its bytes) in that order. Throws core::Error unless `transferId` is a transfer id.
[[nodiscard]] QByteArray chunkMessage(QByteArrayView transferId, QByteArrayView sealed, qsizetype index);

class SoundAssembly {
public:
    explicit SoundAssembly(core::Millis startedAt) : m_startedAt(startedAt) {}

    // Adds one chunk received at `now`. Returns the whole sealed clip when this chunk completes
    // it. Throws core::FormatError "Invalid sound packet", "Expired sound", "Invalid chunk" or
    // "Sound too large"; a chunk index seen before is ignored.
    [[nodiscard]] std::optional<QByteArray> add(const crypto::Json& chunk, core::Millis now);

    [[nodiscard]] core::Millis startedAt() const { return m_startedAt; }
    // More than 15 whole seconds old at `now`.
    [[nodiscard]] bool expiredAt(core::Millis now) const;

private:
    core::Millis m_startedAt;
    std::optional<QString> m_id;
    int m_count = 0;
    qint64 m_total = 0;
    // Chunk i is decoded straight to offset 8,000 i of one buffer (its pages are touched only as
    // bytes arrive) and closed up at the end when a chunk before the last was short.
    QByteArray m_bytes;
    std::array<int, kMaxChunks> m_sizes{};  // 0: not received yet
    int m_received = 0;
};

}  // namespace tolvane::voice
