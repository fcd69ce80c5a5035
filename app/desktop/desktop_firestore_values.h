#pragma once

// Documents and field values of the document database, in both of its wire forms: the REST JSON
// form (reads and commits) and the protobuf form (the Listen stream). Pure functions, any thread.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>

namespace google::firestore::v1 {
class Document;
class Value;
}  // namespace google::firestore::v1

namespace tolvane::desktop {

// Decoded field values: QString, QDateTime (UTC), QByteArray, bool, qint64 or double. A field
// whose value has no decoded form (null, map, array, reference, geo point) is present with an
// invalid QVariant, so its presence can still be tested.
using DocumentFields = QVariantMap;

// A document by its path relative to the database root ("rooms/<id>") and its decoded fields.
struct DesktopDocument {
    QString path;
    DocumentFields fields;

    // The last segment of the path.
    [[nodiscard]] QString id() const;
};

// One element of a commit: a whole-document write or a delete. Built by DesktopFirestore.
struct DocumentWrite {
    nlohmann::ordered_json json;
};

// Full names ("projects/{p}/databases/(default)/documents/<path>") and back.
class DocumentNames {
public:
    explicit DocumentNames(QString documentsRoot) : m_root(std::move(documentsRoot)) {}

    [[nodiscard]] const QString& root() const { return m_root; }
    // Throws std::invalid_argument for an empty path or an empty, "." or ".." segment.
    [[nodiscard]] QString full(const QString& relativePath) const;
    // The relative path of a name from the service; throws core::FormatError when it lies
    // outside the database root.
    [[nodiscard]] QString relative(const QString& fullName) const;

private:
    QString m_root;
};

// Throws std::invalid_argument unless `path` is a non-empty "/"-separated path of usable segments.
void checkRelativePath(const QString& path);

// REST JSON value of a field to write: string, bytes (base64), boolean, anything else null.
[[nodiscard]] nlohmann::ordered_json encodeValue(const QVariant& value);
// Decodes a REST JSON value; the first present member wins. Throws core::FormatError for a
// member whose content is malformed (a bad timestamp, base64 or integer text).
[[nodiscard]] QVariant decodeValue(const nlohmann::json& value);
// A REST document object ({"name", "fields"}).
[[nodiscard]] DesktopDocument decodeDocument(const nlohmann::json& document, const DocumentNames& names);

// The same for the protobuf forms of the Listen stream.
[[nodiscard]] QVariant decodeProtoValue(const google::firestore::v1::Value& value);
[[nodiscard]] DesktopDocument decodeProtoDocument(const google::firestore::v1::Document& document,
                                                  const DocumentNames& names);

// RFC 3339 date-time ("2024-05-01T10:00:00.123456Z", any offset) to UTC, millisecond precision.
[[nodiscard]] std::optional<QDateTime> parseRfc3339(const QString& text);

}  // namespace tolvane::desktop
