// The key test: whether a key press waits on the console, without reading it; and the idle wait
// between two tests.
//
// The console is the console's own input (on POSIX systems the controlling terminal), never
// standard input, so a redirected standard input changes nothing. The system looks at what waits
// there without removing it, so the key press stays there for the next reader; which key events
// count is decided by the console's key tables (key_press.cpp).
#include "output/key_press.h"
#include "output/output.h"
#include "platform/platform.h"

#include <mutex>

namespace rump::output {

namespace {

enum class ConsoleState { NotOpened, Open, Failed };

struct ConsoleInput {
    std::mutex lock; // the process's console-input lock, held for each whole test
    ConsoleState state = ConsoleState::NotOpened;
    platform::Handle handle = platform::invalidHandle;
};

ConsoleInput& consoleInput() {
    static ConsoleInput input;
    return input;
}

// Opens the console input at the first use; a failed open is never tried again.
bool ensureOpen(ConsoleInput& input) {
    if (input.state == ConsoleState::NotOpened) {
        input.handle = platform::openConsoleInput();
        input.state =
            input.handle == platform::invalidHandle ? ConsoleState::Failed : ConsoleState::Open;
    }
    return input.state == ConsoleState::Open;
}

} // namespace

bool keyPending() {
    ConsoleInput& input = consoleInput();
    const std::lock_guard lock(input.lock);
    if (!ensureOpen(input)) {
        return false;
    }
    const long pending = platform::pendingKeyPresses(input.handle, countsAsKeyPress);
    if (pending < 0) {
        // The terminal is gone (hung up): no key can arrive on it any more.
        input.state = ConsoleState::Failed;
        return false;
    }
    return pending > 0;
}

void awaitConsoleInput() {
    ConsoleInput& input = consoleInput();
    platform::Handle handle = platform::invalidHandle;
    {
        const std::lock_guard lock(input.lock);
        if (input.state == ConsoleState::Open) {
            handle = input.handle;
        }
    }
    // The sleep holds no lock: the console's handle stays open to the end of the process.
    if (handle != platform::invalidHandle) {
        platform::awaitConsoleInput(handle);
    }
}

bool consoleInputAvailable() {
    ConsoleInput& input = consoleInput();
    const std::lock_guard lock(input.lock);
    return ensureOpen(input);
}

} // namespace rump::output
