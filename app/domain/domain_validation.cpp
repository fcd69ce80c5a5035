/*
 * Checks and cleans text typed by the user. The email and name validators trim a copy and the
 * invite validator normalizes one before testing it, so a caller that wants the cleaned form has
 * to produce it itself. All of them rest on the same white-space test, and the functions share no
 * mutable state.
 */
#include "domain/domain_validation.h"

#include <QStringView>

namespace tolvane::domain {

bool isUnicodeWhiteSpace(char32_t c)
{
    switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
    case 0xFEFF:
        return true;
    default:
        // The range ends at U+200A, so the zero-width space U+200B is not matched.
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString trimUnicode(const QString& text)
{
    // Every white-space code point is in the BMP, so checking UTF-16 units is exact.
    qsizetype begin = 0;
    qsizetype end = text.size();
    // For all-blank text this loop runs to the end; the second then has nothing to do and the
    // result is empty.
    while (begin < end && isUnicodeWhiteSpace(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isUnicodeWhiteSpace(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

int codePointCount(const QString& text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the low half of a pair so it counts once; a lone surrogate also counts as one. "a"
        // plus one emoji outside the BMP is three units but gives 2.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

namespace {

bool isEmailAtom(QChar c)
{
    return c != u'@' && !isUnicodeWhiteSpace(c.unicode());
}

// ^[^\s@]+@[^\s@]+\.[^\s@]+$
bool matchesEmailShape(const QString& text)
{
    const qsizetype at = text.indexOf(u'@');
    // Covers both a missing "@" (-1) and one with nothing before it (0).
    if (at <= 0)
        return false;
    // Only the first "@" is exempt, so a second one fails as a non-atom.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (i != at && !isEmailAtom(text.at(i)))
            return false;
    // The part after "@" needs a dot with at least one character on each side of it.
    const QStringView domain = QStringView(text).mid(at + 1);
    // The bounds leave out the first and last characters: "b.c" matches at k = 1, while ".c" and
    // "b." have no dot in range.
    for (qsizetype k = 1; k + 1 < domain.size(); ++k)
        if (domain.at(k) == u'.')
            return true;
    return false;
}

}  // namespace

ValidationMessage validateEmail(const QString& input)
{
    if (!matchesEmailShape(trimUnicode(input)))
        return QStringLiteral("Enter a valid email address.");
    return std::nullopt;
}

ValidationMessage validateDisplayName(const QString& input)
{
    const QString name = trimUnicode(input);
    if (name.isEmpty())
        return QStringLiteral("Enter your name.");
    if (codePointCount(name) > kDisplayNameMaxCodePoints)
        return QStringLiteral("Use 50 characters or fewer.");
    return std::nullopt;
}

ValidationMessage validateRoomName(const QString& input)
{
    const QString name = trimUnicode(input);
    if (name.isEmpty())
        return QStringLiteral("Give your room a name.");
    if (codePointCount(name) > kRoomNameMaxCodePoints)
        return QStringLiteral("Use 60 characters or fewer.");
    return std::nullopt;
}

QString normalizeInviteCode(const QString& text)
{
    const QString upper = text.toUpper();
    QString out;
    // Upper-casing can lengthen text ("ß" becomes "SS"), so the converted size is the one
    // reserved.
    out.reserve(upper.size());
    for (const QChar c : upper)
        if (c != u'-' && !isUnicodeWhiteSpace(c.unicode()))
            out.append(c);
    return out;
}

ValidationMessage validateInviteCode(const QString& input)
{
    const QString code = normalizeInviteCode(input);
    if (code.isEmpty())
        return QStringLiteral("Enter a room invite code.");
    if (code.size() != kInviteCodeLength)
        return QStringLiteral("Enter the full 16-character invite code.");
    for (const QChar c : code)
        if (!kInviteAlphabet.contains(c))
            return QStringLiteral("Enter the full 16-character invite code.");
    return std::nullopt;
}

}  // namespace tolvane::domain
