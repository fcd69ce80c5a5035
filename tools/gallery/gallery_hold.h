#pragma once

// What a state leaves waiting so its screen stays in that moment: `co_await GalleryHold()` suspends
// the operation until the state is torn down. main.cpp then calls releaseHolds(), which fails every
// held operation so the coroutines waiting on it finish instead of leaking. The screens are gone by
// then, so their guards drop the failure.

#include "core/core_errors.h"

#include <coroutine>
#include <vector>

namespace tolvane::gallery {

namespace detail {

inline std::vector<std::coroutine_handle<>> &heldOperations()
{
    static std::vector<std::coroutine_handle<>> held;
    return held;
}

}  // namespace detail

class GalleryHold {
public:
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { detail::heldOperations().push_back(handle); }
    // Only releaseHolds() resumes a hold.
    void await_resume() const { throw core::AbortedError(QStringLiteral("the gallery state was closed")); }
};

// Fails every held operation, including any held again while the failures unwind.
inline void releaseHolds()
{
    auto &held = detail::heldOperations();
    while (!held.empty()) {
        const std::coroutine_handle<> handle = held.front();
        held.erase(held.begin());
        handle.resume();
    }
}

}  // namespace tolvane::gallery
