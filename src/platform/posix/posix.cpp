// The operating-system layer on POSIX systems (Linux and the BSDs).
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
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

// A handle of this layer is a file descriptor.
int descriptor(Handle handle) {
    return static_cast<int>(handle);
}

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

namespace {

// Gives the terminal back the mode it had before the key test changed it, for the rest of the
// process's life: the mutex is never unlocked again, so the key test cannot change the mode once
// the process has begun to end.
void restoreTerminalForGood() {
    TerminalState& state = terminal();
    state.mutex.lock();
    // From the background the shell owns the terminal's mode, and a change would stop us.
    if (state.modeChanged && inForeground(state.fd)) {
        tcsetattr(state.fd, TCSANOW, &state.original);
    }
}

} // namespace

void exitProcess(int status) {
    pausePoint("exiting");
    restoreTerminalForGood();
    _exit(status);
}

void awaitProcessEnd() {
    for (;;) {
        pause();
    }
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

// Only these open: a directory, a block device (a disk reached through a link) or a socket is
// nothing to write a report into.
bool openableKind(mode_t mode) {
    return S_ISREG(mode) || S_ISCHR(mode) || S_ISFIFO(mode);
}

SystemError kindRefused(mode_t mode) {
    return S_ISDIR(mode) ? errorFromErrno(EISDIR) : SystemError{ErrorKind::AccessDenied, EACCES};
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether one of this process's standard streams writes to the file: `rump > "rump II.rez"`.
bool heldByStandardStream(const struct stat& file) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        const int status = fcntl(fd, F_GETFL);
        if (status != -1 && (status & O_ACCMODE) != O_RDONLY && fstat(fd, &stream) == 0 &&
            sameFile(stream, file)) {
            return true;
        }
    }
    return false;
}

// Whether any process holds the file open for writing, as far as the system tells: a read lease
// is granted only on a file that nobody has open for writing. Leases are granted on one's own
// files (or with the privilege to take them anywhere) and on some file systems only; where none
// can be had, nothing is known and the answer is false. Should a writer open the file during the
// few instructions the lease is held, the system tells the lease holder with a signal: SIGURG,
// whose default action is to be ignored, in place of SIGIO, whose default would end the process.
bool heldForWritingByAnyone(const std::string& path, const struct stat& file) {
#if defined(F_SETLEASE) && defined(F_SETSIG)
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0) {
        return false;
    }
    bool held = false;
    if (fstat(fd, &opened) == 0 && sameFile(opened, file) && fcntl(fd, F_SETSIG, SIGURG) == 0) {
        if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
            fcntl(fd, F_SETLEASE, F_UNLCK);
        } else {
            held = errno == EAGAIN;
        }
    }
    close(fd);
    return held;
#else
    (void)path;
    (void)file;
    return false;
#endif
}

// The refusals that an existing file meets before it is opened at all.
SystemError refusal(const std::string& path, const struct stat& file, Access access,
                    Sharing sharing) {
    if (!openableKind(file.st_mode)) {
        return kindRefused(file.st_mode);
    }
    if (!S_ISREG(file.st_mode)) {
        return {};
    }
    // A file nobody may write is write-protected, for the superuser too.
    if (access == Access::ReadWrite && (file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return {ErrorKind::WriteProtected, EACCES};
    }
    // A writer that is not a cooperating opener lets others read and write: it refuses only a
    // request that would keep writers out.
    if (sharing == Sharing::OthersMayRead &&
        (heldByStandardStream(file) || heldForWritingByAnyone(path, file))) {
        return {ErrorKind::SharingViolation, EWOULDBLOCK};
    }
    return {};
}

} // namespace

OpenResult openFile(std::string_view name, Access access, Sharing sharing) {
    const std::string path(name);
    struct stat before {};
    const bool exists = stat(path.c_str(), &before) == 0;
    if (exists) {
        if (const SystemError refused = refusal(path, before, access, sharing)) {
            return {invalidHandle, refused};
        }
    }
    // O_NONBLOCK keeps the open itself from waiting (a FIFO of that name) and refuses a FIFO
    // without a reader; it is cleared below. Only a writer creates the file: a reader opens what
    // is there. A FIFO is opened for writing only: opened for reading too, the process would be
    // its own reader, and the records would go nowhere.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (access == Access::ReadOnly) {
        flags |= O_RDONLY;
    } else if (exists && S_ISFIFO(before.st_mode)) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDWR | O_CREAT;
    }
    const int fd = aboveStandardStreams(open(path.c_str(), flags, 0666));
    if (fd < 0) {
        return {invalidHandle, lastError()};
    }
    struct stat info {};
    const int status = fcntl(fd, F_GETFL);
    const bool known = fstat(fd, &info) == 0 && status != -1;
    SystemError error;
    // Something else may have been put at the name between the look and the open.
    if (known && (!openableKind(info.st_mode) ||
                  (S_ISFIFO(info.st_mode) && (flags & O_ACCMODE) == O_RDWR))) {
        error = kindRefused(info.st_mode);
    } else if (!known || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        error = lastError();
    }
    if (error) {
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
    const int fd = descriptor(handle);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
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
void takeBackPartialWrite(int handle, std::size_t count) {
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

// Whether a write that failed with EIO went to a terminal that has been hung up. On a hung-up
// terminal every request fails the same way, the query of its mode included; a live terminal
// answers that query.
bool hungUpTerminal(int handle) {
    struct stat info {};
    termios mode{};
    return fstat(handle, &info) == 0 && S_ISCHR(info.st_mode) && tcgetattr(handle, &mode) != 0 &&
           errno == EIO;
}

// Waits until a handle in non-blocking mode can take more bytes (a pipe whose reader is slow, a
// terminal whose output is stopped), or until it fails.
void awaitRoom(int handle) {
    pollfd watch{handle, POLLOUT, 0};
    while (poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
}

} // namespace

SystemError writeAll(Handle handle, std::string_view bytes) {
    const int fd = descriptor(handle);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pausePoint("output-full");
            awaitRoom(fd);
            continue;
        }
        if (written <= 0) {
            const int code = written == 0 ? EIO : errno;
            const SystemError error = code == EIO && hungUpTerminal(fd)
                                          ? SystemError{ErrorKind::Disconnected, EIO}
                                          : errorFromErrno(code);
            takeBackPartialWrite(fd, done);
            return error;
        }
        done += std::size_t(written);
    }
    return {};
}

