#pragma once

// Stands for the desktop system's global keys where the suite has no X server: it reports what
// was taken, refuses the combinations another program "holds", and presses keys on request.

#include "platform/platform_global_shortcuts.h"

#include <QSet>

#include <optional>

namespace tolvane::test {

class SystemKeys final : public platform::GlobalShortcuts {
public:
    bool hasGlobalKeys = true;
    QSet<QString> heldByOthers;
    std::optional<QString> toggle;  // the combination taken for the toggle
    std::optional<QString> talk;    // the key watched for push to talk

    bool supported() const override { return hasGlobalKeys; }
    Grab probe(const platform::KeyCombination& combination) override
    {
        return heldByOthers.contains(combination.toText()) ? Grab::heldElsewhere : Grab::taken;
    }
    Grab setToggle(const std::optional<platform::KeyCombination>& combination) override
    {
        toggle.reset();
        if (!combination)
            return Grab::taken;
        if (probe(*combination) != Grab::taken)
            return Grab::heldElsewhere;
        toggle = combination->toText();
        return Grab::taken;
    }
    bool setPushToTalk(const std::optional<platform::KeyCombination>& combination) override
    {
        talk = combination ? std::optional(combination->toText()) : std::nullopt;
        return true;
    }
    void pressToggle() { emit togglePressed(); }
    void talkKey(bool down) { emit pushToTalk(down); }
};

}  // namespace tolvane::test
