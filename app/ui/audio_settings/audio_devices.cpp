/*
 * Lists microphones and playback devices from the source, shows them in two drop-downs and passes
 * the user's pick back to it. Listing and switching are coroutines that share one busy flag, so
 * one of them runs at a time. Both record their outcome with setError() and then call
 * setBusy(false), which redraws the fields from the stored lists and the source's current ids. A
 * device change reported during such work is remembered and turned into a fresh listing
 * afterwards, and settled is held back until that listing ends.
 */
#include "ui/audio_settings/audio_devices.h"

#include "core/core_task.h"
#include "ui/audio_settings/audio_settings_icons.h"
#include "ui/kit/announce.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr int kFieldMinimumChars = 16;
constexpr int kProgressHeight = 4;

QLabel *fieldCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    theme::styleLabel(label, theme::kBodyStrong, theme::kText);
    return label;
}

// A choice field that draws its own chevron inside the border (the styled drop-down has none).
class DeviceField final : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    // The base class paints first, so the chevron lies on top. Its centre is 20 px from the right
    // edge: in a 300 by 40 field that is (280, 20), and the line runs (275, 17.5), (280, 22.5),
    // (285, 17.5), inside the 36 px drop-down area and the 40 px text padding set in field().
    void paintEvent(QPaintEvent *event) override
    {
        QComboBox::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::color(isEnabled() ? theme::kText : theme::kMutedText), 2, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        const QPointF centre(width() - 20.0, height() / 2.0);
        const QPointF chevron[] = {centre + QPointF(-5, -2.5), centre + QPointF(0, 2.5), centre + QPointF(5, -2.5)};
        p.drawPolyline(chevron, 3);
    }
};

QComboBox *field(const QString &id, const QString &name, QWidget *parent)
{
    auto *combo = new DeviceField(parent);
    combo->setObjectName(id);
    combo->setAccessibleName(name);
    // Long device names are cut, not allowed to widen the page.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the policy above, the width hint comes from this character count and not from the
    // longest entry, so refilling the list does not resize the field.
    combo->setMinimumContentsLength(kFieldMinimumChars);
    combo->view()->setTextElideMode(Qt::ElideRight);
    // The arrow inside the field's border, and list entries with room for their labels: the
    // styled delegate makes the entries take the item rules below.
    combo->setItemDelegate(new QStyledItemDelegate(combo));
    combo->setStyleSheet(QStringLiteral(
        "QComboBox { padding-right: 40px; }"
        "QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: center right; width: 36px;"
        " border: none; background: transparent; }"
        "QComboBox QAbstractItemView { padding: 4px; outline: none; }"
        "QComboBox QAbstractItemView::item { min-height: 36px; padding: 4px 10px; }"));
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return combo;
}

} // namespace

