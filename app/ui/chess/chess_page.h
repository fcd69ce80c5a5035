#pragma once

// The chess page of a call: the people who can be challenged, a pending invitation with its
// answers, or the running or ended game on the board. It holds no game of its own: every change
// goes through RoomActivities::chessAction and the page rebuilds whenever the activities client
// or the voice controller notifies. It keeps only the user's selection (valid for the revision it
// was made at) and whether the user flipped the board.

#include "ui/chess/chess_rules.h"
#include "ui/kit/page.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace tolvane::activities {
class RoomActivities;
}
namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class ChessBoard;

inline const QString kChessPageTitle = QStringLiteral("Chess lounge");

class ChessPage : public Page {
    Q_OBJECT
public:
    // `roomId`: the room of the call when the page was opened. `voice` gives the call's people and
    // the microphone bar; when null the page looks for VoiceScope once it is shown.
    ChessPage(activities::RoomActivities *activities, QString roomId, voice::VoiceController *voice = nullptr,
              QWidget *parent = nullptr);

    [[nodiscard]] const QString &roomId() const { return m_roomId; }
    [[nodiscard]] const ChessSelection &selection() const { return m_selection; }
    [[nodiscard]] bool userFlipped() const { return m_userFlipped; }
    // The current content (everything between the bars).
    [[nodiscard]] QWidget *content() const { return m_content; }
    // The board of the current content, or null when no game is shown.
    [[nodiscard]] ChessBoard *board() const { return m_board; }
    // The square handler the board calls (public for keyboard use and tests).
    void tapSquare(const QString &square);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] bool here() const;
    [[nodiscard]] bool busy() const;
    void rebuild();
    // Sizes the board so that it and the row under it fit the visible height.
    void fitBoard();
    QWidget *buildTopBar();
    QWidget *buildBottomBar();
    void buildPending(QWidget *content, const activities::ChessGame &game, const QString &me);
    void buildGame(QWidget *content, const activities::ChessGame &game, const QString &me);
    void buildChallenges(QWidget *content, const QString &me);
    QWidget *actionButton(const QString &label, const QString &id, const QString &action,
                          nlohmann::ordered_json extra = nlohmann::ordered_json::object());
    void send(const QString &action, nlohmann::ordered_json extra = nlohmann::ordered_json::object());
    void askPromotion(std::vector<activities::ChessMove> candidates);
    void askResign();
    [[nodiscard]] QString callName(const QString &userId) const;

    QPointer<activities::RoomActivities> m_activities;
    QString m_roomId;
    QPointer<voice::VoiceController> m_voice;
    ChessSelection m_selection;
    bool m_userFlipped = false;
    bool m_shownOnce = false;
    bool m_movesOpen = false;
    QWidget *m_content = nullptr;
    QWidget *m_retired = nullptr;  // hidden holder of replaced content until it is deleted
    ChessBoard *m_board = nullptr;
    int m_boardSide = 0;  // the last fitted side, so a rebuilt board starts there
    QString m_turnLine;
};

} // namespace tolvane::ui
