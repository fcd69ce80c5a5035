#pragma once

// One person on the local stack for the activities suites: a caller (stack_caller.h) with a
// media engine of their own.

#include "stack_caller.h"

#include <memory>

namespace tolvane::test {

struct ActivityParty : StackCaller {
    std::unique_ptr<rtc::media::MediaEngine> engine;

    ~ActivityParty() { voice.reset(); }  // the controller goes before the engine it uses
};

inline std::unique_ptr<ActivityParty> makeActivityParty(StackPeople& people, const StackEnv& env, const QDir& folder,
                                                        const QString& name)
{
    auto party = std::make_unique<ActivityParty>();
    party->engine = std::make_unique<rtc::media::MediaEngine>();
    party->start(people, env, folder, *party->engine, name);
    return party;
}

}  // namespace tolvane::test
