// The stack walk: the return addresses of the calling thread's frames and their images.
#include "platform/platform.h"

#include <cstdint>

#include <dlfcn.h>
#include <unwind.h>

namespace rump::platform {

namespace {

// More frames than this means the unwinder is going round in circles on a damaged stack.
constexpr int maxStackFrames = 4096;

struct StackWalk {
    StackFrameVisitor visit = nullptr;
    void* context = nullptr;
    int framesSeen = 0;
    bool pastFirstFrame = false; // the thread's first frame was visited
    StackWalkEnd end = StackWalkEnd::Completed;
};

std::string_view withoutDirectory(const char* path) {
    const std::string_view name = path == nullptr ? "" : path;
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

_Unwind_Reason_Code visitFrame(_Unwind_Context* unwound, void* argument) {
    StackWalk& walk = *static_cast<StackWalk*>(argument);
    // The first frame is walkStack's own.
    if (walk.framesSeen++ == 0) {
        return _URC_NO_REASON;
    }
    if (walk.framesSeen > maxStackFrames) {
        walk.end = StackWalkEnd::Abnormal;
        return _URC_NORMAL_STOP;
    }
    int beforeInstruction = 0;
    const std::uintptr_t pc = _Unwind_GetIPInfo(unwound, &beforeInstruction);
    // The thread's first frame marks its return address as undefined, and the unwinder hands on
    // one more frame, which returns nowhere: address 0.
    if (pc == 0) {
        walk.pastFirstFrame = true;
        return _URC_NO_REASON;
    }
    // A return address can lie just past the end of its routine, after a call that does not
    // return; the call instruction before it tells the image for sure.
    const std::uintptr_t inCall = beforeInstruction != 0 ? pc : pc - 1;
    Dl_info image{};
    // The unwinder gives an address as an integer, dladdr takes it as a pointer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const bool found = dladdr(reinterpret_cast<const void*>(inCall), &image) != 0;
    const StackFrame frame{pc, found ? withoutDirectory(image.dli_fname) : ""};
    if (!walk.visit(frame, walk.context)) {
        walk.end = StackWalkEnd::StoppedByVisitor;
        return _URC_NORMAL_STOP;
    }
    return _URC_NO_REASON;
}

} // namespace

// Not inlined: its own frame is the one the walk leaves out.
[[gnu::noinline]] StackWalkEnd walkStack(StackFrameVisitor visit, void* context) {
    StackWalk walk{visit, context};
    const _Unwind_Reason_Code reason = _Unwind_Backtrace(visitFrame, &walk);
    // The unwinder says "end of stack" also where it finds no unwind information for a frame and
    // so cannot step past it: the walk then stops at a frame that returns somewhere.
    if (walk.end == StackWalkEnd::Completed &&
        (reason != _URC_END_OF_STACK || !walk.pastFirstFrame)) {
        walk.end = StackWalkEnd::Abnormal;
    }
    return walk.end;
}

} // namespace rump::platform
