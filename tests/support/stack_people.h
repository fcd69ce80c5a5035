#pragma once

// People on the local stack: a verified account signed in with the real account service, document
// store client, rooms and profiles repositories — what the end-to-end screen suites start from.

#include "desktop/desktop_auth.h"
#include "desktop/desktop_firestore.h"
#include "desktop/desktop_profiles.h"
#include "desktop/desktop_rooms.h"
#include "platform/platform_link_opener.h"
#include "platform/platform_secure_store.h"
#include "stack_env.h"
#include "test_services.h"

#include <QTemporaryDir>

#include <memory>

namespace tolvane::test {

struct StackPerson {
    std::unique_ptr<platform::FileSecureStore> secrets;
    std::unique_ptr<desktop::DesktopAuth> auth;
    std::unique_ptr<desktop::DesktopFirestore> store;
    std::unique_ptr<desktop::DesktopRooms> rooms;
    std::unique_ptr<desktop::DesktopProfiles> profiles;
    domain::Account account;
};

class StackPeople {
public:
    explicit StackPeople(StackEnv env) : m_env(std::move(env)) {}

    // Creates a verified account named `name` and signs `person` in, their services sending through
    // `http` (the network when none); throws when that fails.
    void signIn(StackPerson& person, const QString& tag, const QString& name, core::HttpTransport* http = nullptr);

private:
    StackEnv m_env;
    QTemporaryDir m_dir;
    NoBrowser m_browser;
    int m_count = 0;
};

}  // namespace tolvane::test