DesktopAudioDevices::DesktopAudioDevices(AudioDeviceSource *source, QWidget *parent)
    : QWidget(parent), m_source(source)
{
    setObjectName(QStringLiteral("audio-devices"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *intro = new QLabel(kDevicesIntro, this);
    intro->setObjectName(QStringLiteral("audio-devices-intro"));
    intro->setWordWrap(true);
    theme::styleLabel(intro, theme::kSubtitle, theme::kMutedText);
    column->addWidget(intro);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("audio-devices-busy"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(kProgressHeight);
    // Its place is kept while hidden, so the fields do not move when a choice starts or ends.
    QSizePolicy keepPlace = m_progress->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(keepPlace);
    m_progress->setAccessibleName(QStringLiteral("Loading audio devices"));
    column->addWidget(m_progress);

    column->addWidget(fieldCaption(kMicrophoneField, this));
    m_inputField = field(QStringLiteral("audio-input-device"), kMicrophoneField, this);
    column->addWidget(m_inputField);
    column->addWidget(fieldCaption(kPlaybackField, this));
    m_outputField = field(QStringLiteral("audio-output-device"), kPlaybackField, this);
    column->addWidget(m_outputField);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("audio-devices-error"));
    m_errorLabel->setWordWrap(true);
    theme::styleLabel(m_errorLabel, theme::kBody, theme::kError);
    column->addWidget(m_errorLabel);

    m_refresh = new QPushButton(makeAudioIcon(AudioIcon::Refresh, theme::color(theme::kAccent)),
                                QStringLiteral("Refresh devices"), this);
    m_refresh->setObjectName(QStringLiteral("audio-devices-refresh"));
    theme::setButtonKind(m_refresh, theme::ButtonKind::Text);
    column->addWidget(m_refresh, 0, Qt::AlignLeft);

    connect(m_refresh, &QPushButton::clicked, this, [this] { core::detach(refresh()); });
    connect(m_inputField, &QComboBox::activated, this, [this](int index) {
        core::detach(chooseInput(m_inputField->itemData(index).toString()));
    });
    connect(m_outputField, &QComboBox::activated, this, [this](int index) {
        core::detach(chooseOutput(m_outputField->itemData(index).toString()));
    });

    // Needs every widget above to exist, since it writes to the fields, the progress bar, the
    // button and the error label. Watching starts before the first listing, so a change that
    // arrives while that listing is under way is caught by m_relist.
    updateControls();
    if (m_source)
        m_source->watchDevices(this, [this] { devicesChanged(); });
    core::detach(refresh());
}

void DesktopAudioDevices::devicesChanged()
{
    // refresh() would simply return while busy and the change would be lost, so it is noted for
    // setBusy(false) to pick up. Several changes during one piece of work lead to one new listing.
    if (m_busy) {
        m_relist = true;  // listed again when the work under way ends
        return;
    }
    core::detach(refresh());
}

void DesktopAudioDevices::setChoicesEnabled(bool enabled)
{
    if (m_choicesEnabled == enabled)
        return;
    m_choicesEnabled = enabled;
    updateControls();
}

QCoro::Task<> DesktopAudioDevices::refresh()
{
    if (m_busy)
        co_return;
    // The picker may be destroyed while the coroutine is suspended. This guard and the copied
    // source pointer live in the coroutine frame, so both can be read after an await without
    // touching the picker.
    QPointer<DesktopAudioDevices> self(this);
    AudioDeviceSource *source = m_source;
    setBusy(true);

    bool listed = false;
    QList<AudioDevice> inputs;
    QList<AudioDevice> outputs;
    // Without a source nothing is awaited and listed stays false, so the picker shows the listing
    // error over empty fields.
    if (source) {
        try {
            co_await source->initialise();
            // Both lists are asked for before either answer is awaited.
            auto inputTask = source->inputDevices();
            auto outputTask = source->outputDevices();
            // Both answers land in locals first: if the second one throws, the members keep the
            // previous pair of lists instead of a half-updated one.
            inputs = co_await std::move(inputTask);
            outputs = co_await std::move(outputTask);
            listed = true;
        } catch (...) {
            listed = false;
        }
    }
    if (!self)
        co_return;
    if (listed) {
        m_inputs = inputs;
        m_outputs = outputs;
        setError(std::nullopt);
    } else {
        setError(kListDevicesFailed);
    }
    // Must follow setError(): clearing busy redraws the error label from m_error and may emit
    // settled, whose receivers can read error() at that point.
    setBusy(false);
}

QCoro::Task<> DesktopAudioDevices::chooseInput(QString id)
{
    return choose(true, std::move(id));
}

QCoro::Task<> DesktopAudioDevices::chooseOutput(QString id)
{
    return choose(false, std::move(id));
}

QCoro::Task<> DesktopAudioDevices::choose(bool input, QString id)
{
    if (m_busy || !m_choicesEnabled || !m_source)
        co_return;
    QPointer<DesktopAudioDevices> self(this);
    AudioDeviceSource *source = m_source;
    setBusy(true);

    bool switched = true;
    try {
        if (input)
            co_await source->selectInput(id);
        else
            co_await source->selectOutput(id);
    } catch (...) {
        // No field needs resetting here: setBusy() refills both from the source's current ids, so
        // after a failure the field shows the device the source still reports and not the user's
        // pick.
        switched = false;
    }
    if (!self)
        co_return;
    if (switched)
        setError(std::nullopt);
    else
        setError(kSwitchDeviceFailed);
    setBusy(false);
}

void DesktopAudioDevices::setBusy(bool busy)
{
    m_busy = busy;
    updateControls();
    if (busy)
        return;
    if (m_relist) {
        m_relist = false;
        // Deferred to the event loop, so the coroutine that called setBusy(false) can finish
        // before a new listing begins. With this as context, the call is dropped if the picker is
        // destroyed first. If other work has started meanwhile, devicesChanged() sets m_relist
        // again.
        QTimer::singleShot(0, this, [this] { devicesChanged(); });
        return;  // settled once the new list is in
    }
    emit settled();
}

void DesktopAudioDevices::setError(std::optional<QString> error)
{
    // Compared before the move replaces the old value. The same sentence twice in a row is
    // announced once, and clearing the error announces nothing.
    const bool changed = error != m_error;
    m_error = std::move(error);
    if (changed && m_error)
        announce(m_errorLabel, *m_error);
}

void DesktopAudioDevices::fill(QComboBox *field, const QString &name, const QList<AudioDevice> &devices,
                               const QString &currentId)
{
    const QSignalBlocker blocker(field);
    field->clear();
    // Stays -1, which leaves the field without a selection, when the current id is empty or not in
    // the list. If two devices share the id, the later one wins.
    int selected = -1;
    for (const AudioDevice &device : devices) {
        const QString label = device.label.trimmed().isEmpty() ? name : device.label;
        field->addItem(label, device.id);
        field->setItemData(field->count() - 1, label, Qt::ToolTipRole);
        if (!currentId.isEmpty() && device.id == currentId)
            selected = field->count() - 1;
    }
    field->setCurrentIndex(selected);
}

void DesktopAudioDevices::updateControls()
{
    // The engine's current choice may have changed behind us (a switch, a default moved): the
    // fields always show it afresh.
    fill(m_inputField, kMicrophoneField, m_inputs, m_source ? m_source->currentInputId() : QString());
    fill(m_outputField, kPlaybackField, m_outputs, m_source ? m_source->currentOutputId() : QString());
    const bool canChoose = !m_busy && m_choicesEnabled;
    m_inputField->setEnabled(canChoose);
    m_outputField->setEnabled(canChoose);
    m_progress->setVisible(m_busy);
    m_refresh->setEnabled(!m_busy);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

} // namespace tolvane::ui
