/*
 * Pins down how a room's name becomes its initials and how its key becomes a palette colour. Data
 * tables feed the initials and colour index checks row by row, while a last test fixes exact
 * colours and tries a very long key and a view into a longer string. The index is the sum of the
 * key's code points modulo 4.
 */
#include "ui/room_style.h"
#include "ui/theme.h"

#include <QTest>

using namespace tolvane::ui;

class RoomStyleTest : public QObject {
    Q_OBJECT
private slots:
    void initials_data();
    void initials();
    void colorIndex_data();
    void colorIndex();
    void colorIsAPaletteEntryAndStable();
};

// Each initial is the first user-perceived character of a word, upper-cased, so an expected value
// can be much longer than two UTF-16 units.
void RoomStyleTest::initials_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Four emoji held together by three joiners: 11 UTF-16 units that must come through as one
    // character.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    // Two regional indicators that form one flag; taking only the first would break it.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");

    QTest::newRow("two words") << QStringLiteral("The usual crew") << QStringLiteral("TU");
    QTest::newRow("one word") << QStringLiteral("lounge") << QStringLiteral("L");
    QTest::newRow("only the first two words") << QStringLiteral("a b c") << QStringLiteral("AB");
    // A name without a visible character falls back to "#", here and in the three blank rows
    // below.
    QTest::newRow("empty") << QString() << QStringLiteral("#");
    QTest::newRow("spaces") << QStringLiteral("     ") << QStringLiteral("#");
    QTest::newRow("tabs and line breaks") << QStringLiteral("\t\n \r\n\t") << QStringLiteral("#");
    // U+FEFF is not a Unicode space, so a plain whitespace test would let it through as an
    // initial.
    QTest::newRow("unicode blanks") << QStringLiteral("\u00A0\u2003\u3000\u2029\uFEFF") << QStringLiteral("#");
    QTest::newRow("padding and runs of blanks") << QStringLiteral("  late \t\n  night  ") << QStringLiteral("LN");
    QTest::newRow("ideographic space separates") << QStringLiteral("a\u3000b") << QStringLiteral("AB");
    QTest::newRow("precomposed accent") << QStringLiteral("élan vital") << QStringLiteral("ÉV");
    // Unlike the row above, the accent is a code point of its own and must stay with its letter,
    // still uncomposed.
    QTest::newRow("combining accent stays whole") << QStringLiteral("e\u0301lan vital") << QStringLiteral("E\u0301V");
    QTest::newRow("stacked combining marks") << QStringLiteral("a\u0308\u0301x yo") << QStringLiteral("A\u0308\u0301Y");
    QTest::newRow("emoji first") << QStringLiteral("\U0001F44D party") << QStringLiteral("\U0001F44DP");
    QTest::newRow("emoji with skin tone") << QStringLiteral("\U0001F44D\U0001F3FD ok") << QStringLiteral("\U0001F44D\U0001F3FDO");
    QTest::newRow("zwj family") << family + QStringLiteral(" night") << family + QStringLiteral("N");
    QTest::newRow("flag") << flag + QStringLiteral(" berlin") << flag + QStringLiteral("B");
    QTest::newRow("astral letter without case") << QStringLiteral("\U0001D49C lpha") << QStringLiteral("\U0001D49CL");
    // The upper-case form lies outside the 16-bit range too, so case mapping has to work on the
    // surrogate pair as a whole.
    QTest::newRow("astral letter with case") << QStringLiteral("\U00010428 x") << QStringLiteral("\U00010400X");
    // Full case mapping: sharp s becomes two letters, so the monogram can be three characters.
    QTest::newRow("sharp s full mapping") << QStringLiteral("ßpiel straße") << QStringLiteral("SSS");
    // One word and one code point, yet two letters once upper-cased.
    QTest::newRow("ligature full mapping") << QStringLiteral("ﬁsh") << QStringLiteral("FI");
    // Upper-casing this single code point gives three: the capital letter and two combining marks.
    QTest::newRow("greek with tonos") << QStringLiteral("ΐ x") << QStringLiteral("\u0399\u0308\u0301X");
    QTest::newRow("digits") << QStringLiteral("42 crew") << QStringLiteral("4C");
    QTest::newRow("already upper") << QStringLiteral("ABC DEF") << QStringLiteral("AD");
}

