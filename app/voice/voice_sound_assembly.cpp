#include "voice/voice_sound_assembly.h"

#include "core/core_errors.h"
#include "crypto/crypto_primitives.h"


namespace tolvane::voice {

namespace {

[[noreturn]] void fail(const char* reason)
{
    throw core::FormatError(QString::fromLatin1(reason));
}

bool isTransferId(const QString& id)
{
    if (id.size() != 32)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

}  // namespace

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
