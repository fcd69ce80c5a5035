#pragma once

// The content of the encryption sheet: what is and is not end-to-end encrypted, and one safety
// code per other person in the call, named by their live profile. It follows the controller while
// open, so codes appear and vanish as people join and leave.

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

inline const QString kPrivateVoiceTitle = QStringLiteral("Private voice");
inline const QString kNoCodesYet = QStringLiteral("Device codes appear when another person joins.");
inline const QString kKeyNotConfirmed =
    QStringLiteral("This person's key could not be confirmed: their device offered a different one during the call. "
                   "Do not rely on this code until they rejoin.");

class EncryptionSheet : public QWidget {
    Q_OBJECT
public:
    explicit EncryptionSheet(voice::VoiceController *controller, QWidget *parent = nullptr);

    // The codes currently listed, identity -> code, in the order shown; the people among them whose
    // key could not be confirmed carry a warning under their code.
    [[nodiscard]] QList<std::pair<QString, QString>> shownCodes() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    QPointer<voice::VoiceController> m_controller;
    QScrollArea *m_scroll;
    QWidget *m_body;
    QVBoxLayout *m_codes;
    QLabel *m_noCodes;
    QList<std::pair<QString, QString>> m_shown;
    QSet<QString> m_shownUnconfirmed;
};

} // namespace tolvane::ui
