#pragma once

// The one place for the application's colours, sizes and fonts. Widgets read from here; no colour or
// size literal belongs in a widget file.

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <array>

class QApplication;
class QLabel;
class QPushButton;

namespace tolvane::ui::theme {

// Colour roles (ARGB).
inline constexpr QRgb kBackground = 0xFF0E1219;
inline constexpr QRgb kSurface = 0xFF191F29;
inline constexpr QRgb kRaised = 0xFF222B37;
inline constexpr QRgb kOutline = 0xFF2B3543;
inline constexpr QRgb kText = 0xFFE8EDF4;
inline constexpr QRgb kMutedText = 0xFFA7B3C5;
inline constexpr QRgb kAccent = 0xFF91F3CB;
inline constexpr QRgb kHighlightFill = 0xFF1C342F;
inline constexpr QRgb kHighlightBorder = 0xFF35594C;
// Error roles of the dark scheme seeded from the accent.
inline constexpr QRgb kError = 0xFFFFB4AB;
inline constexpr QRgb kOnError = 0xFF690005;
inline constexpr QRgb kErrorContainer = 0xFF93000A;
inline constexpr QRgb kOnErrorContainer = 0xFFFFDAD6;
// Scrim behind sheets and dialogs.
inline constexpr QRgb kScrim = 0x99000000;
// Snack message fill (inverse surface) and its text.
inline constexpr QRgb kSnackFill = 0xFFDDE4EE;
inline constexpr QRgb kSnackText = 0xFF1B222C;
inline constexpr QRgb kSnackAction = 0xFF006C4F;

// Room palette: the order fixes which colour each identifier gets, on every machine.
inline constexpr QRgb kMint = 0xFF91F3CB;
inline constexpr QRgb kLavender = 0xFFCBB9FF;
inline constexpr QRgb kSky = 0xFFA7D7FF;
inline constexpr QRgb kPeach = 0xFFFFC9AA;
inline constexpr std::array<QRgb, 4> kRoomPalette{kMint, kLavender, kSky, kPeach};

// Shapes and sizes (logical pixels).
inline constexpr int kPageMaxWidth = 520;
inline constexpr int kPageHorizontalPadding = 24;
inline constexpr int kPageTopPadding = 28;
inline constexpr int kPageBottomPadding = 32;
inline constexpr int kColumnSpacing = 16;
inline constexpr qreal kEmblemRadiusFactor = 0.32;
inline constexpr qreal kEmblemTextFactor = 0.30;
inline constexpr qreal kEmblemListSide = 58;
inline constexpr qreal kEmblemPageSide = 66;
inline constexpr qreal kActionCardRadius = 22;
inline constexpr qreal kListTileRadius = 24;
inline constexpr int kListTileGap = 12;
inline constexpr qreal kSettingTileRadius = 16;
inline constexpr qreal kNoticeRadius = 16;
inline constexpr qreal kSheetRadius = 28;
inline constexpr int kSheetMaxWidth = 640;
inline constexpr qreal kDialogRadius = 28;
inline constexpr int kDialogWidth = 420;
inline constexpr qreal kSnackRadius = 12;
inline constexpr int kSnackMaxWidth = 560;
inline constexpr int kSnackMargin = 16;
inline constexpr int kSnackDurationMs = 4000;
inline constexpr int kBusySide = 20;
inline constexpr int kIconSize = 24;
inline constexpr int kFieldRadius = 14;
inline constexpr int kButtonRadius = 20;
inline constexpr int kAnimationMs = 220;

// Text styles: pixel size before text scaling and weight (100..900, QFont::Weight values).
struct TextStyle {
    qreal pixelSize;
    int weight;
    qreal letterSpacing = 0;
    bool upperCase = false;
};
inline constexpr TextStyle kHeadingTitle{32, 800};
inline constexpr TextStyle kHeadingSubtitle{15, 400};
inline constexpr TextStyle kCardTitle{16, 700};
inline constexpr TextStyle kBody{14, 400};
inline constexpr TextStyle kBodyStrong{14, 600};
inline constexpr TextStyle kSubtitle{13, 400};
inline constexpr TextStyle kCaption{11, 700, 1.4, true};
inline constexpr TextStyle kDialogTitle{22, 700};
inline constexpr TextStyle kButton{14, 600};

// The base size the user's text-size setting is measured against.
inline constexpr qreal kBaseTextPixelSize = 14;

[[nodiscard]] inline QColor color(QRgb argb) { return QColor::fromRgba(argb); }
// `argb` with its alpha replaced by `opacity` (0..1).
[[nodiscard]] QColor withOpacity(QRgb argb, qreal opacity);

// The user's text-size factor (1 = normal). Fonts from font() are scaled by it; fixedFont() never is.
// Widgets read it when they are built; the shell rebuilds pages when it changes.
[[nodiscard]] qreal textScale();
void setTextScale(qreal factor);

// UI font family: the platform's UI font (Segoe UI on Windows, the fontconfig default on Linux).
[[nodiscard]] QString uiFontFamily();
// A font for chess glyphs, present on Debian and Windows.
[[nodiscard]] QString chessFontFamily();

// A fixed-pitch face (safety codes, licence texts), sized in pixels and scaled by textScale(). The
// family is chosen from known monospace faces (DejaVu Sans Mono, which the set-up installs, then
// the Windows and other common ones), else the system's fixed font; never a face that merely
// claims the "monospace" alias.
[[nodiscard]] QFont monospaceFont(qreal pixelSize, int weight = 400);
[[nodiscard]] QStringList monospaceFamilies();

// Font in the UI family, sized in pixels and scaled by textScale().
[[nodiscard]] QFont font(const TextStyle &style);
// Font in the UI family sized in pixels, never scaled by the text-size setting.
[[nodiscard]] QFont fixedFont(qreal pixelSize, int weight);

// Gives a label a text style and colour without touching the application style sheet.
void styleLabel(QLabel *label, const TextStyle &style, QRgb color);
// A new word-wrapped label in `style` and `color`, found by tests under `id`.
[[nodiscard]] QLabel *styledLabel(const QString &text, const QString &id, const TextStyle &style, QRgb color);

// Button looks, selected through the style sheet of applyTheme().
enum class ButtonKind { Filled, Outlined, Text, Destructive };
void setButtonKind(QPushButton *button, ButtonKind kind);

// Animations are off in tests and the gallery, so that frames are deterministic.
[[nodiscard]] bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// Installs the dark palette, Fusion style, the UI font and the style sheet for fields and buttons.
void applyTheme(QApplication &app);
[[nodiscard]] QString styleSheet();

} // namespace tolvane::ui::theme
