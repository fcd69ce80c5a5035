/*
 * Converts audio and shortcut preferences between typed settings and JSON, and loads and saves
 * them through a store. Loading goes from text through parsePreferenceObject to fromJson, where a
 * missing or unusable member falls back to its default without affecting the others. Saving takes
 * the opposite way through toJson, so the member names in both directions must stay the same. The
 * AudioSettings constructor brings volumes into range, and copyWith goes through it as well.
 */
#include "voice/voice_audio_settings.h"

#include "platform/platform_global_shortcuts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace tolvane::voice {

namespace {

// Indexed by the numeric value of AudioRoute, so the order must match the enum. The names are also
// the stored form; renaming one would make saved settings fall back to automatic.
constexpr const char* kRouteNames[] = {"automatic", "phone", "receiver"};

// Stand-ins for numbers beyond the range of a double while the text is parsed. They start with
// a NUL character, which a stored preference never holds unescaped.
const std::string kPositiveOverflow = std::string("\0tolvane:+inf", 13);
// The length of 13 (the NUL, 8 characters of prefix, 4 for the signed inf) has to be given,
// because a string built from the bare literal would end at the leading NUL.
const std::string kNegativeOverflow = std::string("\0tolvane:-inf", 13);

// Deliberately loose: it only finds where a token ends. A malformed one such as 1-2 is taken as a
// whole and copied unchanged for the JSON parser to reject.
bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether a number token that is out of a double's range is too large (rather than too small,
// which parses as zero): its first significant digit stands at or above the units.
bool isLargeMagnitude(std::string_view token)
{
    std::size_t i = token.starts_with('-') ? 1 : 0;
    // The power of ten of the first significant digit. For 123e400 it is 2, and 2 + 400 >= 0 means
    // large; for 0.001e-400 it is -3, and -3 - 400 means small. A token of zeros only has no
    // significant digit and is never large.
    long long order = 0;
    bool significant = false;
    long long leadingFractionZeros = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        if (significant)
            ++order;
        else if (token[i] != '0')
            significant = true;
    }
    const bool intSignificant = significant;
    if (i < token.size() && token[i] == '.') {
        for (++i; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
            if (!significant && token[i] == '0')
                ++leadingFractionZeros;
            else
                significant = true;
        }
        if (!intSignificant && significant)
            order = -leadingFractionZeros - 1;
    }
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negative = i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '-' || token[i] == '+'))
            ++i;
        // Capping the exponent keeps a very long run of digits from overflowing the integer, while
        // the sign of the final sum still comes out right for ordinary tokens.
        for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
            exponent = std::min<long long>(exponent * 10 + (token[i] - '0'), 1'000'000'000);
        if (negative)
            exponent = -exponent;
    }
    return significant && order + exponent >= 0;
}

// Replaces every number token that overflows a double by a quoted stand-in, leaving strings and
// everything else untouched (the JSON parser judges the rest).
std::string markOverflowingNumbers(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            out += c;
            // An escape is copied together with the character after it, so that \" does not end
            // the string early.
            if (c == '\\' && i + 1 < text.size()) {
                out += text[i + 1];
                i += 2;
                continue;
            }
            if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < text.size() && isNumberChar(text[end]))
                ++end;
            double value = 0.0;
            const auto result = std::from_chars(text.data() + i, text.data() + end, value);
            // Only a token that was consumed to its end and is too large gets replaced. One that
            // is too small keeps its text, as does a malformed one.
            if (result.ec == std::errc::result_out_of_range && result.ptr == text.data() + end
                && isLargeMagnitude(std::string_view(text).substr(i, end - i))) {
                out += '"';
                // The stand-in goes through the parser as an escaped string.
                out += c == '-' ? "\\u0000tolvane:-inf" : "\\u0000tolvane:+inf";
                out += '"';
            } else {
                out.append(text, i, end - i);
            }
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

double finiteOr(const PreferenceJson& object, const char* key, double fallback, double max)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return fallback;
    const double value = it->get<double>();
    // The infinities restored by parsePreferenceObject end here: an input of 1e400 gives the
    // fallback of 1.0, not the maximum. Finite values are clamped instead, so -3 becomes 0.
    if (!std::isfinite(value))
        return fallback;
    return std::clamp(value, 0.0, max);
}

// Missing or not a boolean counts as on.
bool boolOr(const PreferenceJson& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : true;
}

bool flagOr(const PreferenceJson& object, const char* key, bool fallback)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Keeps the stored text only if it parses as a key combination; anything else means no key is set.
QString keyOrNone(const PreferenceJson& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    const QString text = QString::fromStdString(it->get<std::string>());
    return platform::KeyCombination::fromText(text) ? text : QString();
}

double clampVolume(double value, double max)
{
    // The check has to precede the clamp, because std::clamp passes NaN through. NaN and both
    // infinities become 1.0.
    return std::isfinite(value) ? std::clamp(value, 0.0, max) : 1.0;
}

}  // namespace

QString audioRouteName(AudioRoute route)
{
    return QString::fromLatin1(kRouteNames[static_cast<int>(route)]);
}

// The match is exact, including case; an unknown name gives nullopt and leaves the choice of a
// default to the caller.
std::optional<AudioRoute> audioRouteFromName(const QString& name)
{
    for (int i = 0; i < 3; ++i)
        if (name == QLatin1String(kRouteNames[i]))
            return static_cast<AudioRoute>(i);
    return std::nullopt;
}

