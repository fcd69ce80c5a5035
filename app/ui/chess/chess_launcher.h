#pragma once

// The call panel's way into chess: a games button whose label follows the activities client's game
// ("Chess invitation · tap to respond" for the invited player, "Open chess match" while a game
// runs, else "Play chess"). It finds the client through ActivityScope and draws nothing without
// one; it is enabled only while the client is in a call. Pressing it opens the chess page for the
// call's room on the surrounding page stack (or through the opener given).

#include <QPointer>
#include <QWidget>

#include <functional>

class QPushButton;

namespace tolvane::activities {
class RoomActivities;
}

namespace tolvane::ui {

class ChessLauncher : public QWidget {
    Q_OBJECT
public:
    // Shows a page; by default pushes it on the nearest PageStack.
    using PageOpener = std::function<void(QWidget *launcher, QWidget *page)>;

    explicit ChessLauncher(QWidget *parent = nullptr);

    void setPageOpener(PageOpener opener) { m_opener = std::move(opener); }

    [[nodiscard]] QPushButton *button() const { return m_button; }
    [[nodiscard]] activities::RoomActivities *activities() const { return m_activities; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followScope();
    void refresh();
    void open();

    QPushButton *m_button;
    QPointer<activities::RoomActivities> m_activities;
    QMetaObject::Connection m_link;
    bool m_watchingHost = false;
    PageOpener m_opener;
};

} // namespace tolvane::ui
