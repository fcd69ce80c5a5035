#include "domain/domain_sound_clip.h"

#include "core/core_errors.h"
#include "crypto/crypto_primitives.h"
#include "crypto/crypto_json.h"

namespace tolvane::domain {

bool SoundClip::valid() const
{
    return !name.trimmed().isEmpty() && name.size() <= kMaxClipNameLength && !data.isEmpty()
           && data.size() <= kMaxClipBytes && (ext == QLatin1String("wav") || ext == QLatin1String("mp3"));
}

QByteArray SoundClip::toJson() const
{
    // Written directly rather than through a JSON object: the base64 text needs no escaping, and
    // this way the largest clip's 350 KB are copied once instead of four times.
    const QByteArray nameText = crypto::dumpJson(crypto::Json(crypto::jsonText(name)));
    const QByteArray extText = crypto::dumpJson(crypto::Json(crypto::jsonText(ext)));
    QByteArray out;
    out.reserve(nameText.size() + extText.size() + crypto::base64Size(data.size()) + 32);
    out.append("{\"name\":").append(nameText).append(",\"ext\":").append(extText).append(",\"data\":\"");
    const qsizetype start = out.size();
    out.resize(start + crypto::base64Size(data.size()));
    crypto::encodeBase64(data, out.data() + start);
    out.append("\"}");
    return out;
}

SoundClip SoundClip::fromJson(QByteArrayView json)
{
    const auto invalid = [] { return core::FormatError(QStringLiteral("Invalid sound")); };
    const auto object = crypto::parseJsonObject(json);
    if (!object)
        throw invalid();
    const auto name = crypto::textMember(*object, "name");
    const auto ext = crypto::textMember(*object, "ext");
    const auto it = object->find("data");
    if (!name || !ext || it == object->end() || !it->is_string())
        throw invalid();
    const auto& text = it->get_ref<const std::string&>();
    const auto data = crypto::decodeBase64(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (!data)
        throw invalid();
    SoundClip clip{*name, *ext, *data};
    if (!clip.valid())
        throw invalid();
    return clip;
}

}  // namespace tolvane::domain