AudioSettings::AudioSettings(double inputVolume, double outputVolume, bool noiseReduction, bool echoCancellation,
                             bool autoGain, AudioRoute route)
    : m_inputVolume(clampVolume(inputVolume, kMaxInputVolume)),
      m_outputVolume(clampVolume(outputVolume, kMaxOutputVolume)),
      m_noiseReduction(noiseReduction),
      m_echoCancellation(echoCancellation),
      m_autoGain(autoGain),
      m_route(route)
{
}

ShortcutSettings ShortcutSettings::fromJson(const PreferenceJson& object)
{
    if (!object.is_object())
        return {};
    // A default-constructed instance supplies the fallbacks, so the defaults are written down only
    // in the struct.
    const ShortcutSettings fallback;
    ShortcutSettings settings;
    settings.enabled = flagOr(object, "enabled", fallback.enabled);
    settings.toggleKey = keyOrNone(object, "toggle");
    settings.pushToTalk = flagOr(object, "pushToTalk", fallback.pushToTalk);
    settings.talkKey = keyOrNone(object, "talk");
    settings.sound = flagOr(object, "sound", fallback.sound);
    return settings;
}

PreferenceJson ShortcutSettings::toJson() const
{
    PreferenceJson object = PreferenceJson::object();
    object["enabled"] = enabled;
    object["toggle"] = toggleKey.toStdString();
    object["pushToTalk"] = pushToTalk;
    object["talk"] = talkKey.toStdString();
    object["sound"] = sound;
    return object;
}

AudioSettings AudioSettings::fromJson(const PreferenceJson& object)
{
    if (!object.is_object())
        return {};
    AudioRoute route = AudioRoute::automatic;
    if (const auto it = object.find("route"); it != object.end() && it->is_string())
        route = audioRouteFromName(QString::fromStdString(it->get<std::string>())).value_or(AudioRoute::automatic);
    AudioSettings settings(finiteOr(object, "input", 1.0, kMaxInputVolume),
                           finiteOr(object, "output", 1.0, kMaxOutputVolume), boolOr(object, "noise"),
                           boolOr(object, "echo"), boolOr(object, "autoGain"), route);
    if (const auto it = object.find("shortcuts"); it != object.end())
        settings.m_shortcuts = ShortcutSettings::fromJson(*it);
    return settings;
}

PreferenceJson AudioSettings::toJson() const
{
    PreferenceJson object = PreferenceJson::object();
    object["input"] = m_inputVolume;
    object["output"] = m_outputVolume;
    object["noise"] = m_noiseReduction;
    object["echo"] = m_echoCancellation;
    object["autoGain"] = m_autoGain;
    object["route"] = audioRouteName(m_route).toStdString();
    // Default shortcuts are left out of the output. This loses nothing, because fromJson leaves
    // the defaults in place when the member is missing.
    if (m_shortcuts != ShortcutSettings{})
        object["shortcuts"] = m_shortcuts.toJson();
    return object;
}

AudioSettings AudioSettings::copyWith(const AudioSettingsChange& change) const
{
    // Going through the constructor clamps changed volumes too. It takes no shortcuts, so those
    // are carried over separately below.
    AudioSettings settings(change.inputVolume.value_or(m_inputVolume), change.outputVolume.value_or(m_outputVolume),
                           change.noiseReduction.value_or(m_noiseReduction),
                           change.echoCancellation.value_or(m_echoCancellation), change.autoGain.value_or(m_autoGain),
                           change.route.value_or(m_route));
    settings.m_shortcuts = change.shortcuts.value_or(m_shortcuts);
    return settings;
}

std::optional<PreferenceJson> parsePreferenceObject(const QString& text)
{
    const std::string marked = markOverflowingNumbers(text.toStdString());
    // With exceptions turned off, a syntax error comes back as a discarded value, which is handled
    // together with valid JSON that is not an object.
    auto value = PreferenceJson::parse(marked, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    // Only direct members are turned back into infinities; that is where finiteOr looks for the
    // volumes.
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto& member = *it;
        if (!member.is_string())
            continue;
        // s refers to the string inside member, so it must not be read after the assignment below
        // replaces that string.
        const auto& s = member.get_ref<const std::string&>();
        if (s == kPositiveOverflow)
            member = std::numeric_limits<double>::infinity();
        else if (s == kNegativeOverflow)
            member = -std::numeric_limits<double>::infinity();
    }
    return value;
}

QCoro::Task<AudioSettings> AudioSettingsStore::load()
{
    // Nothing stored and text that is not a JSON object both lead to the default settings, not to
    // an error.
    const auto text = co_await m_store.read(kKey);
    if (!text)
        co_return AudioSettings{};
    const auto object = parsePreferenceObject(*text);
    co_return object ? AudioSettings::fromJson(*object) : AudioSettings{};
}

QCoro::Task<> AudioSettingsStore::save(AudioSettings settings)
{
    // The constructor has made the volumes finite, so dump can write them as plain JSON numbers,
    // which have no form for infinity or NaN.
    co_await m_store.write(kKey, QString::fromStdString(settings.toJson().dump()));
}

}  // namespace tolvane::voice
