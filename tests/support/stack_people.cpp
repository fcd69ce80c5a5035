/*
 * Builds one signed-in person at a time on the local stack. The account is made and verified
 * through the identity emulator, then the person's own services sign in to it, each built on the
 * one before.
 */
#include "stack_people.h"

#include "test_wait.h"

#include <stdexcept>

namespace tolvane::test {

namespace {
const QString kPassword = QStringLiteral("correct horse 1");
}

void StackPeople::signIn(StackPerson& person, const QString& tag, const QString& name, core::HttpTransport* transport)
{
    // The emulator client keeps its default transport, so a transport passed in sees only the
    // requests of the person's services.
    IdentityEmulator identity(m_env);
    const auto user = wait(identity.createUser(uniqueEmail(tag), kPassword, name));
    wait(identity.setEmailVerified(user.uid));

    auto& http = transport ? *transport : core::NetworkHttpTransport::shared();
    auto& clock = core::Clock::system();
    // The counter gives each sign-in its own file, secrets-1.json then secrets-2.json, so people
    // sharing the folder do not share stored secrets.
    person.secrets = std::make_unique<platform::FileSecureStore>(
        m_dir.filePath(QStringLiteral("secrets-%1.json").arg(++m_count)));
    person.auth = std::make_unique<desktop::DesktopAuth>(m_env.settings, http, clock, *person.secrets, m_browser);
    wait(person.auth->signInWithEmail(user.email, kPassword));
    // Checked before the repositories are built, so a failed sign-in stops here.
    const auto account = person.auth->currentAccount();
    if (!account || !account->emailVerified)
        throw std::runtime_error("sign-in did not give a verified account");
    person.account = *account;
    person.store = std::make_unique<desktop::DesktopFirestore>(*person.auth, person.auth->idTokenSource(),
                                                               m_env.settings, http, clock);
    person.store->setFreshIdTokenSource(person.auth->freshIdTokenSource());
    person.rooms = std::make_unique<desktop::DesktopRooms>(
        *person.store, person.auth->idTokenSource(),
        m_env.settings.backendEndpoint(QStringLiteral("/api/rooms/delete")), http);
    person.rooms->setFreshIdTokenSource(person.auth->freshIdTokenSource());
    person.profiles = std::make_unique<desktop::DesktopProfiles>(*person.store);
}

}  // namespace tolvane::test
