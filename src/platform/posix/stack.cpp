// The stack walk: the return addresses of the calling thread's frames and their images.
#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>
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

// The program's own image: where the loader put it, and the name of the file it was loaded from.
// The loader names the program by the name the process was given (argv[0]), which whoever starts
// it chooses freely, or leaves out; the file is named by the system instead: the link
// /proc/self/exe, or, without /proc, the path the program was started by (AT_EXECFN).
struct ProgramImage {
    const void* base = nullptr;
    std::array<char, 4096> path{};
};

ProgramImage findProgramImage() {
    ProgramImage program;
    Dl_info entry{};
    // The entry point lies in the program's image.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (dladdr(reinterpret_cast<const void*>(getauxval(AT_ENTRY)), &entry) != 0) {
        program.base = entry.dli_fbase;
    }
    const ssize_t length = readlink("/proc/self/exe", program.path.data(), program.path.size() - 1);
    if (length > 0) {
        program.path[std::size_t(length)] = '\0';
        return program;
    }
    // The loader's records are integers; this one is the address of the path's text.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started != nullptr) {
        std::strncpy(program.path.data(), started, program.path.size() - 1);
    }
    return program;
}

// The file name of the image that holds an address, as found by dladdr.
std::string_view imageName(const Dl_info& image) {
    // Found once, by the first walk; takes no memory from the heap.
    static const ProgramImage program = findProgramImage();
    if (program.base != nullptr && image.dli_fbase == program.base) {
        return withoutDirectory(program.path.data());
    }
    return withoutDirectory(image.dli_fname);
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
    const StackFrame frame{pc, found ? imageName(image) : ""};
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
