#pragma once

// A handle the LiveKit library gave us (room, participant, publication, track, source, stream,
// buffer). Owned handles must be dropped exactly once; this one drops on destruction.

#include <cstdint>
#include <utility>

namespace tolvane::rtc::livekit {

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(std::uint64_t id) : m_id(id) {}
    OwnedHandle(OwnedHandle&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    [[nodiscard]] std::uint64_t id() const { return m_id; }
    [[nodiscard]] explicit operator bool() const { return m_id != 0; }

    // Drops the handle now.
    void reset();
    // Gives up ownership without dropping (the library took the handle over).
    std::uint64_t release() { return std::exchange(m_id, 0); }

private:
    std::uint64_t m_id = 0;
};

}  // namespace tolvane::rtc::livekit
