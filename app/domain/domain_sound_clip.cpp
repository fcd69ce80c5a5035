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
    QByteArray out;
    appendJson(out);
    return out;
}

void SoundClip::appendJson(QByteArray& out, qsizetype spare) const
{
    // Written directly rather than through a JSON object: the base64 text needs no escaping, and
    // this way the largest clip's 350 KB are written once, where they stay.
    const QByteArray nameText = crypto::dumpJson(crypto::Json(crypto::jsonText(name)));
    const QByteArray extText = crypto::dumpJson(crypto::Json(crypto::jsonText(ext)));
    out.reserve(out.size() + nameText.size() + extText.size() + crypto::base64Size(data.size()) + 32 + spare);
    out.append("{\"name\":").append(nameText).append(",\"ext\":").append(extText).append(",\"data\":\"");
    const qsizetype start = out.size();
    out.resize(start + crypto::base64Size(data.size()));
    crypto::encodeBase64(data, out.data() + start);
    out.append("\"}");
}

SoundClip SoundClip::fromJson(QByteArrayView json)
{
    const auto invalid = [] { return core::FormatError(QStringLiteral("Invalid sound")); };
    // Read in place: the clip's base64 text is decoded straight from the input.
    const auto object = crypto::JsonObjectView::read(json);
    if (!object)
        throw invalid();
    const auto name = object->text("name");
    const auto ext = object->text("ext");
    const auto text = object->text("data");
    if (!name || !ext || !text)
        throw invalid();
    const auto data = crypto::decodeBase64(QByteArrayView(text->data(), static_cast<qsizetype>(text->size())));
    if (!data)
        throw invalid();
    SoundClip clip{QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size())),
                   QString::fromUtf8(ext->data(), static_cast<qsizetype>(ext->size())), *data};
    if (!clip.valid())
        throw invalid();
    return clip;
}

}  // namespace tolvane::domain
