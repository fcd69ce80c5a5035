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
    crypto::Json object = crypto::Json::object();
    object["name"] = crypto::jsonText(name);
    object["ext"] = crypto::jsonText(ext);
    object["data"] = data.toBase64().toStdString();
    return crypto::dumpJson(object);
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
