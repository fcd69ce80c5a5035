#pragma once

// The small text button in the call panel that says whether voice is end-to-end encrypted yet,
// and opens the sheet with the privacy notes and the safety codes of the people in the call.

#include <QPointer>
#include <QPushButton>

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class BottomSheet;

inline const QString kEncryptedLabel = QStringLiteral("Voice is end-to-end encrypted");
inline const QString kSecuringLabel = QStringLiteral("Securing voice…");

class EncryptionInfo : public QPushButton {
    Q_OBJECT
public:
    explicit EncryptionInfo(voice::VoiceController *controller, QWidget *parent = nullptr);

    void setController(voice::VoiceController *controller);
    [[nodiscard]] voice::VoiceController *controller() const { return m_controller; }

    // Opens the sheet (what pressing the button does); null without a controller.
    BottomSheet *openSheet();

private:
    void refresh();

    QPointer<voice::VoiceController> m_controller;
    QMetaObject::Connection m_changed;
};

} // namespace tolvane::ui
