/*
 * Cuts a sealed clip into JSON messages for sending and rebuilds it from them on the other side.
 * The first well-formed packet fixes the transfer id and chunk count of a SoundAssembly, and later
 * ones must match them. Chunks may arrive in any order: each is decoded into its own slot of one
 * buffer, and the one that fills the last gap closes up the slots and returns the clip.
 */
#include "voice/voice_sound_assembly.h"

#include "core/core_errors.h"
#include "crypto/crypto_primitives.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace tolvane::voice {

namespace {

[[noreturn]] void fail(const char* reason)
{
    throw core::FormatError(QString::fromLatin1(reason));
}

constexpr bool isLowerHex(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

bool isTransferId(const QString& id)
{
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](QChar c) { return isLowerHex(c.unicode()); });
}

bool isTransferId(QByteArrayView id)
{
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return isLowerHex(char16_t(uchar(c))); });
}

void appendNumber(QByteArray& out, qsizetype value)
{
    // A signed 64-bit number needs at most 20 characters, so to_chars cannot run out of room.
    char digits[24];
    const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, end - digits);
}

}  // namespace

QByteArray chunkMessage(QByteArrayView transferId, QByteArrayView sealed, qsizetype index)
{
    const qsizetype count = chunkCount(sealed.size());
    if (!isTransferId(transferId) || index < 0 || index >= count)
        throw core::Error(QStringLiteral("Invalid chunk"));
    // For 20,000 bytes the count is 3; index 2 starts at 16,000 and takes the remaining 4,000. An
    // empty clip has count 0, so the check above refuses every index.
    const QByteArrayView bytes = sealed.sliced(index * kChunkBytes).first(
        std::min<qsizetype>(kChunkBytes, sealed.size() - index * kChunkBytes));
    // Written directly: every member is plain ASCII that JSON leaves unescaped.
    QByteArray out;
    // The fixed text and the id take 58 characters, which leaves 14 for the two numbers.
    out.reserve(crypto::base64Size(bytes.size()) + 72);
    out.append("{\"id\":\"").append(transferId).append("\",\"n\":");
    appendNumber(out, count);
    out.append(",\"i\":");
    appendNumber(out, index);
    out.append(",\"b\":\"");
    const qsizetype start = out.size();
    out.resize(start + crypto::base64Size(bytes.size()));
    crypto::encodeBase64(bytes, out.data() + start);
    out.append("\"}");
    return out;
}

bool SoundAssembly::expiredAt(core::Millis now) const
{
    // Whole seconds are compared: 15,999 ms counts as 15 and is still in time, 16,000 ms is not.
    return (now - m_startedAt).count() / 1000 > kTransferLifetime.count() / 1000;
}

std::optional<QByteArray> SoundAssembly::add(const crypto::Json& chunk, core::Millis now)
{
    const auto id = crypto::textMember(chunk, "id");
    const auto count = crypto::integerMember(chunk, "n");
    const auto index = crypto::integerMember(chunk, "i");
    const auto text = chunk.find("b");
    if (!id || !isTransferId(*id) || !count || *count < 1 || *count > kMaxChunks || !index || *index < 0
        || *index >= *count || text == chunk.end() || !text->is_string()
        || text->get_ref<const std::string&>().size() > kMaxChunkText)
        fail("Invalid sound packet");

    if (!m_id) {
        m_id = *id;
        m_count = static_cast<int>(*count);
    }
    if (*m_id != *id || m_count != *count || expiredAt(now))
        fail("Expired sound");
    const int position = static_cast<int>(*index);
    // Zero can stand for "not received" because empty chunks are refused below.
    if (m_sizes[position] != 0)
        return std::nullopt;

    const auto& encoded = text->get_ref<const std::string&>();
    const QByteArrayView encodedView(encoded.data(), static_cast<qsizetype>(encoded.size()));
    // Sized before decoding, so a chunk cannot write beyond its 8,000-byte slot.
    const auto size = crypto::decodedBase64Size(encodedView);
    if (!size || *size < 1 || *size > kChunkBytes)
        fail("Invalid chunk");
    if (m_bytes.isEmpty())
        m_bytes = QByteArray(qsizetype(m_count) * kChunkBytes, Qt::Uninitialized);
    if (!crypto::decodeBase64(encodedView, m_bytes.data() + qsizetype(position) * kChunkBytes))
        fail("Invalid chunk");
    // 45 full chunks would be 360,000 bytes, so the chunk count alone does not keep the limit.
    m_total += *size;
    if (m_total > kMaxSealedBytes)
        fail("Sound too large");
    m_sizes[position] = static_cast<int>(*size);
    if (++m_received < m_count)
        return std::nullopt;

    qsizetype end = 0;
    for (int i = 0; i < m_count; ++i) {
        const qsizetype from = qsizetype(i) * kChunkBytes;
        // Sizes 8,000, 5,000 and 8,000 move the third chunk from 16,000 to 13,000; source and
        // target overlap, hence memmove.
        if (from != end)
            std::memmove(m_bytes.data() + end, m_bytes.data() + from, m_sizes[i]);
        end += m_sizes[i];
    }
    m_bytes.resize(end);
    return std::exchange(m_bytes, QByteArray());
}

}  // namespace tolvane::voice
