#include "voice/voice_sound_assembly.h"

#include "core/core_errors.h"
#include "crypto/crypto_primitives.h"

#include <algorithm>
#include <charconv>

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
    const QByteArrayView bytes = sealed.sliced(index * kChunkBytes).first(
        std::min<qsizetype>(kChunkBytes, sealed.size() - index * kChunkBytes));
    // Written directly: every member is plain ASCII that JSON leaves unescaped.
    QByteArray out;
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
    if (m_chunks.contains(position))
        return std::nullopt;

    const auto& encoded = text->get_ref<const std::string&>();
    const auto bytes = crypto::decodeBase64(QByteArrayView(encoded.data(), static_cast<qsizetype>(encoded.size())));
    if (!bytes || bytes->isEmpty() || bytes->size() > kChunkBytes)
        fail("Invalid chunk");
    m_total += bytes->size();
    if (m_total > kMaxSealedBytes)
        fail("Sound too large");
    m_chunks.insert(position, *bytes);
    if (m_chunks.size() < m_count)
        return std::nullopt;

    QByteArray sealed;
    sealed.reserve(m_total);
    for (const auto& part : std::as_const(m_chunks))
        sealed.append(part);
    return sealed;
}

}  // namespace tolvane::voice
