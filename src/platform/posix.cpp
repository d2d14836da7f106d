// The operating-system layer on POSIX systems (Linux and the BSDs).
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <unwind.h>

namespace rump::platform {

namespace {

bool standardOutputAbsent = false;

// Whether a hang-up of the terminal reaches the console event handler (it was not ignored).
std::atomic<bool> hangUpRouted{false};

// Whether control-C and the like reach the console event handler, which gives the terminal its
// mode back. Without it they would end the process with the terminal left without echo, so the
// key test then leaves the terminal's mode alone.
std::atomic<bool> consoleEventsHandled{false};

// Moves a descriptor above the standard streams, so that nothing this process opens can ever
// stand in for one of them.
int aboveStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

// The kinds of failure of the system's error codes; a code not listed is ErrorKind::Other.
struct CodeKind {
    int code;
    ErrorKind kind;
};

constexpr CodeKind codeKinds[] = {
    {ENOENT, ErrorKind::FileNotFound},      {ENOTDIR, ErrorKind::PathNotFound},
    {EACCES, ErrorKind::AccessDenied},      {EPERM, ErrorKind::AccessDenied},
    {EISDIR, ErrorKind::AccessDenied},      {EROFS, ErrorKind::WriteProtected},
    {ETXTBSY, ErrorKind::WriteProtected},   {EWOULDBLOCK, ErrorKind::SharingViolation},
    {ENODEV, ErrorKind::NoSuchDevice},      {ENXIO, ErrorKind::NoSuchDevice},
    {EINVAL, ErrorKind::InvalidName},       {ELOOP, ErrorKind::InvalidName},
    {ENAMETOOLONG, ErrorKind::NameTooLong}, {EMFILE, ErrorKind::TooManyOpenFiles},
    {ENFILE, ErrorKind::TooManyOpenFiles},
};

SystemError errorFromErrno(int code) {
    for (const CodeKind& known : codeKinds) {
        if (known.code == code) {
            return {known.kind, code};
        }
    }
    return {ErrorKind::Other, code};
}

SystemError lastError() {
    return errorFromErrno(errno);
}

// The terminal the key test watches, and the mode it had before the key test changed it. The
// mutex is shared by the key test and the end of the process, so that the mode is never changed
// again once the process has begun to end.
struct TerminalState {
    std::mutex mutex;
    Handle fd = invalidHandle;
    bool modeChanged = false;
    termios original{};
};

TerminalState& terminal() {
    static TerminalState state;
    return state;
}

bool inForeground(Handle fd) {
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

// ---------------------------------------------------------------------------------------------
// Process

void prepareProcess() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            standardOutputAbsent = standardOutputAbsent || fd == STDOUT_FILENO;
            // Reserved with the null device; open() returns the lowest free descriptor.
            open("/dev/null", O_RDWR);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void exitProcess(int status) {
    TerminalState& state = terminal();
    // Never unlocked: the key test must not change the mode again while the process ends.
    state.mutex.lock();
    // From the background the shell owns the terminal's mode, and a change would stop us.
    if (state.modeChanged && inForeground(state.fd)) {
        tcsetattr(state.fd, TCSANOW, &state.original);
    }
    _exit(status);
}

// ---------------------------------------------------------------------------------------------
// Files

OpenResult openFile(std::string_view name, Access access, Sharing sharing) {
    const std::string path(name);
    // O_NONBLOCK keeps the open itself from waiting (a FIFO of that name); it is cleared below.
    // Only a writer creates the file: a reader opens what is there.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= access == Access::ReadWrite ? O_RDWR | O_CREAT : O_RDONLY;
    const int fd = aboveStandardStreams(open(path.c_str(), flags, 0666));
    if (fd < 0) {
        return {invalidHandle, lastError()};
    }
    struct stat info {};
    const int status = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || status == -1 ||
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const SystemError error = S_ISDIR(info.st_mode) ? errorFromErrno(EISDIR) : lastError();
        close(fd);
        return {invalidHandle, error};
    }
    if (sharing == Sharing::OthersMayRead) {
        // A writer holds the file exclusively and a reader shares it with readers only, so a
        // second writer, or a reader that forbids writers, is refused while one is there.
        const int lock = access == Access::ReadWrite ? LOCK_EX : LOCK_SH;
        if (flock(fd, lock | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            close(fd);
            return {invalidHandle, {ErrorKind::SharingViolation, EWOULDBLOCK}};
        }
        // Any other locking failure means the file system keeps no locks: open unlocked.
    }
    return {fd, {}};
}

std::string fullPath(std::string_view name, std::size_t maxLength) {
    std::string directory(256, '\0');
    while (getcwd(directory.data(), directory.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::string(name);
        }
        directory.resize(directory.size() * 2);
    }
    directory.resize(std::strlen(directory.c_str()));
    std::string path = directory;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path.size() <= maxLength ? path : std::string(name);
}

DeviceKind deviceKind(Handle handle) {
    struct stat info {};
    if (handle < 0 || fstat(handle, &info) != 0) {
        return DeviceKind::Unknown;
    }
    if (S_ISREG(info.st_mode)) {
        return DeviceKind::DiskFile;
    }
    if (S_ISCHR(info.st_mode)) {
        return DeviceKind::CharacterDevice;
    }
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        return DeviceKind::Pipe;
    }
    return DeviceKind::Unknown;
}

Handle standardOutput() {
    return standardOutputAbsent ? invalidHandle : STDOUT_FILENO;
}

namespace {

// Cuts off the `count` bytes just written at the end of a file by a request that then failed, so
// that the file ends with the last whole request. A file written in its middle, or anything that
// is not a file, is left as it is.
void takeBackPartialWrite(Handle handle, std::size_t count) {
    struct stat info {};
    const off_t position = lseek(handle, 0, SEEK_CUR);
    if (count == 0 || position < off_t(count) || fstat(handle, &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_size != position) {
        return;
    }
    if (ftruncate(handle, position - off_t(count)) == 0) {
        lseek(handle, position - off_t(count), SEEK_SET);
    }
}

} // namespace

SystemError writeAll(Handle handle, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(handle, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const SystemError error = written == 0 ? errorFromErrno(EIO) : lastError();
            takeBackPartialWrite(handle, done);
            return error;
        }
        done += std::size_t(written);
    }
    return {};
}

SystemError cutAtCurrentPosition(Handle handle) {
    const off_t position = lseek(handle, 0, SEEK_CUR);
    if (position < 0 || ftruncate(handle, position) != 0) {
        return lastError();
    }
    return {};
}

SystemError closeHandle(Handle handle) {
    // On EINTR the descriptor is released all the same (Linux, the BSDs): not a failure.
    if (close(handle) != 0 && errno != EINTR) {
        return lastError();
    }
    return {};
}

void writeStandardError(std::string_view text) {
    writeAll(STDERR_FILENO, text);
}

std::string_view describeError(int code, std::span<char> room) {
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(code, room.data(), room.size());
#else
    const char* text = strerror_r(code, room.data(), room.size()) == 0 ? room.data() : "";
#endif
    // What C libraries say of a code they do not know is no description.
    const std::string_view description = text == nullptr ? "" : text;
    if (description.starts_with("Unknown error") || description == "No error information") {
        return {};
    }
    return description;
}

// ---------------------------------------------------------------------------------------------
// Stack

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

// ---------------------------------------------------------------------------------------------
// Console events

void installConsoleEventHandler(ConsoleEventHandler handler) {
    struct Route {
        int signal;
        ConsoleEvent event;
    };
    static constexpr Route routes[] = {
        {SIGINT, ConsoleEvent::ControlC},
        {SIGQUIT, ConsoleEvent::ControlBreak},
        {SIGHUP, ConsoleEvent::WindowClose},
    };
    sigset_t signals;
    sigemptyset(&signals);
    for (const Route& route : routes) {
        struct sigaction current {};
        sigaction(route.signal, nullptr, &current);
        // A signal ignored from the start (nohup, a background job without job control) stays
        // ignored, as the one who started us asked.
        if (current.sa_handler != SIG_IGN) {
            sigaddset(&signals, route.signal);
            hangUpRouted = hangUpRouted || route.signal == SIGHUP;
        }
    }
    // Blocked here, before any other thread exists, so every thread inherits the block and the
    // signals reach only the waiting thread below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        std::thread([signals, handler] {
            for (;;) {
                int signal = 0;
                if (sigwait(&signals, &signal) != 0) {
                    continue;
                }
                for (const Route& route : routes) {
                    if (route.signal == signal) {
                        handler(route.event);
                    }
                }
            }
        }).detach();
        consoleEventsHandled = true;
    } catch (const std::system_error&) {
        // No thread to receive them: the signals keep their default effect and end the process.
        hangUpRouted = false;
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Console input

Handle openConsoleInput() {
    const int fd = aboveStandardStreams(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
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
    if (hangUpRouted) {
        lock.unlock();
        kill(getpid(), SIGHUP);
        for (;;) {
            pause();
        }
    }
    return -1;
}

} // namespace

long pendingConsoleInput(Handle console) {
    TerminalState& state = terminal();
    std::unique_lock lock(state.mutex);
    const pid_t foreground = tcgetpgrp(console);
    if (foreground < 0) {
        return terminalHungUp(lock);
    }
    if (foreground != getpgrp() || (consoleEventsHandled && !passKeysAtOnce(state))) {
        return 0;
    }
    int pending = 0;
    if (ioctl(console, FIONREAD, &pending) != 0) {
        return terminalHungUp(lock);
    }
    return pending;
}

} // namespace rump::platform
