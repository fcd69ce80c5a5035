#pragma once

// JSON of the call's data messages: member order is part of the formats, and input is parsed
// strictly (valid UTF-8, one value, no byte-order mark, no exceptions on bad input).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace tolvane::crypto {

using Json = nlohmann::ordered_json;

// Members a text may hold, nested ones included; one with more is refused. The call's messages
// have a handful, and each member costs a search of its object's keys, so a peer's 12 KB of
// one-letter keys would otherwise take time quadratic in their number.
inline constexpr int kMaxJsonMembers = 256;

// The object `bytes` encodes, or none when they are not exactly one JSON object (or it has more
// than kMaxJsonMembers members). Flat objects of plain members (the call's messages, a sound
// clip) are read in one pass; anything else goes through the full parser, with the same result
// either way.
[[nodiscard]] std::optional<Json> parseJsonObject(QByteArrayView bytes);

// A JSON object read as parseJsonObject reads it, whose text members are handed out as views
// instead of copies: into the input when the one-pass reader took it, else into the full parser's
// result held here. The views stay valid while both the input and this object live.
class JsonObjectView {
public:
    [[nodiscard]] static std::optional<JsonObjectView> read(QByteArrayView bytes);
    // The text member `key`, or none when it is absent or not text.
    [[nodiscard]] std::optional<std::string_view> text(std::string_view key) const;

private:
    struct Member {
        std::string_view key;
        std::optional<std::string_view> text;  // none for any other kind of value
    };
    std::vector<Member> m_members;
    std::optional<Json> m_full;
};

// Compact UTF-8 text of `value` (no spaces), byte for byte what nlohmann's dump() gives; invalid
// UTF-8 in a string throws. Long escape-free strings are copied instead of escaped per byte.
[[nodiscard]] QByteArray dumpJson(const Json& value);

[[nodiscard]] inline std::string jsonText(const QString& text)
{
    return text.toStdString();
}

// The text member `key` of `object`, or none when it is absent or not text.
[[nodiscard]] inline std::optional<QString> textMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string&>());
}

// The integer member `key` of `object` when it is an integer that fits in 64 signed bits.
[[nodiscard]] inline std::optional<qint64> integerMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(value);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace tolvane::crypto
