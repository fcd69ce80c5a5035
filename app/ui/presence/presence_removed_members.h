#pragma once

// The owner's list of people removed from a room: a "Removed members" button on the members card
// opens a sheet that loads the list from the activities client and lets the owner allow each
// person to rejoin (the invite works for them again) or repeat the removal.

#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tolvane::activities {
class RoomActivities;
}

namespace tolvane::ui {

inline const QString kRemovedMembersTitle = QStringLiteral("Removed members");
inline const QString kRemovedMembersNote =
    QStringLiteral("Allow rejoining lets someone use the invite again. It does not add them back automatically.");
inline const QString kNoRemovedMembers = QStringLiteral("No removed members.");
inline const QString kRemovedListCut = QStringLiteral("Showing the first 200 removed members.");
inline const QString kRemovedLoadFailed = QStringLiteral("Could not load removed members.");
inline const QString kAccessUpdateFailed = QStringLiteral("Could not update access.");
inline constexpr qreal kRemovedSheetHeight = 0.65;

// The sheet's content. Loads when it is first shown; keeps nothing after it closes.
class RemovedMembersSheet : public QWidget {
    Q_OBJECT
public:
    RemovedMembersSheet(QString roomId, activities::RoomActivities *activities, QWidget *parent = nullptr);

    // Asks for the list again ("Refresh").
    QCoro::Task<> load();
    // Sends "restore" or "remove" for `userId`, then loads again.
    QCoro::Task<> action(QString userId, QString action);

    [[nodiscard]] const std::optional<QStringList> &users() const { return m_users; }
    [[nodiscard]] const std::optional<QString> &message() const { return m_message; }
    [[nodiscard]] bool isBusy() const { return m_busy; }

    // Shows a state without asking the client (the gallery).
    void showState(std::optional<QStringList> users, std::optional<QString> message, bool busy);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void rebuildList();

    QString m_roomId;
    QPointer<activities::RoomActivities> m_activities;
    std::optional<QStringList> m_users;
    std::optional<QString> m_message;
    bool m_busy = false;
    bool m_loading = false;
    bool m_started = false;
    std::optional<QStringList> m_listShown;  // what the rows were built from

    QLabel *m_messageLabel;
    QPushButton *m_refresh;
    QProgressBar *m_progress;
    QVBoxLayout *m_list;
    QList<QPushButton *> m_actions;
};

// The button on the members card; draws nothing when no activities client is above it.
class RemovedMembersButton : public QWidget {
    Q_OBJECT
public:
    explicit RemovedMembersButton(QString roomId, QWidget *parent = nullptr);

    [[nodiscard]] QPushButton *button() const { return m_button; }
    // Opens the sheet over this window; null when there is no client.
    RemovedMembersSheet *open();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void follow();

    QString m_roomId;
    QPushButton *m_button;
    QMetaObject::Connection m_scope;
    bool m_inserted = false;
};

} // namespace tolvane::ui