void RoomStyleTest::initials()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // QString compares code units without normalising, so a composed and a decomposed accent count
    // as different.
    QCOMPARE(roomInitials(name), expected);
}

void RoomStyleTest::colorIndex_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("index");
    // 97 + 98 + 99 = 294, and 294 mod 4 = 2. With the next three rows every index from 0 to 3
    // occurs.
    QTest::newRow("abc sums to 294: sky") << QStringLiteral("abc") << 2;
    QTest::newRow("empty: mint") << QString() << 0;
    QTest::newRow("abd: peach") << QStringLiteral("abd") << 3;
    QTest::newRow("single a (97): lavender") << QStringLiteral("a") << 1;
    // Code points, not UTF-16 units: U+1D49C = 119964 (mod 4 = 0); its units sum to 111825 (mod 4 = 1).
    QTest::newRow("astral letter counts its code point") << QStringLiteral("\U0001D49C") << 0;
    // U+1F600 = 128512 (mod 4 = 0) plus 'b' 98: 128610 mod 4 = 2.
    QTest::newRow("emoji plus letter") << QStringLiteral("\U0001F600b") << 2;
    // Built from a QChar because half a surrogate pair is not valid text for a literal. 0xD801 is
    // 55297, which gives index 1.
    QTest::newRow("lone high surrogate counts as itself") << QString(QChar(0xD801)) << 0xD801 % 4;
    // Adds up the key separately from the code under test; bytes are enough because the key is
    // plain ASCII.
    QTest::newRow("room id") << QStringLiteral("Xy7Qm2Lk9Pz4Rt6Vb1Nc") << [] {
        std::uint64_t sum = 0;
        for (char c : std::string("Xy7Qm2Lk9Pz4Rt6Vb1Nc"))
            sum += std::uint8_t(c);
        return int(sum % 4);
    }();
}

void RoomStyleTest::colorIndex()
{
    QFETCH(QString, key);
    QFETCH(int, index);
    QCOMPARE(roomColorIndex(key), index);
    // Ties the colour to the palette entry at the same index, whatever that entry holds.
    QCOMPARE(roomColor(key).rgba(), tolvane::ui::theme::kRoomPalette[std::size_t(index)]);
}

void RoomStyleTest::colorIsAPaletteEntryAndStable()
{
    // Literal colours, so reordering or changing these palette entries fails here, though
    // colorIndex() would still pass.
    QCOMPARE(roomColor(QStringLiteral("abc")).rgba(), QRgb(0xFFA7D7FF));
    QCOMPARE(roomColor(QString()).rgba(), QRgb(0xFF91F3CB));
    // A long key cannot overflow into a negative index.
    const QString longKey(200000, QChar(0xFFFF));
    // The sum is 13,107,000,000, beyond a 32-bit integer, so the expected value is worked out in
    // 64 bits; it comes to 0.
    QCOMPARE(roomColorIndex(longKey), int((std::uint64_t(0xFFFF) * 200000) % 4));
    // The index depends on the characters only, not on the string's storage: the same key read
    // from inside a longer string gives the same colour (r+o+o+m+-+o+n+e = 812, mod 4 = 0).
    const QString longer = QStringLiteral("xroom-onex");
    // The view is followed by another "x" and no terminator, so reading past its length would
    // change the sum.
    QCOMPARE(roomColorIndex(QStringView(longer).mid(1, 8)), 0);
    QCOMPARE(roomColorIndex(QStringLiteral("room-one")), 0);
}

// Runs without an application object, so the functions tested must not need one.
QTEST_APPLESS_MAIN(RoomStyleTest)
#include "tst_room_style.moc"
