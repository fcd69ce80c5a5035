/*
 * Translates documents and field values between the database's wire forms and Qt types. The JSON
 * and the protobuf decoder follow the same path: DocumentNames::relative checks and shortens the
 * name, then each field goes through the matching value decoder into a QVariant map. Both yield
 * the same QVariant types, so a caller need not know which form a document came from. Reading
 * covers more kinds than writing, as encodeValue keeps strings, bytes and booleans and turns the
 * rest into null.
 */
#include "desktop/desktop_firestore_values.h"

#include "core/core_errors.h"

#include "google/firestore/v1/document.pb.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tolvane::desktop {

namespace v1 = google::firestore::v1;

namespace {

QString fromStd(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStd(const QString& text)
{
    return text.toStdString();
}

core::FormatError malformed(const QString& what)
{
    return core::FormatError(QStringLiteral("malformed document value: %1").arg(what));
}

}  // namespace

// Section -1 counts from the end: "rooms/abc" gives "abc", and a path without a slash is returned
// whole.
QString DesktopDocument::id() const
{
    return path.section(QLatin1Char('/'), -1);
}

void checkRelativePath(const QString& path)
{
    if (path.isEmpty())
        throw std::invalid_argument("document path is empty");
    // split keeps empty parts, so a leading, trailing or doubled slash shows up as an empty
    // segment: "rooms//abc" gives "rooms", "" and "abc" and is refused.
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw std::invalid_argument("document path has an unusable segment: " + path.toStdString());
    }
}

QString DocumentNames::full(const QString& relativePath) const
{
    checkRelativePath(relativePath);
    return m_root + QLatin1Char('/') + relativePath;
}

QString DocumentNames::relative(const QString& fullName) const
{
    // The slash is part of the prefix, so a root that merely starts with the same text, such as
    // "documents2" beside "documents", does not match. The size test refuses the bare root, which
    // would leave an empty relative path.
    const QString prefix = m_root + QLatin1Char('/');
    if (!fullName.startsWith(prefix) || fullName.size() == prefix.size())
        throw core::FormatError(QStringLiteral("document name outside the database: %1").arg(fullName));
    return fullName.mid(prefix.size());
}

nlohmann::ordered_json encodeValue(const QVariant& value)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // The stored type decides, not what the value could be converted to: a QVariant holding an int
    // or a QDateTime is written as null, not as text.
    switch (value.typeId()) {
    case QMetaType::QString:
        out["stringValue"] = toStd(value.toString());
        break;
    case QMetaType::QByteArray:
        out["bytesValue"] = value.toByteArray().toBase64().toStdString();
        break;
    case QMetaType::Bool:
        out["booleanValue"] = value.toBool();
        break;
    default:
        out["nullValue"] = nullptr;
        break;
    }
    return out;
}

std::optional<QDateTime> parseRfc3339(const QString& text)
{
    // Groups 1 to 6 are date and time, 7 the fraction, 8 the Z, 9 to 11 the sign, hours and
    // minutes of an offset. A zone is required, so a local time without one gives nullopt.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    // The pattern checks digits only; month 13, February 30 or second 60 is caught here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime result(date, time, Qt::UTC);
    // The fraction is cut to three digits, then padded on the right: ".5" becomes "500", 500 ms,
    // and ".123456" becomes "123". It truncates and never rounds up.
    if (match.hasCaptured(7))
        result = result.addMSecs(match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt());
    if (match.hasCaptured(9)) {
        const int offset = (number(10) * 60 + number(11)) * 60;
        // A plus offset means local time is ahead of UTC, so it is subtracted: 10:00:00+02:00 has
        // an offset of 7200 seconds and becomes 08:00:00 UTC.
        result = result.addSecs(match.captured(9) == QLatin1String("+") ? -offset : offset);
    }
    return result;
}

