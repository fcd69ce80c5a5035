#pragma once

// People for the friends suites: a verified account signed in on the local stack (stack_people.h)
// with the activities client start-up builds over it. Their voice controller has voice off: the
// friends page never places a call, and the activities client only needs one to exist.

#include "stack_people.h"

#include "activities/activities_room_activities.h"
#include "voice/voice_controller.h"

#include <memory>

namespace tolvane::test {

struct FriendsPerson {
    StackPerson person;
    std::unique_ptr<voice::VoiceController> voice;
    std::unique_ptr<activities::RoomActivities> activities;  // last: goes first

    ~FriendsPerson()
    {
        activities.reset();
        voice.reset();
    }

    [[nodiscard]] const QString &id() const { return person.account.uid; }

    // An activities client of this person over `http` and `clock` (the backend by default).
    [[nodiscard]] std::unique_ptr<activities::RoomActivities> client(
        const StackEnv &env, core::HttpTransport &http = core::NetworkHttpTransport::shared(),
        core::Clock &clock = core::Clock::system()) const
    {
        return std::make_unique<activities::RoomActivities>(*person.auth, env.settings.voiceTokenUrl(),
                                                            person.auth->idTokenSource(), *voice, http, clock);
    }
};

inline std::unique_ptr<FriendsPerson> makeFriendsPerson(StackPeople &people, const StackEnv &env, const QString &name)
{
    auto someone = std::make_unique<FriendsPerson>();
    people.signIn(someone->person, name.toLower(), name);
    voice::VoiceControllerSetup setup;
    setup.auth = someone->person.auth.get();
    setup.voiceEnabled = false;
    someone->voice = std::make_unique<voice::VoiceController>(std::move(setup));
    someone->activities = someone->client(env);
    return someone;
}

}  // namespace tolvane::test
