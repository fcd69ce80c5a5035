/*
 * Keeps a callback in step with whichever voice controller the owner's scope holds. An event
 * filter waits for the owner to be shown, then resolve looks up the scope host and the controller.
 * From then on a host change runs resolve again, while a controller notification runs only the
 * refresh callback.
 */
#include "ui/voice/voice_link.h"

#include "ui/shell/shell_scopes.h"
#include "voice/voice_controller.h"

#include <QEvent>
#include <QWidget>

namespace tolvane::ui {

VoiceLink::VoiceLink(QWidget *owner, std::function<void()> refresh)
    : QObject(owner), m_owner(owner), m_refresh(std::move(refresh))
{
    owner->installEventFilter(this);
}

bool VoiceLink::eventFilter(QObject *watched, QEvent *event)
{
    // Only a shown widget is sure to hang in its page, under the scopes.
    if (watched == m_owner && event->type() == QEvent::Show && !m_hostFollowed)
        resolve();
    return QObject::eventFilter(watched, event);
}

void VoiceLink::resolve()
{
    if (!m_hostFollowed) {
        if (auto *host = ScopeHost::of(m_owner)) {
            m_hostFollowed = true;
            connect(host, &ScopeHost::changed, this, &VoiceLink::resolve);
        }
    }
    voice::VoiceController *found = VoiceScope::of(m_owner);
    // A replaced controller must lose its connection before the new one is made, or its
    // notifications would go on calling refresh.
    if (found != m_controller || !m_changed) {
        disconnect(m_changed);
        m_controller = found;
        if (found)
            m_changed = connect(found, &core::Notifier::changed, this, [this] { m_refresh(); });
    }
    m_refresh();
}

} // namespace tolvane::ui
