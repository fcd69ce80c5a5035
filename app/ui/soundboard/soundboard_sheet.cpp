/*
 * Builds the soundboard's controls once and then keeps them in step with the soundboard. The
 * constructor lays out the fixed parts, and refresh() copies the soundboard's state into them at
 * the end of construction and after each change signal. Data runs one way: a click or a drag only
 * starts an operation on the soundboard, and the result comes back through refresh(). The rows of
 * own sounds are the one part that is torn down and rebuilt, when the library differs from the
 * copy last shown.
 */
#include "ui/soundboard/soundboard_sheet.h"

#include "core/core_task.h"
#include "soundboard/soundboard_basic_sounds.h"
#include "soundboard/soundboard_service.h"
#include "ui/audio_settings/audio_percent_slider.h"
#include "ui/audio_settings/audio_settings_icons.h"
#include "ui/audio_settings/audio_switch.h"
#include "ui/icons.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/section_caption.h"
#include "ui/soundboard/soundboard_icons.h"
#include "ui/theme.h"
#include "voice/voice_controller.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr double kSheetShare = 0.82;
// The bottom sheet's own padding around its content (handle, top and bottom).
constexpr int kSheetChrome = 24 + 12 + 4 + 16 + 24;
constexpr int kIconSide = 20;
constexpr int kBasicColumns = 3;

// Makes a flat icon-only button without a parent; the layout it is added to gives it one. The
// tooltip doubles as the accessible name, since there is no text for a screen reader to read.
QToolButton *toolButton(const QString &id, const QIcon &icon, const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setObjectName(id);
    button->setIcon(icon);
    button->setIconSize(QSize(kIconSide, kIconSide));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The muted second colour is the disabled look, which play buttons show during a cool-down or
// outside a call.
QIcon accentIcon(SoundboardIcon icon)
{
    return makeSoundboardIcon(icon, theme::color(theme::kAccent), theme::color(theme::kMutedText));
}

} // namespace

QString cooldownText(int seconds)
{
    return QStringLiteral("Next sound in %1s").arg(seconds);
}

QString stopText(const QString &clipName)
{
    return QStringLiteral("Stop ") + clipName + QStringLiteral(" for me");
}

