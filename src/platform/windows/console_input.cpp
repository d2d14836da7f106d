// The console's input, for the key test: its queue of events is looked at without removing any,
// and waited on between two looks.
#include "platform/windows/win32.h"

#include <memory>
#include <new>

namespace rump::platform {

using win32::layerHandle;
using win32::systemHandle;

Handle openConsoleInput() {
    HANDLE input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    // What opens under that name is a console's input only if it has a console's mode.
    if (input != INVALID_HANDLE_VALUE && !GetConsoleMode(input, &mode)) {
        CloseHandle(input);
        return invalidHandle;
    }
    return layerHandle(input);
}

namespace {

static_assert(rightAltPressed == RIGHT_ALT_PRESSED && leftAltPressed == LEFT_ALT_PRESSED &&
              rightCtrlPressed == RIGHT_CTRL_PRESSED && leftCtrlPressed == LEFT_CTRL_PRESSED &&
              shiftPressed == SHIFT_PRESSED && enhancedKey == ENHANCED_KEY);

// Room for this many events comes from the stack; more come from the heap.
constexpr DWORD eventsOnStack = 50;
static_assert(eventsOnStack * sizeof(INPUT_RECORD) <= 1024);

KeyEvent keyEventOf(const KEY_EVENT_RECORD& key) {
    return {key.bKeyDown != FALSE, key.wVirtualScanCode,
            static_cast<unsigned char>(key.uChar.AsciiChar), key.dwControlKeyState};
}

} // namespace

long pendingKeyPresses(Handle console, KeyPressTest counts) {
    HANDLE input = systemHandle(console);
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(input, &pending) || pending == 0) {
        return 0;
    }
    INPUT_RECORD onStack[eventsOnStack];
    std::unique_ptr<INPUT_RECORD[]> onHeap;
    INPUT_RECORD* room = onStack;
    if (pending > eventsOnStack) {
        onHeap.reset(new (std::nothrow) INPUT_RECORD[pending]);
        if (onHeap == nullptr) {
            return 0;
        }
        room = onHeap.get();
    }
    DWORD copied = 0;
    if (!PeekConsoleInputA(input, room, pending, &copied) || copied == 0 || copied > pending) {
        return 0;
    }
    long presses = 0;
    for (DWORD i = 0; i < copied; ++i) {
        if (room[i].EventType == KEY_EVENT && counts(keyEventOf(room[i].Event.KeyEvent))) {
            ++presses;
        }
    }
    return presses;
}

void awaitConsoleInput(Handle console) {
    constexpr DWORD recheckMilliseconds = 100;
    constexpr DWORD pauseMilliseconds = 10;
    // The handle is signalled while any event waits in the queue, whether it is a key press or
    // not: events that the key test passed over keep it signalled until another reader takes
    // them, so a short pause stands in for the wait then.
    HANDLE input = systemHandle(console);
    if (WaitForSingleObject(input, 0) != WAIT_TIMEOUT) {
        Sleep(pauseMilliseconds);
        return;
    }
    WaitForSingleObject(input, recheckMilliseconds);
}

} // namespace rump::platform
