// Console input: the terminal the key test watches, the mode it gives it, the key presses waiting,
// and the idle wait between two tests.
#include "platform/platform.h"
#include "platform/posix/posix.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace rump::platform {

namespace {

// The terminal the key test watches, the mode it had before the key test changed it, and the mode
// the key test gave it. The mutex is shared by the key test and the end of the process, so that
// the mode is never changed again once the process has begun to end. The signal handlers of the
// main thread read the same fields without the mutex: the key test writes them with every signal
// but SIGTTOU blocked, and `taken` is set only once both modes are in place.
struct TerminalState {
    std::mutex mutex;
    std::atomic<int> fd{-1};
    termios original{};
    termios ours{};
    std::atomic<bool> taken{false}; // the terminal was given `ours` and not given back since
};

TerminalState& terminal() {
    static TerminalState state;
    return state;
}

bool inForeground(int fd) {
    return tcgetpgrp(fd) == getpgrp();
}

bool sameMode(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag) {
        return false;
    }
    for (std::size_t i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i]) {
            return false;
        }
    }
    return true;
}

// Gives the terminal back its original mode, if the key test took it and the terminal is still in
// the mode the key test gave it: a program sharing the terminal (a pager in the same pipeline, a
// shell that took the terminal back) may have set a mode of its own since, and keeps it. From the
// background too, as the process is the last to have set the mode: SIGTTOU is held meanwhile, so
// that the change does not stop the process. Async-signal-safe.
void giveBack(TerminalState& state) {
    if (!state.taken) {
        return;
    }
    const int fd = state.fd;
    termios now{};
    if (tcgetattr(fd, &now) == 0 && sameMode(now, state.ours)) {
        sigset_t stop;
        sigset_t before;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &stop, &before);
        tcsetattr(fd, TCSANOW, &state.original);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    state.taken = false;
}

// Every signal blocked but SIGTTOU, which stops the process should it have been sent to the
// background meanwhile; restores the mask at the end of its scope.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigfillset(&held);
        sigdelset(&held, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_{};
};

// Non-canonical mode without echo, each byte readable on its own: a key press becomes countable at
// once, and nothing the user types is shown. Signal characters (control-C, control-\) keep their
// meaning. A mode without line editing and echo that someone else set (a pager) is left as it is.
// Runs on the main thread only, with the mutex held.
void passKeysAtOnce(TerminalState& state) {
    const SignalsHeld held;
    termios mode{};
    if (state.taken || tcgetattr(state.fd, &mode) != 0 || (mode.c_lflag & (ICANON | ECHO)) == 0) {
        return;
    }
    state.original = mode;
    mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // TCSANOW keeps whatever is already typed. Between the foreground check and this call the job
    // may have been sent to the background (control-Z, then bg); the change then stops it until it
    // is brought back, where it carries on.
    if (tcsetattr(state.fd, TCSANOW, &mode) == 0 && tcgetattr(state.fd, &state.ours) == 0) {
        state.taken = true;
    }
}

// The parent of a process, from /proc; -1 when it cannot be found out.
pid_t parentOf(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[512];
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) {
        return -1;
    }
    text[length] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, so the fields after it are found
    // from its last closing parenthesis.
    const char* end = text;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ')') {
            end = p;
        }
    }
    int parent = -1;
    char stateLetter = 0;
    return std::sscanf(end, ") %c %d", &stateLetter, &parent) == 2 ? pid_t(parent) : -1;
}

// Whether the process's group is orphaned: no process of the session outside the group is the
// parent of one inside, so no shell of the session can ever bring it to the foreground. Looked at
// along the line of the process's ancestors: the first one outside the group decides, by being in
// the session (not orphaned) or not (orphaned), as does the lack of one. A parent that ends while
// it is looked at hands the process to another, which is looked at in its turn. When the ancestors
// cannot be found out, the group counts as not orphaned.
bool groupOrphaned() {
    constexpr int maxSteps = 64;
    const pid_t group = getpgrp();
    const pid_t session = getsid(0);
    pid_t ancestor = getppid();
    for (int step = 0; step < maxSteps; ++step) {
        if (ancestor <= 0) {
            return true;
        }
        const pid_t itsSession = getsid(ancestor);
        const pid_t itsGroup = getpgid(ancestor);
        if (itsSession < 0 || itsGroup < 0) {
            if (errno != ESRCH) {
                return true; // another session, which the system keeps from us
            }
            ancestor = getppid();
            continue;
        }
        if (itsSession != session) {
            return true;
        }
        if (itsGroup != group) {
            return false;
        }
        ancestor = parentOf(ancestor);
        if (ancestor < 0) {
            return false;
        }
    }
    return false;
}

} // namespace

// Gives the terminal back the mode it had before the key test changed it, for the rest of the
// process's life: the mutex is never unlocked again, so the key test cannot change the mode once
// the process has begun to end.
void posix::restoreTerminalForGood() {
    TerminalState& state = terminal();
    state.mutex.lock();
    giveBack(state);
}

void posix::giveTerminalBackFromHandler() {
    giveBack(terminal());
}

Handle openConsoleInput() {
    // A standard stream that already is the controlling terminal serves as it is: no descriptor
    // is needed, so the terminal is found even when the process may open no more files.
    int fd = -1;
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO && fd < 0; ++stream) {
        if (isatty(stream) && tcgetsid(stream) == getsid(0)) {
            fd = stream;
        }
    }
    if (fd < 0) {
        fd = posix::aboveStandardStreams(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
        // Something else may stand at that name (a container can bind the null device there): no
        // terminal, no console.
        if (fd >= 0 && !isatty(fd)) {
            close(fd);
            fd = invalidHandle;
        }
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
    if (foreground != getpgrp()) {
        // In the background the keys belong to the foreground job. An orphaned group can never
        // become the foreground job: no key can ever come.
        return groupOrphaned() ? -1 : 0;
    }
    passKeysAtOnce(state);
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0) {
        return terminalHungUp(lock);
    }
    return pending;
}

void awaitConsoleInput(Handle console) {
    constexpr int recheckMilliseconds = 100;
    constexpr int pauseMilliseconds = 10;
    pollfd watch{posix::descriptor(console), POLLIN, 0};
    if (!inForeground(watch.fd)) {
        // What waits on the terminal is the foreground job's: sleep, and look again.
        poll(nullptr, 0, recheckMilliseconds); // a sleep that a signal cuts short
        return;
    }
    // Something already waits that the key test did not count (an end of file in line mode, a
    // hang-up): a short pause keeps it from turning the wait into a spin.
    if (poll(&watch, 1, 0) != 0) {
        poll(nullptr, 0, pauseMilliseconds);
        return;
    }
    poll(&watch, 1, recheckMilliseconds);
}

} // namespace rump::platform