// The soundboard is held through a QPointer and not owned, so each handler below checks it again
// when it runs. Widgets are created without a parent and get one from the layout or scroll area
// that takes them.
SoundboardSheet::SoundboardSheet(soundboard::Soundboard *soundboard, QWidget *parent)
    : QWidget(parent), m_soundboard(soundboard)
{
    setObjectName(QStringLiteral("soundboard-content"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *title = new QHBoxLayout;
    // The stretch of 1 gives the title all spare width and pushes the close button to the right
    // edge.
    title->addWidget(theme::styledLabel(QStringLiteral("Soundboard"), QStringLiteral("soundboard-title"), theme::kDialogTitle,
                            theme::kText),
                     1);
    auto *close = toolButton(QStringLiteral("soundboard-close"),
                             makeIcon(Icon::Close, theme::color(theme::kMutedText)), QStringLiteral("Close"));
    title->addWidget(close);
    column->addLayout(title);
    column->addWidget(theme::styledLabel(QStringLiteral("Tap a sound to play it for the call. Your microphone stays as it is."),
                             QStringLiteral("soundboard-intro"), theme::kBody, theme::kMutedText));

    m_hear = new AudioSwitch(QStringLiteral("soundboard-hear"), QStringLiteral("Hear soundboard"),
                             QStringLiteral("Only changes what you hear."));
    column->addWidget(m_hear);

    auto *volumeRow = new QHBoxLayout;
    volumeRow->setSpacing(12);
    auto *speaker = new QLabel;
    speaker->setObjectName(QStringLiteral("soundboard-volume-icon"));
    // Rendered at the screen's pixel ratio to stay sharp: at a ratio of 1.5 the 20 px icon holds
    // 30 x 30 device pixels.
    speaker->setPixmap(makeAudioIcon(AudioIcon::Speaker, theme::color(theme::kMutedText))
                           .pixmap(QSize(kIconSide, kIconSide), devicePixelRatioF()));
    volumeRow->addWidget(speaker);
    m_volume = new PercentSlider(1.0);
    m_volume->setObjectName(QStringLiteral("soundboard-volume"));
    m_volume->setAccessibleName(QStringLiteral("Soundboard volume"));
    volumeRow->addWidget(m_volume, 1);
    m_volumePercent = theme::styledLabel({}, QStringLiteral("soundboard-volume-percent"), theme::kBody, theme::kText);
    m_volumePercent->setWordWrap(false);
    // Room for the widest text is kept from the start, so the slider beside it does not change
    // width when the value goes from 9% to 10% or to 100%. It is measured after styling, because
    // the width depends on the label's font.
    m_volumePercent->setMinimumWidth(m_volumePercent->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    m_volumePercent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    volumeRow->addWidget(m_volumePercent);
    column->addLayout(volumeRow);

    m_stop = new QPushButton;
    m_stop->setObjectName(QStringLiteral("soundboard-stop"));
    m_stop->setIcon(accentIcon(SoundboardIcon::Stop));
    theme::setButtonKind(m_stop, theme::ButtonKind::Outlined);
    column->addWidget(m_stop);
    m_error = theme::styledLabel({}, QStringLiteral("soundboard-error"), theme::kBody, theme::kError);
    column->addWidget(m_error);
    // This text is fixed; refresh() only shows or hides it. The error and cool-down labels around
    // it get their text there too.
    m_joinVoice = theme::styledLabel(kJoinVoiceToSend, QStringLiteral("soundboard-join-voice"), theme::kBody, theme::kMutedText);
    column->addWidget(m_joinVoice);
    m_cooldown = theme::styledLabel({}, QStringLiteral("soundboard-cooldown"), theme::kBody, theme::kAccent);
    column->addWidget(m_cooldown);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("soundboard-list"));
    // The list takes the width of the scroll area, so it never needs the horizontal bar that is
    // switched off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The second selector reaches through the viewport to the list widget, so that both let the
    // sheet's own background show.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("soundboard-list-content"));
    auto *items = new QVBoxLayout(list);
    items->setContentsMargins(0, 4, 8, 4);
    items->setSpacing(8);
    auto *basics = new QGridLayout;
    basics->setSpacing(8);
    items->addLayout(basics);
    for (int i = 0; i < soundboard::kBasicSoundCount; ++i) {
        auto *button = new QPushButton(soundboard::basicSound(i).name);
        button->setObjectName(QStringLiteral("soundboard-basic-%1").arg(i));
        button->setIcon(accentIcon(SoundboardIcon::Play));
        button->setCursor(Qt::PointingHandCursor);
        theme::setButtonKind(button, theme::ButtonKind::Outlined);
        // Fills the grid row by row: with three columns, sound 4 goes to row 4 / 3 = 1, column 4 %
        // 3 = 1.
        basics->addWidget(button, i / kBasicColumns, i % kBasicColumns);
        m_basicButtons << button;
        // Capturing the index is enough here, because the built-in sounds are a fixed set looked
        // up again on click. Own sounds need a copy of the clip instead, see rebuildRows().
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (m_soundboard)
                core::detach(m_soundboard->send(soundboard::basicSound(i)));
        });
    }
    items->addSpacing(8);
    items->addWidget(new SectionCaption(QStringLiteral("Your sounds")));
    items->addWidget(theme::styledLabel(QStringLiteral("MP3 or WAV · up to 8 seconds and 256 KB · saved on this device. Sound "
                                           "clips are encrypted when sent to the call."),
                            QStringLiteral("soundboard-own-note"), theme::kSubtitle, theme::kMutedText));
    items->addWidget(theme::styledLabel(QStringLiteral("Soundboard uses your Windows default playback device."),
                            QStringLiteral("soundboard-device-note"), theme::kSubtitle, theme::kMutedText));
    // Left empty here; rebuildRows() fills it. As a layout of its own it can be emptied without
    // touching the captions above or the add button below.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(2);
    items->addLayout(m_rows);
    m_add = new QPushButton(QStringLiteral("Add custom sound"));
    m_add->setObjectName(QStringLiteral("soundboard-add"));
    m_add->setIcon(makeIcon(Icon::Plus, theme::color(theme::kAccent), theme::color(theme::kMutedText)));
    m_add->setCursor(Qt::PointingHandCursor);
    theme::setButtonKind(m_add, theme::ButtonKind::Text);
    items->addWidget(m_add, 0, Qt::AlignLeft);
    m_busy = new QProgressBar;
    m_busy->setObjectName(QStringLiteral("soundboard-busy"));
    // An empty range makes QProgressBar show a moving busy indicator instead of a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedHeight(4);
    m_busy->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 2px; background: %1; }"
                                         "QProgressBar::chunk { border-radius: 2px; background: %2; }")
                              .arg(theme::color(theme::kOutline).name(), theme::color(theme::kAccent).name()));
    m_busy->setAccessibleName(QStringLiteral("Working"));
    items->addWidget(m_busy);
    // Takes up the spare height when the list is shorter than the viewport, so the items stay at
    // the top.
    items->addStretch(1);
    scroll->setWidget(list);
    // The only stretched item of the column: the list absorbs the remaining height and scrolls,
    // while the controls above it stay in view.
    column->addWidget(scroll, 1);

    // The enclosing sheet is looked up on click. Outside a bottom sheet there is none, and the
    // button does nothing.
    connect(close, &QToolButton::clicked, this, [this] {
        if (auto *sheet = BottomSheet::of(this))
            sheet->finish(true);
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_soundboard)
            core::detach(m_soundboard->stop());
    });
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_soundboard)
            core::detach(m_soundboard->add());
    });
    // Each new value is stored as it comes, so a drag is heard at once.
    const auto setVolume = [this](double level) {
        if (m_soundboard)
            core::detach(m_soundboard->setVolume(level));
    };
    connect(m_volume, &PercentSlider::levelMoved, this, setVolume);
    connect(m_volume, &PercentSlider::levelCommitted, this, setVolume);
    // The voice controller is followed as well as the soundboard, so that joining or leaving a
    // call updates the play buttons. With this sheet as the receiver, Qt drops the connections
    // when either side is destroyed.
    if (m_soundboard) {
        connect(m_soundboard, &core::Notifier::changed, this, &SoundboardSheet::refresh);
        connect(&m_soundboard->voice(), &core::Notifier::changed, this, &SoundboardSheet::refresh);
    }
    // Gives the controls their first real values; until here they hold placeholders.
    refresh();
}

