#pragma once

#include "domain/domain_records.h"
#include "ui/shell/shell_app.h"

#include <QPointer>
#include <QWidget>

namespace tolvane::ui {

class PageStack;

// The signed-in area: its own page stack starting at the room library, and the place where
// incoming invite codes become a joined room whose page opens.
class AccountNavigation final : public QWidget {
    Q_OBJECT
public:
    AccountNavigation(domain::Account account, AppServices services, QWidget* parent = nullptr);

    [[nodiscard]] const domain::Account& account() const { return m_account; }
    void setAccount(const domain::Account& account) { m_account = account; }
    [[nodiscard]] PageStack* pages() const { return m_pages; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] QWidget* roomPage(const domain::SavedRoom& room) const;
    [[nodiscard]] QWidget* settingsPage(domain::AuthGateway* auth) const;
    void scopesChanged();
    void scheduleInviteCheck();
    QCoro::Task<> openInvite();
    void showJoinFailure(const QString& code, const QString& message);

    domain::Account m_account;
    AppServices m_services;
    PageStack* m_pages;
    QPointer<data::InviteInbox> m_inbox;
    QMetaObject::Connection m_inboxConnection;
    bool m_profileEnsured = false;
    bool m_openingInvite = false;
    bool m_started = false;
};

}  // namespace tolvane::ui
