#include "crypto/crypto_json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace tolvane::crypto {

namespace {

// A byte that stands for itself inside a JSON string: printable ASCII other than '"' and '\'.
constexpr bool isPlain(unsigned char c)
{
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// Whether any of the eight bytes of `word` is not plain, eight at a time (any-byte tests of
// "Bit Twiddling Hacks": exact as yes/no answers, which is all that is asked here).
constexpr bool anyNotPlain(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below = (word - ones * 0x20) & ~word & highs;  // a byte below 0x20
    return (below | (word & highs) | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\'))
            | hasZero(word ^ (ones * 0x7F)))
           != 0;
}

// The first byte at or after `at` that is not plain, or `end`. Sixteen bytes a step where SSE2
// is there (every x86-64 processor), eight otherwise.
const unsigned char* skipPlain(const unsigned char* at, const unsigned char* end)
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - at >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Signed: bytes of 0x80 and above are negative, so "below 0x20" catches them too.
        const __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(block, space), _mm_cmpeq_epi8(block, del)),
                                         _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
        if (_mm_movemask_epi8(bad) != 0)
            break;
        at += 16;
    }
#endif
    while (end - at >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, 8);
        if (anyNotPlain(word))
            break;
        at += 8;
    }
    while (at != end && isPlain(*at))
        ++at;
    return at;
}

bool allPlain(const std::string& text)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    return skipPlain(begin, end) == end;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), else 0.
std::ptrdiff_t utf8Sequence(const unsigned char* at, const unsigned char* end)
{
    const unsigned char lead = *at;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::ptrdiff_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (end - at < length || at[1] < low || at[1] > high)
        return 0;
    for (std::ptrdiff_t i = 2; i < length; ++i) {
        if (at[i] < 0x80 || at[i] > 0xBF)
            return 0;
    }
    return length;
}

void appendString(std::string& out, const std::string& text)
{
    if (allPlain(text)) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += Json(text).dump();  // escapes, and refuses invalid UTF-8, as ever
    }
}

void append(std::string& out, const Json& value)
{
    if (value.is_string()) {
        appendString(out, value.get_ref<const std::string&>());
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            append(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ',';
            first = false;
            append(out, element);
        }
        out += ']';
    } else {
        out += value.dump();
    }
}

// One member of a flat object as read: key and text as views into the input; any other value
// already as JSON (they are small).
struct FlatMember {
    std::string_view key;
    std::optional<std::string_view> text;
    Json other;
};

// One pass over a flat object whose members are escape-free strings, integers, booleans or null,
// with white space only between tokens. Returns none for anything else (escapes, control
// characters, ill-formed UTF-8, nesting, fractions, long numbers, duplicate keys, malformed
// input, more than kMaxJsonMembers members): the full parser then decides, so the result never
// differs from it.
class FlatObjectReader {
public:
    explicit FlatObjectReader(QByteArrayView bytes)
        : m_at(reinterpret_cast<const unsigned char*>(bytes.data())), m_end(m_at + bytes.size())
    {
    }

    std::optional<std::vector<FlatMember>> read()
    {
        std::vector<FlatMember> members;
        skipSpace();
        if (!take('{'))
            return std::nullopt;
        skipSpace();
        if (!take('}')) {
            for (;;) {
                FlatMember member;
                const auto key = readString();
                if (!key || members.size() >= static_cast<std::size_t>(kMaxJsonMembers)
                    || std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.key == *key; }))
                    return std::nullopt;
                member.key = *key;
                skipSpace();
                if (!take(':'))
                    return std::nullopt;
                skipSpace();
                if (!readValue(member))
                    return std::nullopt;
                members.push_back(std::move(member));
                skipSpace();
                if (take('}'))
                    break;
                if (!take(','))
                    return std::nullopt;
                skipSpace();
            }
        }
        skipSpace();
        if (m_at != m_end)
            return std::nullopt;
        return members;
    }

