// The process: its standard streams and signals at the start, and its end.
#include "platform/platform.h"
#include "platform/posix/posix.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace rump::platform {

bool posix::standardOutputAbsent = false;

void prepareProcess() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            posix::standardOutputAbsent = posix::standardOutputAbsent || fd == STDOUT_FILENO;
            // Reserved with the null device; open() returns the lowest free descriptor.
            open("/dev/null", O_RDWR);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void exitProcess(int status) {
    pausePoint("exiting");
    posix::restoreTerminalForGood();
    _exit(status);
}

void awaitProcessEnd() {
    for (;;) {
        pause();
    }
}

} // namespace rump::platform
