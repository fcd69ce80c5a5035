// The document value codec and the shape of commit writes: what the REST API receives and how
// its answers and the Listen stream's documents are read.

#include "core/core_errors.h"
#include "desktop/desktop_firestore_listen.h"
#include "desktop/desktop_firestore_values.h"

#include "google/firestore/v1/firestore.pb.h"

#include <QtTest>

#include <cmath>

using namespace tolvane;
using namespace tolvane::desktop;
using nlohmann::json;

namespace {
// Names on the wire are absolute resource names, while the decoded paths the tests expect are
// relative to this root: kRoot + "/rooms/R" is read back as "rooms/R".
const QString kRoot = QStringLiteral("projects/demo/databases/(default)/documents");
}

// Qt Test calls each slot once per row of the slot with the same name plus "_data", or once if
// there is none. The codec under test is not symmetric: encoding yields string, bytes, boolean or
// null, while decoding also reads timestamps, integers and doubles. A round trip therefore does
// not hold for every value.
class DesktopFirestoreValuesTest : public QObject {
    Q_OBJECT

private slots:
    // Whatever is not a string, byte array or bool is written as an explicit null and raises no
    // error, so a caller passing a number or a time loses it silently.
    void encodesOnlyTheFourWrittenKinds_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string") << QVariant(QStringLiteral("Grüße")) << R"({"stringValue":"Grüße"})";
        // The length is passed because the data starts with a NUL byte; the constructor without it
        // would stop there and yield an empty array. Bytes 00 FF 10 split into the six-bit groups
        // 0, 15, 60, 16, which base64 spells "AP8Q".
        QTest::newRow("bytes") << QVariant(QByteArray("\x00\xff\x10", 3)) << R"({"bytesValue":"AP8Q"})";
        QTest::newRow("bool") << QVariant(false) << R"({"booleanValue":false})";
        QTest::newRow("absent") << QVariant() << R"({"nullValue":null})";
        QTest::newRow("number") << QVariant(42) << R"({"nullValue":null})";
        // The current time may vary between runs because the expected null does not depend on it.
        QTest::newRow("timestamp") << QVariant(QDateTime::currentDateTimeUtc()) << R"({"nullValue":null})";
    }
    void encodesOnlyTheFourWrittenKinds()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(encodeValue(value).dump()), expected);
    }

    void decodesRestValuesFirstMemberWins_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QVariant>("expected");
        // Expected times are built in UTC from milliseconds, the resolution of QDateTime.
        // 1714557600000 is 2024-05-01T10:00:00Z.
        const auto at = [](qint64 ms) { return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)); };
        QTest::newRow("string") << R"({"stringValue":"a"})" << QVariant(QStringLiteral("a"));
        // Nanoseconds are cut to whole milliseconds: .123456789 becomes 123 ms.
        QTest::newRow("timestamp nanos") << R"({"timestampValue":"2024-05-01T10:00:00.123456789Z"})"
                                         << at(1714557600123);
        // The offset is applied: 12:00 at +02:00 is 10:00 UTC, the same instant as the base of the
        // row above.
        QTest::newRow("timestamp offset") << R"({"timestampValue":"2024-05-01T12:00:00+02:00"})" << at(1714557600000);
        QTest::newRow("bytes") << R"({"bytesValue":"AP8Q"})" << QVariant(QByteArray("\x00\xff\x10", 3));
        QTest::newRow("bool") << R"({"booleanValue":true})" << QVariant(true);
        // This is -(2^53 + 1), which a double cannot hold. Reading the text by way of a double
        // would give ...992, so the row pins down a direct 64-bit parse.
        QTest::newRow("integer text") << R"({"integerValue":"-9007199254740993"})"
                                      << QVariant(qint64(-9007199254740993LL));
        // An integer may also arrive as a JSON number; this is the largest qint64 and still has to
        // be accepted.
        QTest::newRow("integer number") << R"({"integerValue":9223372036854775807})"
                                        << QVariant(qint64(9223372036854775807LL));
        QTest::newRow("double") << R"({"doubleValue":2.5})" << QVariant(2.5);
        QTest::newRow("null") << R"({"nullValue":null})" << QVariant();
        // A kind that the decoder does not read gives an invalid QVariant, just like null, and
        // does not throw.
        QTest::newRow("map") << R"({"mapValue":{"fields":{}}})" << QVariant();
        // "First" means the decoder's own order of checking, not the order in the text:
        // booleanValue stands first here, yet the string is returned.
        QTest::newRow("string before bool") << R"({"booleanValue":true,"stringValue":"s"})"
                                            << QVariant(QStringLiteral("s"));
    }
    void decodesRestValuesFirstMemberWins()
    {
        QFETCH(QString, value);
        QFETCH(QVariant, expected);
        const QVariant decoded = decodeValue(json::parse(value.toStdString()));
        // The type is compared separately because QVariant equality promotes numbers, so an int or
        // a double could pass for an equal qint64.
        QCOMPARE(decoded.typeId(), expected.typeId());
        QCOMPARE(decoded, expected);
    }

    // Every row is valid JSON, so parsing succeeds and the error has to come from decodeValue. A
    // known member with unusable content throws, whereas an unread kind such as mapValue merely
    // gives an invalid value.
    void refusesMalformedValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("timestamp") << R"({"timestampValue":"yesterday"})";
        // The text has the right shape but names no calendar date, so matching the pattern alone
        // is not enough.
        QTest::newRow("month 13") << R"({"timestampValue":"2024-13-01T00:00:00Z"})";
        QTest::newRow("base64") << R"({"bytesValue":"***"})";
        QTest::newRow("integer") << R"({"integerValue":"12x"})";
        // This is 2^63, one above the largest qint64. The JSON library holds it as unsigned, and
        // an unchecked conversion would wrap it to a negative number.
        QTest::newRow("integer number above int64") << R"({"integerValue":9223372036854775808})";
        // The wrong JSON type has to surface as core::FormatError, not as the JSON library's own
        // exception.
        QTest::newRow("string kind") << R"({"stringValue":5})";
    }
    void refusesMalformedValues()
    {
        QFETCH(QString, value);
        QVERIFY_THROWS_EXCEPTION(core::FormatError, (void)decodeValue(json::parse(value.toStdString())));
    }

    void decodesRestDocumentKeepingValuelessFields()
    {
        const DocumentNames names(kRoot);
        const auto document = decodeDocument(json::parse(R"({
            "name": "projects/demo/databases/(default)/documents/rooms/R1/members/u1",
            "fields": {"userId": {"stringValue": "u1"}, "deletedAt": {"nullValue": null}},
            "createTime": "2024-05-01T10:00:00Z"})"),
                                             names);
        QCOMPARE(document.path, QStringLiteral("rooms/R1/members/u1"));
        QCOMPARE(document.id(), QStringLiteral("u1"));
        QCOMPARE(document.fields.value(QStringLiteral("userId")).toString(), QStringLiteral("u1"));
        // value() returns an invalid QVariant for a missing key too, so only contains() can show
        // that a null field was kept.
        QVERIFY(document.fields.contains(QStringLiteral("deletedAt")));
        QVERIFY(!document.fields.value(QStringLiteral("deletedAt")).isValid());

        // A document without a "fields" member is a valid empty document; a missing "name", tested
        // last, is an error.
        const auto empty = decodeDocument(json::parse(R"({"name": "projects/demo/databases/(default)/documents/a/b"})"), names);
        QVERIFY(empty.fields.isEmpty());

        // A name under another project's root is refused rather than shortened to a path that
        // would look local.
        QVERIFY_THROWS_EXCEPTION(core::FormatError,
                                 (void)decodeDocument(json::parse(R"({"name": "projects/other/databases/(default)/documents/a/b"})"), names));
        QVERIFY_THROWS_EXCEPTION(core::FormatError, (void)decodeDocument(json::parse(R"({"fields": {}})"), names));
    }

    void namesRefuseUnusablePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("leading slash") << QStringLiteral("/rooms/a");
        QTest::newRow("double slash") << QStringLiteral("rooms//a");
        QTest::newRow("dot dot") << QStringLiteral("rooms/../users");
    }
    void namesRefuseUnusablePaths()
    {
        QFETCH(QString, path);
        // Building a name from a bad path throws std::invalid_argument, unlike the decoders, which
        // report bad input as core::FormatError.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)DocumentNames(kRoot).full(path));
    }

    // A document_change message can also say that a document left the target. It counts as gone
    // when kListenTargetId is in the removed list; a removal from some other target, or two empty
    // lists, leaves it an ordinary change.
    void documentChangeLeavingTheTargetIsARemoval_data()
    {
        QTest::addColumn<QList<int>>("targets");
        QTest::addColumn<QList<int>>("removedFrom");
        QTest::addColumn<bool>("gone");
        QTest::newRow("in the target") << QList<int>{kListenTargetId} << QList<int>{} << false;
        QTest::newRow("no lists") << QList<int>{} << QList<int>{} << false;
        QTest::newRow("left the target") << QList<int>{} << QList<int>{kListenTargetId} << true;
        QTest::newRow("left another target") << QList<int>{kListenTargetId} << QList<int>{kListenTargetId + 1} << false;
    }
    void documentChangeLeavingTheTargetIsARemoval()
    {
        QFETCH(QList<int>, targets);
        QFETCH(QList<int>, removedFrom);
        QFETCH(bool, gone);
        google::firestore::v1::ListenResponse response;
        auto* change = response.mutable_document_change();
        change->mutable_document()->set_name((kRoot + QStringLiteral("/rooms/R")).toStdString());
        for (int id : targets)
            change->add_target_ids(id);
        for (int id : removedFrom)
            change->add_removed_target_ids(id);
        const auto event = decodeListenResponse(response, DocumentNames(kRoot));
        QCOMPARE(event.kind, gone ? ListenEvent::Kind::DocumentGone : ListenEvent::Kind::DocumentChanged);
        // The path sits in a different place for each kind: a removal carries only event.path, a
        // change carries it inside event.document.
        QCOMPARE(gone ? event.path : event.document.path, QStringLiteral("rooms/R"));
    }

    // A Listen timestamp out of the protocol's range is clamped to it, never multiplied into overflow.
    void clampsHostileTimestamps_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("nanos");
        QTest::addColumn<QDateTime>("expected");
        // The limits are the years 1 to 9999. Seconds are clamped to this last whole second, and
        // the milliseconds from nanos are then added on top.
        const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
        const QDateTime first(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("largest seconds") << std::numeric_limits<qint64>::max() << 0 << last;
        // The value is 9223372036854776; times 1000 it exceeds the largest qint64 by 193, so the
        // clamp must come before the multiplication. The nanos still count and add 999 ms to the
        // limit.
        QTest::newRow("seconds x 1000 just overflowing")
            << std::numeric_limits<qint64>::max() / 1000 + 1 << 999'999'999 << last.addMSecs(999);
        QTest::newRow("smallest seconds") << std::numeric_limits<qint64>::min() << 0 << first;
        // Negative nanos count as zero and do not pull the time back below the second. The qint64
        // cast matters because the type of a row's value has to match its column.
        QTest::newRow("negative nanos") << qint64(1714557600) << -5 << QDateTime::fromSecsSinceEpoch(1714557600, Qt::UTC);
        // 2147483647 ns would be over two seconds; it is capped at 999999999 ns, so the result
        // stays within the given second at 999 ms.
        QTest::newRow("nanos of several seconds")
            << qint64(1714557600) << std::numeric_limits<int>::max() << QDateTime::fromMSecsSinceEpoch(1714557600999, Qt::UTC);
    }
    void clampsHostileTimestamps()
    {
        QFETCH(qint64, seconds);
        QFETCH(int, nanos);
        QFETCH(QDateTime, expected);
        google::firestore::v1::Value value;
        value.mutable_timestamp_value()->set_seconds(seconds);
        value.mutable_timestamp_value()->set_nanos(nanos);
        QCOMPARE(decodeProtoValue(value).toDateTime(), expected);
    }

    void decodesListenResponses()
    {
        namespace v1 = google::firestore::v1;
        const DocumentNames names(kRoot);

        v1::ListenResponse change;
        auto* document = change.mutable_document_change()->mutable_document();
        document->set_name((kRoot + QStringLiteral("/profiles/u1")).toStdString());
        (*document->mutable_fields())["name"].set_string_value("Ann");
        (*document->mutable_fields())["photo"].set_null_value({});
        auto& updated = (*document->mutable_fields())["updatedAt"];
        updated.mutable_timestamp_value()->set_seconds(1714557600);
        // 250000000 ns are the 250 ms at the end of the expected 1714557600250.
        updated.mutable_timestamp_value()->set_nanos(250'000'000);
        auto event = decodeListenResponse(change, names);
        QCOMPARE(event.kind, ListenEvent::Kind::DocumentChanged);
        QCOMPARE(event.document.path, QStringLiteral("profiles/u1"));
        QCOMPARE(event.document.fields.value(QStringLiteral("name")).toString(), QStringLiteral("Ann"));
        // As in the REST decoder, a null field stays in the map under its key.
        QVERIFY(event.document.fields.contains(QStringLiteral("photo")));
        QCOMPARE(event.document.fields.value(QStringLiteral("updatedAt")).toDateTime(),
                 QDateTime::fromMSecsSinceEpoch(1714557600250, Qt::UTC));

        v1::ListenResponse removed;
        removed.mutable_document_remove()->set_document((kRoot + QStringLiteral("/rooms/R")).toStdString());
        event = decodeListenResponse(removed, names);
        QCOMPARE(event.kind, ListenEvent::Kind::DocumentGone);
        QCOMPARE(event.path, QStringLiteral("rooms/R"));

        v1::ListenResponse target;
        // A target change hands on its type, the code of its cause and the resume token, the last
        // as raw bytes.
        target.mutable_target_change()->set_target_change_type(v1::TargetChange::REMOVE);
        target.mutable_target_change()->mutable_cause()->set_code(7);
        target.mutable_target_change()->set_resume_token("tok");
        event = decodeListenResponse(target, names);
        QCOMPARE(event.kind, ListenEvent::Kind::TargetChanged);
        QCOMPARE(event.changeType, int(ListenEvent::Remove));
        QCOMPARE(event.causeCode, 7);
        QCOMPARE(event.resumeToken, QByteArray("tok"));

        // A foreign name in a stream message gives an event of kind Malformed, whereas
        // decodeDocument throws for the same mistake.
        v1::ListenResponse foreign;
        foreign.mutable_document_delete()->set_document("projects/x/databases/(default)/documents/a/b");
        QCOMPARE(decodeListenResponse(foreign, names).kind, ListenEvent::Kind::Malformed);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include must follow
// the class, since Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(DesktopFirestoreValuesTest)
#include "test_desktop_firestore_values.moc"
