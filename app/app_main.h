#pragma once

#include <QStringList>

#include <functional>

class QWidget;

namespace tolvane {

namespace platform {
class LinkChannel;
}

// What the host hands to the application library: nothing crosses between the two but this.
struct AppLaunch {
    QStringList arguments;                      // passed on; the application does not read them
    platform::LinkChannel* links = nullptr;     // single-instance link hand-off and launch link
    std::function<void()> rootPlaced;           // called once, when `container` first has something to
                                                // show: the waiting state or the root screen
    bool registerUrlScheme = true;              // tests keep the user's scheme registration untouched
};

struct Settings;

// The application's entry point: builds every service once, in order, then places the root screen
// into `container` (the host window's content area). With a stored session it first places the
// waiting state there, so the window need not wait for the restore. Returns at once; start-up
// continues on the event loop.
void startApplication(QWidget* container, AppLaunch launch);
// The same with explicit settings (tests point these at their own service stack).
void startApplication(QWidget* container, AppLaunch launch, const Settings& settings);

}  // namespace tolvane