QSize SoundboardSheet::sizeHint() const
{
    const QWidget *top = parentWidget() ? window() : nullptr;
    // In a window 720 px high this is int(590.4) - 80 = 510. The fixed 560 serves while the widget
    // has no parent or is itself the window, as its own height would then decide its size hint.
    const int height = top && top != this ? int(top->height() * kSheetShare) - kSheetChrome : 560;
    return {QWidget::sizeHint().width(), std::max(height, minimumSizeHint().height())};
}

// Replaces all rows of own sounds. The new buttons start out enabled, so the caller has to set
// their state afterwards, as refresh() does.
void SoundboardSheet::rebuildRows()
{
    // takeAt() hands over ownership of the item but does not delete its widget, so both are
    // deleted here. The row widget takes its buttons and label with it.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // These lists still point to the buttons just deleted and must be emptied before anything
    // walks them.
    m_playButtons.clear();
    m_removeButtons.clear();
    // The copy is what refresh() compares with next time. Without a soundboard the list is empty
    // and no rows are made.
    m_shownLibrary = m_soundboard ? m_soundboard->library() : QList<domain::SoundClip>();
    for (int i = 0; i < m_shownLibrary.size(); ++i) {
        // A copy, which the handlers below capture too. They keep acting on the clip this row
        // shows even if its index in the library has changed by the time of the click.
        const domain::SoundClip clip = m_shownLibrary.at(i);
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("soundboard-own-%1").arg(i));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *play = toolButton(QStringLiteral("soundboard-play-%1").arg(i), accentIcon(SoundboardIcon::Play),
                                QStringLiteral("Play for call"));
        layout->addWidget(play);
        auto *name = theme::styledLabel(clip.name, QStringLiteral("soundboard-own-name-%1").arg(i), theme::kBody, theme::kText);
        name->setWordWrap(false);
        name->setTextInteractionFlags(Qt::NoTextInteraction);
        layout->addWidget(name, 1);
        auto *remove = toolButton(QStringLiteral("soundboard-remove-%1").arg(i),
                                  makeSoundboardIcon(SoundboardIcon::Delete, theme::color(theme::kMutedText),
                                                     theme::color(theme::kMutedText).darker(160)),
                                  QStringLiteral("Remove custom sound"));
        layout->addWidget(remove);
        m_rows->addWidget(row);
        m_playButtons << play;
        m_removeButtons << remove;
        connect(play, &QToolButton::clicked, this, [this, clip] {
            if (m_soundboard)
                core::detach(m_soundboard->send(clip));
        });
        connect(remove, &QToolButton::clicked, this, [this, clip] {
            if (m_soundboard)
                core::detach(m_soundboard->remove(clip));
        });
    }
}

