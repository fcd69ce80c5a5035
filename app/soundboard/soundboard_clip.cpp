#include "soundboard/soundboard_clip.h"

#include "core/core_errors.h"
#include "voice/voice_crypto.h"
#include "voice/voice_json.h"

namespace tolvane::soundboard {

bool SoundClip::valid() const
{
    return !name.trimmed().isEmpty() && name.size() <= kMaxClipNameLength && !data.isEmpty()
           && data.size() <= kMaxClipBytes && (ext == QLatin1String("wav") || ext == QLatin1String("mp3"));
}

QByteArray SoundClip::toJson() const
{
    voice::Json object = voice::Json::object();
    object["name"] = voice::jsonText(name);
    object["ext"] = voice::jsonText(ext);
    object["data"] = data.toBase64().toStdString();
    return voice::dumpJson(object);
}

SoundClip SoundClip::fromJson(QByteArrayView json)
{
    const auto invalid = [] { return core::FormatError(QStringLiteral("Invalid sound")); };
    const auto object = voice::parseJsonObject(json);
    if (!object)
        throw invalid();
    const auto name = voice::textMember(*object, "name");
    const auto ext = voice::textMember(*object, "ext");
    const auto it = object->find("data");
    if (!name || !ext || it == object->end() || !it->is_string())
        throw invalid();
    const auto& text = it->get_ref<const std::string&>();
    const auto data = voice::crypto::decodeBase64(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (!data)
        throw invalid();
    SoundClip clip{*name, *ext, *data};
    if (!clip.valid())
        throw invalid();
    return clip;
}

}  // namespace tolvane::soundboard
