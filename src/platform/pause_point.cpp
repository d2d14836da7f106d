// Pause points: the hook a test build of the program installs, and the points that call it.
#include "platform/platform.h"

#include <atomic>

namespace rump::platform {

namespace {

std::atomic<PausePointHook> pausePointHook{nullptr};

} // namespace

void setPausePointHook(PausePointHook hook) {
    pausePointHook.store(hook);
}

void pausePoint(std::string_view point) {
    if (const PausePointHook hook = pausePointHook.load(std::memory_order_relaxed)) {
        hook(point);
    }
}

} // namespace rump::platform