// Safe to call repeatedly, since it derives every control from the current state. Once the
// soundboard is gone it leaves the controls as they were.
void SoundboardSheet::refresh()
{
    if (!m_soundboard)
        return;
    const auto &board = *m_soundboard;
    // Rebuilding only on a real difference keeps the rows, and any focus in them, through volume
    // or cool-down changes. It comes before the enabling below so that new buttons are covered.
    if (board.library() != m_shownLibrary)
        rebuildRows();

    // The switch says "hear" while the soundboard stores "muted", so the value is inverted both
    // ways: muted shows as off, and switching on calls setMuted(false).
    m_hear->setState(!board.muted(), [this](bool on) {
        if (m_soundboard)
            core::detach(m_soundboard->setMuted(!on));
    });
    m_volume->showLevel(board.volume());
    m_volumePercent->setText(percentText(board.volume()));

    // With nothing playing, the text is built from an empty name, but the button is hidden then.
    // The error label below works the same way.
    m_stop->setVisible(board.nowPlaying().has_value());
    m_stop->setText(stopText(board.nowPlaying().value_or(QString())));
    m_error->setVisible(board.error().has_value());
    m_error->setText(board.error().value_or(QString()));
    const bool inCall = board.inCall();
    m_joinVoice->setVisible(!inCall);
    m_cooldown->setVisible(board.cooldown() > 0);
    m_cooldown->setText(cooldownText(board.cooldown()));

    // All three conditions must hold. With 5 seconds of cool-down left the play buttons are
    // disabled, while the label reads "Next sound in 5s".
    const bool canPlay = !board.busy() && inCall && board.cooldown() == 0;
    // as_const keeps the loop from detaching the Qt list, which could copy it.
    for (auto *button : std::as_const(m_basicButtons))
        button->setEnabled(canPlay);
    for (auto *button : std::as_const(m_playButtons))
        button->setEnabled(canPlay);
    // Removing and adding depend on no call or cool-down, only on no operation running.
    for (auto *button : std::as_const(m_removeButtons))
        button->setEnabled(!board.busy());
    // At kMaxLibraryClips the button is disabled, until a clip is removed.
    m_add->setEnabled(!board.busy() && board.library().size() < soundboard::kMaxLibraryClips);
    m_busy->setVisible(board.busy());
}

} // namespace tolvane::ui
