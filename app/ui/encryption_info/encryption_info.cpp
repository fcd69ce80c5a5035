/*
 * Shows on a button whether the controller reports voice as encrypted, and opens the details sheet
 * when pressed. setController holds a single connection to the controller's change notice; each
 * notice runs refresh, which derives label, icon and property anew from the controller, so no copy
 * of the state can go stale between them.
 */
#include "ui/encryption_info/encryption_info.h"

#include "ui/encryption_info/encryption_info_icons.h"
#include "ui/encryption_info/encryption_info_sheet.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/theme.h"
#include "voice/voice_controller.h"

namespace tolvane::ui {

namespace {
constexpr int kIconSize = 16;
} // namespace

EncryptionInfo::EncryptionInfo(voice::VoiceController *controller, QWidget *parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("encryption-info"));
    theme::setButtonKind(this, theme::ButtonKind::Text);
    setIconSize({kIconSize, kIconSize});
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::clicked, this, [this] { openSheet(); });
    setController(controller);
}

void EncryptionInfo::setController(voice::VoiceController *controller)
{
    // The same controller with a live connection is not connected again, as refresh would then run
    // twice per notice.
    if (controller == m_controller && (m_changed || !controller)) {
        refresh();
        return;
    }
    // Without this the previous controller would go on triggering refresh after the switch.
    disconnect(m_changed);
    m_controller = controller;
    if (controller)
        m_changed = connect(controller, &core::Notifier::changed, this, &EncryptionInfo::refresh);
    refresh();
}

void EncryptionInfo::refresh()
{
    // No controller counts as not yet encrypted, so the button never claims encryption without a
    // controller to confirm it.
    const bool encrypted = m_controller && m_controller->encrypted();
    setText(encrypted ? kEncryptedLabel : kSecuringLabel);
    setIcon(makeEncryptionIcon(encrypted ? EncryptionIcon::Lock : EncryptionIcon::Hourglass, theme::color(theme::kAccent)));
    setProperty("encryptionIcon", encrypted ? QStringLiteral("lock") : QStringLiteral("hourglass"));
}

BottomSheet *EncryptionInfo::openSheet()
{
    if (!m_controller)
        return nullptr;
    SheetOptions options;
    options.objectName = QStringLiteral("encryption-sheet-panel");
    options.accessibleName = kPrivateVoiceTitle;
    return BottomSheet::open(this, new EncryptionSheet(m_controller), options);
}

} // namespace tolvane::ui
