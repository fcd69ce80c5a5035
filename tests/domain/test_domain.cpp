/*
 * Checks the text validators and the error-to-message conversion that users see. Each function
 * ending in _data fills a table, and Qt Test calls the slot of the same name once per row, which
 * fetches the columns by name and compares. Validators return an optional message, and the checks
 * turn "no message" into an empty string, so an empty expected message means the input is
 * accepted. Message texts are compared literally, so new wording has to be changed here too.
 */
#include "domain/domain_failure.h"
#include "domain/domain_validation.h"

#include "core/core_errors.h"

#include <QtTest>

using namespace tolvane::domain;

namespace {
// Shared by the email table and the white-space sweep, so both expect the same wording.
const QString kBadEmail = QStringLiteral("Enter a valid email address.");
const QString kFullCode = QStringLiteral("Enter the full 16-character invite code.");

// Counts pieces, not characters: 60 copies of a two-unit emoji give a QString of size 120. Zero or
// fewer copies give an empty string.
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
        // The domain is ".a.b": its first dot has nothing before it, but the second stands between
        // two characters, and one such dot is enough. The three rows below lack one.
        QTest::newRow("leading dot in domain, later dot ok") << "x@.a.b" << "";
        QTest::newRow("no dot after at") << "ana@example" << kBadEmail;
        QTest::newRow("dot last") << "ana@example." << kBadEmail;
        QTest::newRow("dot first only") << "ana@.example" << kBadEmail;
        QTest::newRow("space inside") << "an a@example.org" << kBadEmail;
        // The space sits inside the address, where trimming cannot reach it, so the inner check
        // has to know more than ASCII white space.
        QTest::newRow("no-break space inside") << QStringLiteral("ana@exa\u00A0mple.org") << kBadEmail;
        QTest::newRow("nothing before at") << "@example.org" << kBadEmail;
        QTest::newRow("second at") << "a@b@example.org" << kBadEmail;
        QTest::newRow("empty") << "" << kBadEmail;
    }
    void email()
    {
        QFETCH(QString, input);
        QFETCH(QString, message);
        // QString compares null and empty as equal, so the null fallback matches a "" in the
        // table.
        QCOMPARE(validateEmail(input).value_or(QString()), message);
    }

    void names_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        // Lies outside the basic plane and takes two UTF-16 units. Sixty of them have size() 120,
        // so a limit based on size() would fail the 60-emoji row.
        const QString emoji = QStringLiteral("\U0001F3AE");
        QTest::newRow("room blank") << "room" << "   " << "Give your room a name.";
        QTest::newRow("room tabs and ideographic space") << "room" << QStringLiteral("\t\u3000\n") << "Give your room a name.";
        QTest::newRow("room 60 emoji") << "room" << repeat(emoji, 60) << "";
        QTest::newRow("room 61 emoji") << "room" << repeat(emoji, 61) << "Use 60 characters or fewer.";
        // 64 characters as typed but 60 once trimmed, so the limit has to be applied after
        // trimming.
        QTest::newRow("room 60 letters padded") << "room" << "  " + repeat("a", 60) + "  " << "";
        // Each piece is a letter plus a combining accent, two code points. 31 pieces make 62, over
        // the limit of 60, although a reader sees only 31 letters.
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
        // Only the exact word "room" selects the room validator; other kinds go to the
        // display-name one.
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
        // Emptiness is judged after separators are removed, so this gets the "enter a code"
        // message and not the one for incomplete codes.
        QTest::newRow("only separators") << " - - " << "" << "Enter a room invite code.";
        // These four inputs all have 16 characters, so only the alphabet can refuse them.
        // Normalizing keeps the character as it is and does not swap 0 for O or 1 for I.
        QTest::newRow("contains 0") << "0BCDEFGHJKMNPQRS" << "0BCDEFGHJKMNPQRS" << kFullCode;
        QTest::newRow("contains 1") << "1BCDEFGHJKMNPQRS" << "1BCDEFGHJKMNPQRS" << kFullCode;
        QTest::newRow("contains I") << "IBCDEFGHJKMNPQRS" << "IBCDEFGHJKMNPQRS" << kFullCode;
        QTest::newRow("contains o") << "oBCDEFGHJKMNPQRS" << "OBCDEFGHJKMNPQRS" << kFullCode;
        QTest::newRow("15 characters") << "ABCDEFGHJKMNPQR" << "ABCDEFGHJKMNPQR" << kFullCode;
        QTest::newRow("17 characters") << "ABCDEFGHJKMNPQRST" << "ABCDEFGHJKMNPQRST" << kFullCode;
        // Upper-casing turns the sharp s into SS, so 15 typed characters become 16. Length has to
        // be checked on the normalized code.
        QTest::newRow("sharp s expands") << QStringLiteral("ABCDEFGHJKMNPQ\u00DF") << "ABCDEFGHJKMNPQSS" << "";
        // The underscore is not a separator. It stays and brings the length to 16, so the alphabet
        // check has to refuse it.
        QTest::newRow("underscore kept") << "ABCD_EFGHJKMNPQR" << "ABCD_EFGHJKMNPQR" << kFullCode;
    }
    void inviteCodes()
    {
        QFETCH(QString, input);
        QFETCH(QString, normalized);
        QFETCH(QString, message);
        // Both functions get the raw input, which shows that the validator normalizes for itself.
        QCOMPARE(normalizeInviteCode(input), normalized);
        QCOMPARE(validateInviteCode(input).value_or(QString()), message);
    }

    // Every Unicode white-space character, each end of the range 2000..200A included, is trimmed
    // and removed from typed codes; look-alikes that are not white space stay.
    void whiteSpaceCharacters_data()
    {
        QTest::addColumn<uint>("codePoint");
        QTest::addColumn<bool>("white");
        // U+FEFF does not have the Unicode White_Space property but is expected to count here, so
        // a plain property lookup would fail its row.
        const uint spaces[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
                               0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                               0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
        // Many are direct neighbours of the list above: 0008 and 000E enclose 0009..000D, 1FFF and
        // 200B enclose 2000..200A. A range that is off by one fails here.
        const uint others[] = {0x0008, 0x000E, 0x001C, 0x001F, 0x0021, 0x00AD, 0x180E, 0x1FFF,
                               0x200B, 0x200C, 0x2027, 0x202A, 0x2060, 0x3001, 0xFEFE};
        for (const uint c : spaces)
            QTest::addRow("U+%04X", c) << c << true;
        for (const uint c : others)
            QTest::addRow("U+%04X", c) << c << false;
    }
    void whiteSpaceCharacters()
    {
        QFETCH(uint, codePoint);
        QFETCH(bool, white);
        // One QChar holds 16 bits, which is enough for both lists. A code point above FFFF would
        // be cut short by this cast.
        const QString c = QString(QChar(char16_t(codePoint)));
        QCOMPARE(isUnicodeWhiteSpace(codePoint), white);
        // One character in front and two behind: trimming has to work on both ends and go on past
        // the first match.
        QCOMPARE(trimUnicode(c + "Friday" + c + c), white ? QStringLiteral("Friday") : c + "Friday" + c + c);
        // A lone character that is not white space is a valid one-character name, even a control
        // character such as U+0008.
        QCOMPARE(validateRoomName(c).value_or(QString()), white ? QStringLiteral("Give your room a name.") : QString());
        QCOMPARE(validateDisplayName(c + c).value_or(QString()), white ? QStringLiteral("Enter your name.") : QString());
        QCOMPARE(validateEmail(c + "ana@example.org" + c).value_or(QString()), QString());
        QCOMPARE(validateEmail("ana@exa" + c + "mple.org").value_or(QString()),
                 white ? kBadEmail : QString());
        // Four groups of four letters give 16 once the separators are gone. A character that is
        // not white space stays in place, upper-cased like the rest.
        QCOMPARE(normalizeInviteCode("abcd" + c + "efgh-jkmn" + c + "pqrs"),
                 white ? QStringLiteral("ABCDEFGHJKMNPQRS") : "ABCD" + c.toUpper() + "EFGHJKMN" + c.toUpper() + "PQRS");
    }

    // An AppFailure carries text meant for the user and is passed through. For a TimeoutError the
    // general sentence, or the caller's own fallback, replaces the internal text "slow".
    void userMessageUsesOnlyAppFailureText()
    {
        const auto failure = std::make_exception_ptr(AppFailure(QStringLiteral("That invite was not found.")));
        QCOMPARE(userMessage(failure), QStringLiteral("That invite was not found."));
        const auto timeout = std::make_exception_ptr(tolvane::core::TimeoutError(QStringLiteral("slow")));
        QCOMPARE(userMessage(timeout), QStringLiteral("Something went wrong. Please try again."));
        QCOMPARE(userMessage(timeout, QStringLiteral("Could not save.")), QStringLiteral("Could not save."));
    }
};

// Creates only a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(DomainTest)
#include "test_domain.moc"
