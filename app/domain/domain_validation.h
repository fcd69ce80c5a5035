#pragma once

// Input rules shared by screens and services. Each validator returns no message when the input is
// valid, else the sentence to show under the field (services throw it as an AppFailure).

#include <QString>

#include <optional>

namespace tolvane::domain {

using ValidationMessage = std::optional<QString>;

inline constexpr int kDisplayNameMaxCodePoints = 50;
inline constexpr int kRoomNameMaxCodePoints = 60;
inline constexpr int kInviteCodeLength = 16;
inline const QString kInviteAlphabet = QStringLiteral("23456789ABCDEFGHJKLMNPQRSTUVWXYZ");

[[nodiscard]] ValidationMessage validateEmail(const QString& input);
[[nodiscard]] ValidationMessage validateDisplayName(const QString& input);
[[nodiscard]] ValidationMessage validateRoomName(const QString& input);
[[nodiscard]] ValidationMessage validateInviteCode(const QString& input);

// Upper-cases, then removes every white-space character and every "-". Checks nothing.
[[nodiscard]] QString normalizeInviteCode(const QString& text);

// Unicode white space (the White_Space property, plus U+FEFF as the common trim functions do).
[[nodiscard]] bool isUnicodeWhiteSpace(char32_t codePoint);
// Removes leading and trailing Unicode white space only.
[[nodiscard]] QString trimUnicode(const QString& text);
// Length in Unicode code points (an astral character counts once).
[[nodiscard]] int codePointCount(const QString& text);

}  // namespace tolvane::domain