// Each branch checks the JSON type before reading it, so wrong content surfaces as
// core::FormatError and not as an exception of the JSON library. A value without a known member
// gives an invalid QVariant instead of an error.
QVariant decodeValue(const nlohmann::json& value)
{
    if (!value.is_object())
        return {};
    if (const auto it = value.find("stringValue"); it != value.end()) {
        if (!it->is_string())
            throw malformed(QStringLiteral("stringValue"));
        return fromStd(it->get_ref<const std::string&>());
    }
    if (const auto it = value.find("timestampValue"); it != value.end()) {
        const auto parsed = it->is_string() ? parseRfc3339(fromStd(it->get_ref<const std::string&>())) : std::nullopt;
        if (!parsed)
            throw malformed(QStringLiteral("timestampValue"));
        return *parsed;
    }
    if (const auto it = value.find("bytesValue"); it != value.end()) {
        if (!it->is_string())
            throw malformed(QStringLiteral("bytesValue"));
        const auto& text = it->get_ref<const std::string&>();
        // Without the abort option Qt skips characters that are not base64 and returns altered
        // bytes; with it, they become an error.
        auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw malformed(QStringLiteral("bytesValue"));
        return *decoded;
    }
    if (const auto it = value.find("booleanValue"); it != value.end()) {
        if (!it->is_boolean())
            throw malformed(QStringLiteral("booleanValue"));
        return it->get<bool>();
    }
    if (const auto it = value.find("integerValue"); it != value.end()) {
        // int64 travels as decimal text in the JSON form.
        bool ok = false;
        qint64 number = 0;
        // Bare JSON numbers are accepted too. The unsigned test must precede is_number_integer,
        // which is also true for unsigned values and would skip the range check. A fraction such
        // as 3.5 matches no branch, so ok stays false.
        if (it->is_string()) {
            number = fromStd(it->get_ref<const std::string&>()).toLongLong(&ok, 10);
        } else if (it->is_number_unsigned()) {
            // Above the int64 range it would wrap to a negative number.
            const auto unsignedNumber = it->get<std::uint64_t>();
            ok = unsignedNumber <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
            number = static_cast<qint64>(unsignedNumber);
        } else if (it->is_number_integer()) {
            number = it->get<qint64>();
            ok = true;
        }
        if (!ok)
            throw malformed(QStringLiteral("integerValue"));
        return number;
    }
    if (const auto it = value.find("doubleValue"); it != value.end()) {
        if (it->is_number())
            return it->get<double>();
        // JSON has no number literal for NaN or the infinities, so these three arrive as strings;
        // other text is refused.
        if (it->is_string()) {
            const auto& text = it->get_ref<const std::string&>();
            if (text == "NaN")
                return std::numeric_limits<double>::quiet_NaN();
            if (text == "Infinity")
                return std::numeric_limits<double>::infinity();
            if (text == "-Infinity")
                return -std::numeric_limits<double>::infinity();
        }
        throw malformed(QStringLiteral("doubleValue"));
    }
    return {};
}

DesktopDocument decodeDocument(const nlohmann::json& document, const DocumentNames& names)
{
    if (!document.is_object())
        throw core::FormatError(QStringLiteral("document is not an object"));
    const auto name = document.find("name");
    if (name == document.end() || !name->is_string())
        throw core::FormatError(QStringLiteral("document has no name"));
    DesktopDocument out;
    out.path = names.relative(fromStd(name->get_ref<const std::string&>()));
    // A document without "fields" is valid and decodes to an empty map.
    if (const auto fields = document.find("fields"); fields != document.end()) {
        if (!fields->is_object())
            throw core::FormatError(QStringLiteral("document fields are not an object"));
        // An exception from one malformed field leaves the whole document undecoded, so callers do
        // not get a partial one.
        for (const auto& [key, value] : fields->items())
            out.fields.insert(fromStd(key), decodeValue(value));
    }
    return out;
}

QVariant decodeProtoValue(const v1::Value& value)
{
    // The default branch takes in the kinds without a decoded form as well as a value with no kind
    // set.
    switch (value.value_type_case()) {
    case v1::Value::kStringValue:
        return fromStd(value.string_value());
    case v1::Value::kTimestampValue: {
        // Clamped to the protocol's range (years 1 to 9999) so seconds x 1000 cannot overflow.
        const auto& ts = value.timestamp_value();
        const qint64 seconds = std::clamp<qint64>(ts.seconds(), -62'135'596'800, 253'402'300'799);
        // Integer division drops the part below a millisecond. The upper clamp gives 999, so the
        // fraction cannot carry into the next second; 1 second and 123'456'789 nanos make 1123 ms.
        const qint64 millis = std::clamp<qint64>(ts.nanos(), 0, 999'999'999) / 1'000'000;
        return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + millis, Qt::UTC);
    }
    case v1::Value::kBytesValue: {
        const auto& bytes = value.bytes_value();
        // This constructor copies the bytes, so the result outlives the protobuf message.
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    case v1::Value::kBooleanValue:
        return value.boolean_value();
    case v1::Value::kIntegerValue:
        // The protobuf integer may be a different C++ type of the same width; the cast gives the
        // QVariant the same type that decodeValue produces.
        return static_cast<qint64>(value.integer_value());
    case v1::Value::kDoubleValue:
        return value.double_value();
    default:
        return {};
    }
}

DesktopDocument decodeProtoDocument(const v1::Document& document, const DocumentNames& names)
{
    DesktopDocument out;
    // Throws core::FormatError for a name outside the database root, before any field is decoded.
    out.path = names.relative(fromStd(document.name()));
    for (const auto& [key, value] : document.fields())
        out.fields.insert(fromStd(key), decodeProtoValue(value));
    return out;
}

}  // namespace tolvane::desktop
