/*
 * Turns the theme's colours and text styles into Qt fonts, a palette and one application style
 * sheet. applyTheme() installs them for the whole application, and a small keeper object holds
 * each styled label to its own font and colour against that sheet. The text scale is shared state
 * read whenever a font or the sheet is built, so it has to be set before applyTheme() to count
 * there. Changing it later does not by itself restyle anything.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

namespace tolvane::ui::theme {

namespace {

// Plain globals without a lock, as is usual for state used by widgets on the GUI thread.
qreal g_textScale = 1.0;
bool g_animations = true;

// Drops the alpha channel; colours that need it go through rgba() instead.
QString hex(QRgb argb)
{
    return QColor::fromRgba(argb).name(QColor::HexRgb);
}

// Writes alpha as a whole number from 0 to 255, so an opaque colour ends in 255 and not in 1.
QString rgba(QRgb argb)
{
    const QColor c = QColor::fromRgba(argb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

QColor withOpacity(QRgb argb, qreal opacity)
{
    QColor c = QColor::fromRgba(argb);
    // Replaces the colour's own alpha rather than multiplying it. Values outside the range are
    // clamped, so 1.4 becomes 1.0.
    c.setAlphaF(float(qBound(0.0, opacity, 1.0)));
    return c;
}

qreal textScale()
{
    return g_textScale;
}

void setTextScale(qreal factor)
{
    // Zero or a negative factor falls back to 1.0, so sizes multiplied by it never vanish or turn
    // negative.
    g_textScale = factor > 0 ? factor : 1.0;
}

QString uiFontFamily()
{
    // Only the family is taken from the system font; size and weight come from the theme.
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString chessFontFamily()
{
    return QStringLiteral("DejaVu Sans");
}

// Ignores the text scale, for text that has to fit a fixed size. Callers that want scaling
// multiply first, as font() does.
QFont fixedFont(qreal pixelSize, int weight)
{
    QFont f(uiFontFamily());
    // Pixel sizes are integral in QFont; round so 0.30 x 58 = 17.4 draws at 17.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

QStringList monospaceFamilies()
{
    return {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"),
            QStringLiteral("Liberation Mono"), QStringLiteral("Courier New")};
}

QFont monospaceFont(qreal pixelSize, int weight)
{
    // The system's fixed font is the fallback, kept when none of the preferred families passes the
    // check below.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QStringList installed = QFontDatabase::families();
    // The order of the list is the preference: the first family that is installed and really
    // fixed-pitch wins.
    for (const QString &family : monospaceFamilies()) {
        if (installed.contains(family) && QFontDatabase::isFixedPitch(family)) {
            f = QFont(family);
            break;
        }
    }
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    // Scaled before rounding: 13 px at a scale of 1.25 is 16.25 and gives 16. The lower bound is
    // there because QFont rejects pixel sizes of zero or less.
    f.setPixelSize(qMax(1, qRound(pixelSize * g_textScale)));
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

// Letter spacing is applied in absolute pixels as given, so it does not grow with the text scale.
QFont font(const TextStyle &style)
{
    QFont f = fixedFont(style.pixelSize * g_textScale, style.weight);
    if (style.letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    if (style.upperCase)
        f.setCapitalization(QFont::AllUppercase);
    return f;
}

namespace {

// Keeps a label's text style. The application style sheet resets the font and palette of an
// already polished widget when it is reparented (a page pushed onto a stack, a tile added to a
// list), so the style is put back whenever the label's font, palette or style changes.
class LabelStyleKeeper final : public QObject {
public:
    // The label is the parent, so the keeper is destroyed with it and the raw pointer cannot
    // outlive it. Nothing is styled yet; the creator calls apply().
    LabelStyleKeeper(QLabel *label, const TextStyle &style, QRgb color)
        : QObject(label), m_label(label), m_style(style), m_color(color)
    {
        // styleLabel() finds an existing keeper by this name, so the two strings must match.
        setObjectName(QStringLiteral("tolvane-label-style"));
        label->installEventFilter(this);
    }
    void set(const TextStyle &style, QRgb color)
    {
        m_style = style;
        m_color = color;
        apply();
    }
    // Puts the font and colour back if they differ. The font is worked out anew on each call, so a
    // changed text scale is picked up the next time a watched event arrives.
    void apply()
    {
        // Setting the font or palette sends change events to the label at once, which come back
        // here through eventFilter(). The flag ends that recursion.
        if (m_applying)
            return;
        m_applying = true;
        const QFont wanted = font(m_style);
        // An equal font may merely be inherited. The attribute tells whether it was set on the
        // label itself; if not, it is set so that a later change in the parent does not replace
        // it. The palette check below follows the same idea.
        if (m_label->font() != wanted || !m_label->testAttribute(Qt::WA_SetFont))
            m_label->setFont(wanted);
        const QColor c = QColor::fromRgba(m_color);
        if (m_label->palette().color(QPalette::WindowText) != c || !m_label->testAttribute(Qt::WA_SetPalette)) {
            // Starts from the label's current palette, so roles other than the two text colours
            // are kept.
            QPalette p = m_label->palette();
            p.setColor(QPalette::WindowText, c);
            p.setColor(QPalette::Text, c);
            m_label->setPalette(p);
        }
        // Inside a button the inherited foreground role would be ButtonText.
        m_label->setForegroundRole(QPalette::WindowText);
        m_applying = false;
    }

protected:
    // Only reacts to events and does not consume them: the base class returns false, so the label
    // still handles each one itself.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
        case QEvent::ParentChange:
            apply();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel *m_label;
    TextStyle m_style;
    QRgb m_color;
    bool m_applying = false;
};

} // namespace

void styleLabel(QLabel *label, const TextStyle &style, QRgb color)
{
    // Each label has at most one keeper. Styling a label again updates it, as a second one would
    // fight the first over the font and colour.
    auto *keeper = label->findChild<LabelStyleKeeper *>(QStringLiteral("tolvane-label-style"), Qt::FindDirectChildrenOnly);
    if (keeper)
        keeper->set(style, color);
    else
        (new LabelStyleKeeper(label, style, color))->apply();
}

// The label comes back without a parent, so the caller has to place it in a layout or own it.
// Wrapping is on by default; single-line labels switch it off afterwards.
QLabel *styledLabel(const QString &text, const QString &id, const TextStyle &style, QRgb color)
{
    auto *label = new QLabel(text);
    label->setObjectName(id);
    label->setWordWrap(true);
    styleLabel(label, style, color);
    return label;
}

void setButtonKind(QPushButton *button, ButtonKind kind)
{
    // Indexed by the enum's value, so the order must match ButtonKind. The strings are the ones
    // the style sheet tests in its [kind="..."] selectors; "filled" has no selector and gets the
    // plain QPushButton rules.
    static const char *const names[] = {"filled", "outlined", "text", "destructive"};
    button->setProperty("kind", QString::fromLatin1(names[int(kind)]));
    button->setCursor(Qt::PointingHandCursor);
    // Qt does not re-evaluate property selectors when a dynamic property changes. Unpolishing and
    // polishing again makes the new kind show on a button that is already styled.
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

bool animationsEnabled()
{
    return g_animations;
}

void setAnimationsEnabled(bool enabled)
{
    g_animations = enabled;
}

// Returns a snapshot: colours and scaled sizes are written in as text, so a later change of the
// text scale needs a new call.
QString styleSheet()
{
    const int fieldPx = qRound(kBody.pixelSize * g_textScale);
    const int buttonPx = qRound(kButton.pixelSize * g_textScale);
    // Names starting with @ are placeholders filled in below, so "@fieldPxpx" with a size of 15
    // becomes "15px". Focused fields trade padding for border, 1 + 10 = 2 + 9, so the text does
    // not move. The slider handle's margin of -8px lets its 20 px stand out over the 4 px groove:
    // 4 + 8 + 8 = 20.
    QString css = QStringLiteral(R"(
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
  background: @surface; color: @text; border: 1px solid @outline; border-radius: @fieldRadiuspx;
  padding: 10px 14px; font-size: @fieldPxpx; selection-background-color: @accent; selection-color: @background;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus { border: 2px solid @accent; padding: 9px 13px; }
QLineEdit:disabled, QComboBox:disabled { color: @muted; border-color: @raised; }
QLineEdit[error="true"] { border: 2px solid @error; padding: 9px 13px; }
QPushButton {
  min-height: 40px; padding: 0 22px; border-radius: @buttonRadiuspx; font-size: @buttonPxpx; font-weight: 600;
  background: @accent; color: @background; border: none; outline: none;
}
QPushButton:hover { background: @accentHover; }
QPushButton:pressed { background: @accentPressed; }
QPushButton:disabled { background: @raised; color: @muted; }
QPushButton:focus { border: 2px solid @text; }
QPushButton[kind="outlined"] { background: transparent; color: @accent; border: 1px solid @outlineStrong; }
QPushButton[kind="outlined"]:hover { background: @accentVeil; }
QPushButton[kind="outlined"]:focus { border: 2px solid @accent; }
QPushButton[kind="outlined"]:disabled { color: @muted; border-color: @outline; background: transparent; }
QPushButton[kind="text"] { background: transparent; color: @accent; padding: 0 12px; }
QPushButton[kind="text"]:hover { background: @accentVeil; }
QPushButton[kind="text"]:focus { border: 2px solid @accent; }
QPushButton[kind="text"]:disabled { color: @muted; background: transparent; }
QPushButton[kind="destructive"] { background: @error; color: @onError; }
QPushButton[kind="destructive"]:hover { background: @errorHover; }
QPushButton[kind="destructive"]:disabled { background: @raised; color: @muted; }
QToolButton { background: transparent; border: none; border-radius: 18px; padding: 8px; color: @text; }
QToolButton:hover { background: @raised; }
QToolButton:focus { border: 2px solid @accent; }
QSlider { min-height: 28px; }
QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: @outline; }
QSlider::sub-page:horizontal { border-radius: 2px; background: @accent; }
QSlider::handle:horizontal { width: 20px; height: 20px; margin: -8px 0; border-radius: 10px; background: @accent; }
QSlider::sub-page:horizontal:disabled, QSlider::handle:horizontal:disabled { background: @muted; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: @outline; border-radius: 3px; min-height: 32px; }
QScrollBar::handle:vertical:hover { background: @muted; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QToolTip { background: @raised; color: @text; border: 1px solid @outline; padding: 4px 8px; border-radius: 6px; }
)");
    // Hover and pressed shades are derived from the base colours, so changing a base colour
    // carries them along. A new name that begins with an existing one has to be listed before it.
    const QList<std::pair<QString, QString>> vars{
        {QStringLiteral("@accentHover"), hex(QColor::fromRgba(kAccent).lighter(108).rgba())},
        {QStringLiteral("@accentPressed"), hex(QColor::fromRgba(kAccent).darker(112).rgba())},
        {QStringLiteral("@accentVeil"), rgba(withOpacity(kAccent, 0.10).rgba())},
        {QStringLiteral("@errorHover"), hex(QColor::fromRgba(kError).lighter(106).rgba())},
        {QStringLiteral("@outlineStrong"), hex(QColor::fromRgba(kOutline).lighter(150).rgba())},
        {QStringLiteral("@fieldRadius"), QString::number(kFieldRadius)},
        {QStringLiteral("@buttonRadius"), QString::number(kButtonRadius)},
        {QStringLiteral("@fieldPx"), QString::number(fieldPx)},
        {QStringLiteral("@buttonPx"), QString::number(buttonPx)},
        {QStringLiteral("@background"), hex(kBackground)},
        {QStringLiteral("@surface"), hex(kSurface)},
        {QStringLiteral("@raised"), hex(kRaised)},
        {QStringLiteral("@outline"), hex(kOutline)},
        {QStringLiteral("@onError"), hex(kOnError)},
        {QStringLiteral("@error"), hex(kError)},
        {QStringLiteral("@accent"), hex(kAccent)},
        {QStringLiteral("@muted"), hex(kMutedText)},
        {QStringLiteral("@text"), hex(kText)},
    };
    // Longer names first so "@accentHover" is not eaten by "@accent".
    for (const auto &[name, value] : vars)
        css.replace(name, value);
    return css;
}

void applyTheme(QApplication &app)
{
    // The application takes ownership of the style. If Fusion is not available, the current style
    // stays and the rest still applies.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);

    // Covers what widgets and custom painting read from the palette, beyond the rules of the style
    // sheet.
    QPalette p;
    const QColor bg = color(kBackground), surface = color(kSurface), text = color(kText);
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, color(kRaised));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, color(kMutedText));
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, color(kError));
    p.setColor(QPalette::Highlight, color(kAccent));
    p.setColor(QPalette::HighlightedText, bg);
    p.setColor(QPalette::Link, color(kAccent));
    p.setColor(QPalette::ToolTipBase, color(kRaised));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, color(kRaised));
    p.setColor(QPalette::Mid, color(kOutline));
    p.setColor(QPalette::Dark, bg);
    p.setColor(QPalette::Shadow, Qt::black);
    // The calls above set a role for all states at once, so the disabled colours must come after
    // them or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, color(kMutedText));
    app.setPalette(p);

    // The scaled body font becomes the default for widgets that set no font of their own.
    QFont base = font(kBody);
    app.setFont(base);
    app.setStyleSheet(styleSheet());
}

} // namespace tolvane::ui::theme
