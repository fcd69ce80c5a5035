#pragma once

// The bottom call bar of a room page: "Join voice", or the microphone and leave buttons (side by
// side when there is room, else stacked; with push to talk a line naming its key instead of the
// microphone button), "Audio settings" and a footnote; a sentence about the
// call in another room instead. Shows nothing without a controller or while voice is not enabled.
// The page disables the whole bar (`enabled` false) while it is busy or the room is being deleted.

#include "domain/domain_records.h"

#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class CallDock;
class VoiceLink;

inline const QString kFootnoteHere = QStringLiteral("Leaving a call keeps this room saved.");
inline const QString kFootnoteElsewhere = QStringLiteral("One call at a time. All your rooms stay saved.");
inline const QString kFootnoteIdle = QStringLiteral("Your microphone starts muted.");

class VoiceControls : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSideBySideMinWidth = 340;
    static constexpr qreal kSideBySideMaxScaledText = 19;

    explicit VoiceControls(domain::SavedRoom room, QWidget *parent = nullptr);
    ~VoiceControls() override;

    // The audio settings page, pushed onto the surrounding page stack by "Audio settings"; without
    // one the button stays but does nothing.
    void setAudioSettingsPage(std::function<QWidget *()> factory);
    [[nodiscard]] const std::function<QWidget *()> &audioSettingsPage() const { return m_audioSettingsPage; }

    [[nodiscard]] const domain::SavedRoom &room() const { return m_room; }
    [[nodiscard]] voice::VoiceController *controller() const;
    // The microphone and leave buttons stand side by side (false: stacked).
    [[nodiscard]] bool isSideBySide() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void arrange();
    void openAudioSettings();

    domain::SavedRoom m_room;
    std::function<QWidget *()> m_audioSettingsPage;
    VoiceLink *m_link;
    CallDock *m_dock = nullptr;
    QLabel *m_elsewhere = nullptr;
    QWidget *m_buttons = nullptr;
    QBoxLayout *m_buttonsLayout = nullptr;
    QPushButton *m_microphone = nullptr;
    QLabel *m_pushToTalk = nullptr;
    QPushButton *m_leave = nullptr;
    QPushButton *m_join = nullptr;
    QPushButton *m_audioSettings = nullptr;
    QLabel *m_footnote = nullptr;
};

} // namespace tolvane::ui
