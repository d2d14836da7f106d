// A frame the unwinder knows nothing of: this file is compiled without unwind tables (see
// CMakeLists.txt), so a stack walk that reaches the frame of callWithoutUnwindInfo cannot go on.
namespace rump::platform {

// Not inlined and not a tail call, so that its frame stands between the function and the caller.
[[gnu::noinline]] void callWithoutUnwindInfo(void (*function)(void*), void* argument) {
    function(argument);
    asm volatile("" ::: "memory");
}

} // namespace rump::platform