SystemError cutAtCurrentPosition(Handle handle) {
    const int fd = descriptor(handle);
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(fd, position) != 0) {
        return lastError();
    }
    return {};
}

SystemError closeHandle(Handle handle) {
    const int fd = descriptor(handle);
    // On EINTR the descriptor is released all the same (Linux, the BSDs): not a failure.
    if (close(fd) != 0 && errno != EINTR) {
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

namespace {

struct Route {
    int signal;
    ConsoleEvent event;
};

constexpr Route consoleEventRoutes[] = {
    {SIGINT, ConsoleEvent::ControlC},
    {SIGQUIT, ConsoleEvent::ControlBreak},
    {SIGHUP, ConsoleEvent::WindowClose},
};

// The other signals whose default action ends the process and that may reach it from outside
// during the key wait: a termination request, a CPU-time limit (the wait keeps a processor busy,
// so such a limit always runs out), the timers and the user signals.
constexpr int endingSignals[] = {SIGTERM, SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2};

// What the event thread waits for and whom it tells; written before the thread is created.
sigset_t routedSignals;
ConsoleEventHandler consoleEventHandler = nullptr;

// Ends the process by a signal's default action, after giving the terminal its mode back. The
// signal is blocked in every thread; raised on this one and unblocked here, it takes effect at
// once. Does not return.
[[noreturn]] void endBySignal(int signal) {
    restoreTerminalForGood();
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    awaitProcessEnd();
}

void* receiveSignals(void* /*unused*/) {
    for (;;) {
        int signal = 0;
        if (sigwait(&routedSignals, &signal) != 0) {
            continue;
        }
        for (const Route& route : consoleEventRoutes) {
            if (route.signal == signal) {
                consoleEventHandler(route.event);
            }
        }
        endBySignal(signal);
    }
}

// Adds a signal to those the event thread receives, unless the process was started with orders
// to ignore it (nohup, a background job without job control): it stays ignored, as the one who
// started us asked. Returns whether it was added.
bool route(int signal) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) {
        return false;
    }
    sigaddset(&routedSignals, signal);
    return true;
}

} // namespace

void installConsoleEventHandler(ConsoleEventHandler handler) {
    consoleEventHandler = handler;
    sigemptyset(&routedSignals);
    bool hangUp = false;
    for (const Route& event : consoleEventRoutes) {
        if (route(event.signal) && event.signal == SIGHUP) {
            hangUp = true;
        }
    }
    for (const int signal : endingSignals) {
        route(signal);
    }
    // Blocked here, before any other thread exists, so every thread inherits the block and the
    // signals reach only the receiving thread.
    pthread_sigmask(SIG_BLOCK, &routedSignals, nullptr);
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, receiveSignals, nullptr) != 0) {
        // No thread to receive them (no memory or address space for its stack, or no more
        // threads allowed): the signals keep their default effect and end the process, and the
        // key test leaves the terminal's mode alone, since nothing would give it back.
        pthread_sigmask(SIG_UNBLOCK, &routedSignals, nullptr);
        return;
    }
    pthread_detach(thread);
    hangUpRouted = hangUp;
    consoleEventsHandled = true;
}

bool deliverWindowClose() {
    if (!hangUpRouted) {
        return false;
    }
    kill(getpid(), SIGHUP);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Console input

Handle openConsoleInput() {
    int fd = aboveStandardStreams(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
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
    const int fd = descriptor(console);
    TerminalState& state = terminal();
    std::unique_lock lock(state.mutex);
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground < 0) {
        return terminalHungUp(lock);
    }
    if (foreground != getpgrp() || (consoleEventsHandled && !passKeysAtOnce(state))) {
        return 0;
    }
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0) {
        return terminalHungUp(lock);
    }
    return pending;
}

} // namespace rump::platform
