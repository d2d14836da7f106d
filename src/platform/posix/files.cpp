// Files and the standard streams: opening, writing, cutting and closing.
#include "platform/platform.h"
#include "platform/posix/posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <span>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace rump::platform {

// Moves a descriptor above the standard streams, so that nothing this process opens can ever
// stand in for one of them.
int posix::aboveStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

namespace {

// Only these open: a directory, a block device (a disk reached through a link) or a socket is
// nothing to write a report into.
bool openableKind(mode_t mode) {
    return S_ISREG(mode) || S_ISCHR(mode) || S_ISFIFO(mode);
}

SystemError kindRefused(mode_t mode) {
    return S_ISDIR(mode) ? posix::errorFromErrno(EISDIR)
                         : SystemError{ErrorKind::AccessDenied, EACCES};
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
    const int fd = posix::aboveStandardStreams(open(path.c_str(), flags, 0666));
    if (fd < 0) {
        return {invalidHandle, posix::lastError()};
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
        error = posix::lastError();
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
    const int fd = posix::descriptor(handle);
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
    return posix::standardOutputAbsent ? invalidHandle : STDOUT_FILENO;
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

// Writes the bytes from the current position on, in as few requests as the system allows; `done`
// counts the bytes that went in, also when a later request fails.
SystemError writeCounting(int fd, std::string_view bytes, std::size_t& done) {
    done = 0;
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
            return code == EIO && hungUpTerminal(fd) ? SystemError{ErrorKind::Disconnected, EIO}
                                                     : posix::errorFromErrno(code);
        }
        done += std::size_t(written);
    }
    return {};
}

// Moves `size` bytes at `offset` by pread or pwrite, request after request, until all are moved;
// false when a request fails or moves nothing (the end of the file, for a read).
template <typename Transfer>
bool transferWhole(Transfer transfer, std::size_t size, off_t offset) {
    std::size_t moved = 0;
    while (moved < size) {
        const ssize_t count = transfer(moved, size - moved, offset + off_t(moved));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        moved += std::size_t(count);
    }
    return true;
}

bool readWhole(int fd, std::span<char> room, off_t offset) {
    return transferWhole([fd, room](std::size_t done, std::size_t left,
                                    off_t at) { return pread(fd, room.data() + done, left, at); },
                         room.size(), offset);
}

bool writeWhole(int fd, std::string_view bytes, off_t offset) {
    return transferWhole(
        [fd, bytes](std::size_t done, std::size_t left, off_t at) {
            return pwrite(fd, bytes.data() + done, left, at);
        },
        bytes.size(), offset);
}

// What a first record is about to overwrite in a regular file: where it begins, how long the file
// was, and the old bytes in the record's way, so that the file can be given back as it was.
struct Overwritten {
    off_t start = 0;
    off_t oldSize = 0;
    std::string oldBytes;
    bool known = false; // the old bytes could be read (a handle opened for writing alone cannot)
};

// Reads what `count` bytes written at the current position would overwrite. A file opened for
// appending is written at its end and loses nothing.
Overwritten lookBeforeWriting(int fd, std::size_t count) {
    Overwritten before;
    struct stat info {};
    const int status = fcntl(fd, F_GETFL);
    before.start = lseek(fd, 0, SEEK_CUR);
    if (status == -1 || before.start < 0 || fstat(fd, &info) != 0) {
        return before;
    }
    before.oldSize = info.st_size;
    if ((status & O_APPEND) != 0) {
        before.start = before.oldSize;
    }
    const off_t inTheWay =
        std::min(off_t(count), std::max(before.oldSize - before.start, off_t{0}));
    before.oldBytes.resize(std::size_t(inTheWay));
    before.known = readWhole(fd, before.oldBytes, before.start);
    return before;
}

// Puts back the `written` bytes' worth of old content that a failed first record overwrote, and
// cuts off what it added beyond the old end. Writing the old bytes back covers a range the system
// has just let the record write (within a file size limit, on blocks the file already has), so it
// succeeds wherever the failure was the file's and not the disk's.
void giveBack(int fd, const Overwritten& before, std::size_t written) {
    const std::size_t lost = std::min(written, before.oldBytes.size());
    writeWhole(fd, std::string_view(before.oldBytes).substr(0, lost), before.start);
    if (before.start + off_t(written) > before.oldSize) {
        ftruncate(fd, before.oldSize);
    }
    lseek(fd, before.start, SEEK_SET);
}

} // namespace

SystemError writeAll(Handle handle, std::string_view bytes) {
    const int fd = posix::descriptor(handle);
    std::size_t done = 0;
    const SystemError error = writeCounting(fd, bytes, done);
    if (error) {
        takeBackPartialWrite(fd, done);
    }
    return error;
}

SystemError writeAndCut(Handle handle, std::string_view bytes) {
    const int fd = posix::descriptor(handle);
    const Overwritten before = lookBeforeWriting(fd, bytes.size());
    const posix::EndingsHeldOff heldOff;
    std::size_t done = 0;
    SystemError error = writeCounting(fd, bytes, done);
    if (!error) {
        pausePoint("first-record-written");
        const off_t end = lseek(fd, 0, SEEK_CUR);
        if (end < 0 || ftruncate(fd, end) != 0) {
            error = posix::lastError();
        }
    }
    if (error) {
        if (before.known) {
            giveBack(fd, before, done);
        } else {
            takeBackPartialWrite(fd, done);
        }
    }
    return error;
}

SystemError closeHandle(Handle handle) {
    const int fd = posix::descriptor(handle);
    // On EINTR the descriptor is released all the same (Linux, the BSDs): not a failure.
    if (close(fd) != 0 && errno != EINTR) {
        return posix::lastError();
    }
    return {};
}

void writeStandardError(std::string_view text) {
    writeAll(STDERR_FILENO, text);
}

} // namespace rump::platform
