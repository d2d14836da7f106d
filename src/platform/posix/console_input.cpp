// Console input: the terminal the key test watches, the mode it gives it, the key presses waiting.
#include "platform/platform.h"
#include "platform/posix/posix.h"

#include <mutex>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace rump::platform {

namespace {

// The terminal the key test watches, and the mode it had before the key test changed it. The
// mutex is shared by the key test and the end of the process, so that the mode is never changed
// again once the process has begun to end.
struct TerminalState {
    std::mutex mutex;
    int fd = -1;
    bool modeChanged = false;
    termios original{};
};

TerminalState& terminal() {
    static TerminalState state;
    return state;
}

bool inForeground(int fd) {
    return tcgetpgrp(fd) == getpgrp();
}

// Non-canonical mode without echo: a key press becomes countable at once, and nothing the user
// types is shown. Signal characters (control-C, control-\) keep their meaning.
bool passKeysAtOnce(TerminalState& state) {
    termios mode{};
    if (tcgetattr(state.fd, &mode) != 0) {
        return false;
    }
    if (!state.modeChanged) {
        state.original = mode;
    }
    if ((mode.c_lflag & (ICANON | ECHO)) != 0) {
        mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
        // TCSANOW keeps whatever is already typed. Between the foreground check and this call
        // the job may have been sent to the background (control-Z, then bg); the change then
        // stops it until it is brought back, where it carries on.
        if (tcsetattr(state.fd, TCSANOW, &mode) != 0) {
            return false;
        }
        state.modeChanged = true;
    }
    return true;
}

} // namespace

// Gives the terminal back the mode it had before the key test changed it, for the rest of the
// process's life: the mutex is never unlocked again, so the key test cannot change the mode once
// the process has begun to end.
void posix::restoreTerminalForGood() {
    TerminalState& state = terminal();
    state.mutex.lock();
    // From the background the shell owns the terminal's mode, and a change would stop us.
    if (state.modeChanged && inForeground(state.fd)) {
        tcsetattr(state.fd, TCSANOW, &state.original);
    }
}

Handle openConsoleInput() {
    int fd = posix::aboveStandardStreams(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    // Something else may stand at that name (a container can bind the null device there): no
    // terminal, no console.
    if (fd >= 0 && !isatty(fd)) {
        close(fd);
        fd = invalidHandle;
    }
    if (fd >= 0) {
        const std::lock_guard lock(terminal().mutex);
        terminal().fd = fd;
    }
    return fd;
}

namespace {

// The terminal was hung up: its window was closed. The hang-up signal may reach the event thread
// only after the key test has seen the terminal gone; the event is delivered here so that it is
// not lost in a run that would otherwise end normally, and the event thread ends the process.
long terminalHungUp(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    if (deliverWindowClose()) {
        awaitProcessEnd();
    }
    return -1;
}

} // namespace

long pendingKeyPresses(Handle console, KeyPressTest /*counts*/) {
    const int fd = posix::descriptor(console);
    TerminalState& state = terminal();
    std::unique_lock lock(state.mutex);
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground < 0) {
        return terminalHungUp(lock);
    }
    if (foreground != getpgrp() || (posix::consoleEventsHandled && !passKeysAtOnce(state))) {
        return 0;
    }
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0) {
        return terminalHungUp(lock);
    }
    return pending;
}

} // namespace rump::platform
