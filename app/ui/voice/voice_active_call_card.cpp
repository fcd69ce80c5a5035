/*
 * Builds a bar with the current call's room name and status, plus buttons to go back to the room
 * or leave the call. The constructor lays the widgets out inside a CallDock and then creates the
 * VoiceLink, whose callback is refresh(). That method reads the controller afresh and either hides
 * the dock or fills in the texts. The buttons ask for the controller again when clicked, so the
 * card keeps no call state of its own.
 */
#include "ui/voice/voice_active_call_card.h"

#include "core/core_task.h"
#include "ui/kit/accessibility_hidden.h"
#include "ui/kit/icon_view.h"
#include "ui/theme.h"
#include "ui/voice/voice_call_dock.h"
#include "ui/voice/voice_icons.h"
#include "ui/voice/voice_link.h"
#include "voice/voice_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kWaveSize = 24;

// One line of text cut with an ellipsis to the width it gets.
class ElidedLabel final : public QLabel {
public:
    void setFullText(const QString &text)
    {
        m_full = text;
        setAccessibleName(text);
        setToolTip(text);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide()
    {
        const int available = contentsRect().width();
        // Before the label has a width the full text is set, and a later resize cuts it. The cut
        // always starts from m_full, because text() may already hold a shortened name that could
        // not grow back when the label widens.
        setText(available > 0 ? fontMetrics().elidedText(m_full, Qt::ElideRight, available) : m_full);
    }
    QString m_full;
};
} // namespace

ActiveCallCard::ActiveCallCard(std::function<void(const domain::SavedRoom &)> openRoom, QWidget *parent)
    : QWidget(parent), m_openRoom(std::move(openRoom))
{
    setObjectName(QStringLiteral("active-call-card"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *wave = new IconView(makeVoiceIcon(VoiceIcon::SoundWave, theme::color(theme::kAccent)), kWaveSize,
                              theme::color(theme::kAccent));
    wave->setObjectName(QStringLiteral("call-card-wave"));
    hideFromAccessibility(wave);
    row->addWidget(wave);

    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    m_name = new ElidedLabel;
    m_name->setObjectName(QStringLiteral("call-card-room"));
    m_name->setMinimumWidth(40);
    // Ignored keeps the name's size hint out of the layout. Otherwise a long name would ask for
    // its full width and each new cut would change the hint the row is laid out by.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    theme::styleLabel(m_name, theme::kBodyStrong, theme::kText);
    text->addWidget(m_name);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("call-card-status"));
    theme::styleLabel(m_status, theme::kSubtitle, theme::kMutedText);
    text->addWidget(m_status);
    row->addLayout(text, 1);

    m_return = new QPushButton(QStringLiteral("Return to call"));
    m_return->setObjectName(QStringLiteral("call-card-return"));
    theme::setButtonKind(m_return, theme::ButtonKind::Outlined);
    m_return->setCursor(Qt::PointingHandCursor);
    connect(m_return, &QPushButton::clicked, this, [this] {
        auto *c = controller();
        // The call may have ended since the last refresh, and calling an empty std::function
        // throws, so all three are checked.
        if (c && c->room() && m_openRoom)
            m_openRoom(*c->room());
    });
    row->addWidget(m_return);

    m_leave = new QPushButton(QStringLiteral("Leave call"));
    m_leave->setObjectName(QStringLiteral("call-card-leave"));
    theme::setButtonKind(m_leave, theme::ButtonKind::Destructive);
    m_leave->setCursor(Qt::PointingHandCursor);
    connect(m_leave, &QPushButton::clicked, this, [this] {
        if (auto *c = controller())
            core::detach(c->leave());
    });
    row->addWidget(m_leave);

    m_dock = new CallDock(content);
    outer->addWidget(m_dock);

    // Comes after the widgets, which refresh() writes to, and before the direct refresh() call,
    // because controller() dereferences m_link.
    m_link = new VoiceLink(this, [this] { refresh(); });
    refresh();
}

ActiveCallCard::~ActiveCallCard() = default;

voice::VoiceController *ActiveCallCard::controller() const
{
    return m_link->controller();
}

QString ActiveCallCard::shownRoomName() const
{
    return m_name->text();
}

void ActiveCallCard::refresh()
{
    voice::VoiceController *c = controller();
    if (!c || !c->room()) {
        // Only the dock is hidden, not the card. With zero outer margins the card then has nothing
        // to show, while its own visibility stays with its owner.
        m_dock->hide();
        return;
    }
    m_dock->show();
    QString status;
    switch (c->phase()) {
    case voice::CallPhase::connected:
        status = c->muted() ? QStringLiteral("Mic off · In voice") : QStringLiteral("Mic on · In voice");
        break;
    case voice::CallPhase::connecting: status = QStringLiteral("Connecting…"); break;
    case voice::CallPhase::reconnecting: status = QStringLiteral("Reconnecting…"); break;
    case voice::CallPhase::leaving: status = QStringLiteral("Leaving call…"); break;
    default: status = QStringLiteral("Connected"); break;
    }
    m_status->setText(status);
    // The cast holds because the constructor puts an ElidedLabel into m_name. The header can only
    // say QLabel, as the class is local to this file.
    static_cast<ElidedLabel *>(m_name)->setFullText(c->room()->name);
    m_leave->setEnabled(c->phase() != voice::CallPhase::leaving);
}

} // namespace tolvane::ui
