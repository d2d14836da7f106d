// The stack walk of the traceback, by the unwind tables of the images (what the system's own
// stack walker reads on this processor), and the image names by the loader.
#include "platform/windows/win32.h"

#if !defined(__x86_64__) && !defined(_M_X64)
#error "The stack walk reads the x86-64 registers; another processor needs its own."
#endif

namespace rump::platform {

namespace {

// More frames than this means the walk is going round in circles on a damaged stack.
constexpr int maxStackFrames = 4096;

std::string_view withoutDirectory(std::string_view path) {
    const auto separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The file name of the image that holds the address, in `room`; empty when no image does.
std::string_view imageNameAt(DWORD64 address, std::span<char> room) {
    HMODULE image = nullptr;
    constexpr DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (!GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(address), &image)) {
        return {};
    }
    const DWORD length = GetModuleFileNameA(image, room.data(), static_cast<DWORD>(room.size()));
    return withoutDirectory({room.data(), length});
}

} // namespace

// Not inlined: its own frame is the one the walk leaves out.
//
// On x86-64 every routine that calls another one has an entry in its image's unwind table; only
// a routine that calls nothing (a leaf) may have none, and a leaf is always the innermost frame,
// which here is walkStack's own. So past the first step a frame without an entry is one that
// cannot be unwound. The walk is complete when a step finds return address 0: the thread's first
// routine returns nowhere.
[[gnu::noinline]] StackWalkEnd walkStack(StackFrameVisitor visit, void* context) {
    CONTEXT registers{};
    RtlCaptureContext(&registers);
    char imageRoom[MAX_PATH];
    for (int frames = 0; frames <= maxStackFrames; ++frames) {
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION routine = RtlLookupFunctionEntry(registers.Rip, &imageBase, nullptr);
        if (routine == nullptr) {
            return StackWalkEnd::Abnormal;
        }
        const DWORD64 stackBefore = registers.Rsp;
        PVOID handlerData = nullptr;
        DWORD64 establisherFrame = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, registers.Rip, routine, &registers,
                         &handlerData, &establisherFrame, nullptr);
        if (registers.Rip == 0) {
            return StackWalkEnd::Completed;
        }
        // Every step leaves a frame behind, so the stack pointer moves outward.
        if (registers.Rsp <= stackBefore) {
            return StackWalkEnd::Abnormal;
        }
        // A return address can lie just past the end of its routine, after a call that does not
        // return; the call instruction before it tells the image for sure.
        const StackFrame frame{static_cast<std::uintptr_t>(registers.Rip),
                               imageNameAt(registers.Rip - 1, imageRoom)};
        if (!visit(frame, context)) {
            return StackWalkEnd::StoppedByVisitor;
        }
    }
    return StackWalkEnd::Abnormal;
}

} // namespace rump::platform
