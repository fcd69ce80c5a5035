/*
 * Derives a monogram and a colour from strings alone, storing nothing, so equal input gives an
 * equal look. roomInitials() cuts a name into words and keeps the first grapheme of up to two.
 * roomColor() maps a key through roomColorIndex() to a palette entry.
 */
#include "ui/room_style.h"

#include "ui/theme.h"

#include <QTextBoundaryFinder>

#include <cstdint>

namespace tolvane::ui {

namespace {

// Whitespace as a regular expression's \s sees it: Unicode white space plus the byte-order mark.
bool isBlank(QChar c)
{
    return c.isSpace() || c.unicode() == 0xFEFF;
}

QString firstGrapheme(QStringView word)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word.data(), int(word.size()));
    const qsizetype end = finder.toNextBoundary();
    // Falls back to the whole word if the finder reports no boundary, which it does with -1.
    return (end > 0 ? word.left(end) : word).toString();
}

} // namespace

QString roomInitials(QStringView name)
{
    QString initials;
    int words = 0;
    qsizetype i = 0;
    const qsizetype n = name.size();
    while (i < n && words < 2) {
        while (i < n && isBlank(name[i]))
            ++i;
        const qsizetype start = i;
        while (i < n && !isBlank(name[i]))
            ++i;
        // Trailing blanks leave an empty range, which must not count as a word; " movie night
        // club" gives "MN".
        if (i > start) {
            initials += firstGrapheme(name.mid(start, i - start));
            ++words;
        }
    }
    if (initials.isEmpty())
        return QStringLiteral("#");
    return initials.toUpper();
}

int roomColorIndex(QStringView key)
{
    // "ab" sums to 97 + 98 = 195, and 195 % 4 = 3. Order does not matter, so "ba" gets the same
    // colour.
    std::uint64_t sum = 0;
    const qsizetype n = key.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = key[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(key[i + 1].unicode())) {
            sum += QChar::surrogateToUcs4(unit, key[i + 1].unicode());
            ++i;
        } else {
            sum += unit;
        }
    }
    return int(sum % theme::kRoomPalette.size());
}

QColor roomColor(QStringView key)
{
    return QColor::fromRgba(theme::kRoomPalette[std::size_t(roomColorIndex(key))]);
}

} // namespace tolvane::ui
