#include "domain/domain_failure.h"
#include "domain/domain_validation.h"

#include "core/core_errors.h"

#include <QtTest>

using namespace tolvane::domain;

namespace {
const QString kBadEmail = QStringLiteral("Enter a valid email address.");
const QString kFullCode = QStringLiteral("Enter the full 16-character invite code.");

QString repeat(const QString& piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}
}  // namespace

class DomainTest : public QObject {
    Q_OBJECT

private slots:
    void email_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");  // empty = valid
        QTest::newRow("plain") << "a@b.co" << "";
        QTest::newRow("surrounding space trimmed") << "  ana@example.org \n" << "";
        QTest::newRow("sub-domains") << "x@mail.example.org" << "";
        QTest::newRow("leading dot in domain, later dot ok") << "x@.a.b" << "";
        QTest::newRow("no dot after at") << "ana@example" << kBadEmail;
        QTest::newRow("dot last") << "ana@example." << kBadEmail;
        QTest::newRow("dot first only") << "ana@.example" << kBadEmail;
        QTest::newRow("space inside") << "an a@example.org" << kBadEmail;
        QTest::newRow("no-break space inside") << QStringLiteral("ana@exa\u00A0mple.org") << kBadEmail;
        QTest::newRow("nothing before at") << "@example.org" << kBadEmail;
        QTest::newRow("second at") << "a@b@example.org" << kBadEmail;
        QTest::newRow("empty") << "" << kBadEmail;
    }
    void email()
    {
        QFETCH(QString, input);
        QFETCH(QString, message);
        QCOMPARE(validateEmail(input).value_or(QString()), message);
    }

    void names_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        const QString emoji = QStringLiteral("\U0001F3AE");
        QTest::newRow("room blank") << "room" << "   " << "Give your room a name.";
        QTest::newRow("room tabs and ideographic space") << "room" << QStringLiteral("\t\u3000\n") << "Give your room a name.";
        QTest::newRow("room 60 emoji") << "room" << repeat(emoji, 60) << "";
        QTest::newRow("room 61 emoji") << "room" << repeat(emoji, 61) << "Use 60 characters or fewer.";
        QTest::newRow("room 60 letters padded") << "room" << "  " + repeat("a", 60) + "  " << "";
        QTest::newRow("room combining marks count") << "room" << repeat(QStringLiteral("e\u0301"), 31) << "Use 60 characters or fewer.";
        QTest::newRow("name empty") << "name" << "" << "Enter your name.";
        QTest::newRow("name 50 astral") << "name" << repeat(QStringLiteral("\U0001D49C"), 50) << "";
        QTest::newRow("name 51") << "name" << repeat("x", 51) << "Use 50 characters or fewer.";
    }
    void names()
    {
        QFETCH(QString, kind);
        QFETCH(QString, input);
        QFETCH(QString, message);
        const auto result = kind == "room" ? validateRoomName(input) : validateDisplayName(input);
        QCOMPARE(result.value_or(QString()), message);
    }

    void inviteCodes_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("message");
        QTest::newRow("lower case with hyphens") << "abcd-efgh-jkmn-pqrs" << "ABCDEFGHJKMNPQRS" << "";
        QTest::newRow("groups with spaces") << "2345 6789 abcd efgh" << "23456789ABCDEFGH" << "";
        QTest::newRow("tabs, newline, no-break space")
            << QStringLiteral("\t2345\u00A06789-ABCD efgh\n") << "23456789ABCDEFGH" << "";
        QTest::newRow("empty") << "" << "" << "Enter a room invite code.";
        QTest::newRow("only separators") << " - - " << "" << "Enter a room invite code.";
        QTest::newRow("contains 0") << "0BCDEFGHJKMNPQRS" << "0BCDEFGHJKMNPQRS" << kFullCode;
        QTest::newRow("contains 1") << "1BCDEFGHJKMNPQRS" << "1BCDEFGHJKMNPQRS" << kFullCode;
        QTest::newRow("contains I") << "IBCDEFGHJKMNPQRS" << "IBCDEFGHJKMNPQRS" << kFullCode;
        QTest::newRow("contains o") << "oBCDEFGHJKMNPQRS" << "OBCDEFGHJKMNPQRS" << kFullCode;
        QTest::newRow("15 characters") << "ABCDEFGHJKMNPQR" << "ABCDEFGHJKMNPQR" << kFullCode;
        QTest::newRow("17 characters") << "ABCDEFGHJKMNPQRST" << "ABCDEFGHJKMNPQRST" << kFullCode;
        QTest::newRow("sharp s expands") << QStringLiteral("ABCDEFGHJKMNPQ\u00DF") << "ABCDEFGHJKMNPQSS" << "";
        QTest::newRow("underscore kept") << "ABCD_EFGHJKMNPQR" << "ABCD_EFGHJKMNPQR" << kFullCode;
    }
    void inviteCodes()
    {
        QFETCH(QString, input);
        QFETCH(QString, normalized);
        QFETCH(QString, message);
        QCOMPARE(normalizeInviteCode(input), normalized);
        QCOMPARE(validateInviteCode(input).value_or(QString()), message);
    }

    void userMessageUsesOnlyAppFailureText()
    {
        const auto failure = std::make_exception_ptr(AppFailure(QStringLiteral("That invite was not found.")));
        QCOMPARE(userMessage(failure), QStringLiteral("That invite was not found."));
        const auto timeout = std::make_exception_ptr(tolvane::core::TimeoutError(QStringLiteral("slow")));
        QCOMPARE(userMessage(timeout), QStringLiteral("Something went wrong. Please try again."));
        QCOMPARE(userMessage(timeout, QStringLiteral("Could not save.")), QStringLiteral("Could not save."));
    }
};

QTEST_GUILESS_MAIN(DomainTest)
#include "test_domain.moc"