private:
    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    bool take(unsigned char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    bool takeWord(const char* word)
    {
        const auto length = static_cast<std::size_t>(std::strlen(word));
        if (static_cast<std::size_t>(m_end - m_at) < length || std::memcmp(m_at, word, length) != 0)
            return false;
        m_at += length;
        return true;
    }

    std::optional<std::string_view> readString()
    {
        if (!take('"'))
            return std::nullopt;
        const unsigned char* start = m_at;
        while (m_at != m_end) {
            m_at = skipPlain(m_at, m_end);
            if (m_at == m_end)
                break;
            const auto length = utf8Sequence(m_at, m_end);
            if (length == 0)
                break;
            m_at += length;
        }
        if (m_at == m_end || *m_at != '"')
            return std::nullopt;
        const std::string_view text(reinterpret_cast<const char*>(start), static_cast<std::size_t>(m_at - start));
        ++m_at;
        return text;
    }

    bool readValue(FlatMember& member)
    {
        if (m_at == m_end)
            return false;
        if (*m_at == '"') {
            member.text = readString();
            return member.text.has_value();
        }
        if (takeWord("true"))
            member.other = true;
        else if (takeWord("false"))
            member.other = false;
        else if (takeWord("null"))
            member.other = nullptr;
        else if (auto number = readInteger())
            member.other = std::move(*number);
        else
            return false;
        return true;
    }

    // -?(0|[1-9][0-9]*) of at most 18 digits, so that it fits either integer kind exactly.
    std::optional<Json> readInteger()
    {
        const bool negative = take('-');
        const unsigned char* start = m_at;
        std::int64_t value = 0;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9') {
            if (m_at - start < 18)  // beyond, the number is refused below; no overflow meanwhile
                value = value * 10 + (*m_at - '0');
            ++m_at;
        }
        const auto digits = m_at - start;
        if (digits == 0 || digits > 18 || (digits > 1 && *start == '0'))
            return std::nullopt;
        if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
            return std::nullopt;
        if (negative)
            return Json(static_cast<std::int64_t>(-value));
        return Json(static_cast<std::uint64_t>(value));
    }

    const unsigned char* m_at;
    const unsigned char* m_end;
};

std::optional<Json> parseFully(QByteArrayView bytes)
{
    // Members past the limit are dropped unread (no search of their object) and fail the text.
    int members = 0;
    const Json::parser_callback_t countMembers = [&members](int, Json::parse_event_t event, Json&) {
        return event != Json::parse_event_t::key || ++members <= kMaxJsonMembers;
    };
    auto value = Json::parse(bytes.begin(), bytes.end(), countMembers, false);
    if (value.is_discarded() || !value.is_object() || members > kMaxJsonMembers)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<Json> parseJsonObject(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    if (auto flat = FlatObjectReader(bytes).read()) {
        Json object = Json::object();
        for (auto& member : *flat) {
            object.emplace(std::string(member.key),
                           member.text ? Json(std::string(*member.text)) : std::move(member.other));
        }
        return object;
    }
    return parseFully(bytes);
}

std::optional<JsonObjectView> JsonObjectView::read(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    JsonObjectView view;
    if (auto flat = FlatObjectReader(bytes).read()) {
        view.m_members.reserve(flat->size());
        for (const auto& member : *flat)
            view.m_members.push_back({member.key, member.text});
        return view;
    }
    view.m_full = parseFully(bytes);
    if (!view.m_full)
        return std::nullopt;
    return view;
}

std::optional<std::string_view> JsonObjectView::text(std::string_view key) const
{
    if (m_full) {
        const auto it = m_full->find(std::string(key));
        if (it == m_full->end() || !it->is_string())
            return std::nullopt;
        return std::string_view(it->get_ref<const std::string&>());
    }
    for (const auto& member : m_members) {
        if (member.key == key)
            return member.text;
    }
    return std::nullopt;
}

QByteArray dumpJson(const Json& value)
{
    std::string out;
    append(out, value);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

}  // namespace tolvane::crypto
