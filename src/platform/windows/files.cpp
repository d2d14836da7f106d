// Files, the standard streams and writing: the report file and the console's output.
#include "platform/windows/win32.h"

#include <algorithm>
#include <string>

namespace rump::platform {

using win32::lastError;
using win32::layerHandle;
using win32::systemHandle;

OpenResult openFile(std::string_view name, Access access, Sharing sharing) {
    const std::string path(name);
    // Only a writer creates the file: a reader opens what is there, so that a read-only open
    // cannot leave behind a file that was not there.
    const DWORD desired = access == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const DWORD disposition = access == Access::ReadWrite ? OPEN_ALWAYS : OPEN_EXISTING;
    const DWORD shared =
        sharing == Sharing::OthersMayRead ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = CreateFileA(path.c_str(), desired, shared, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {invalidHandle, lastError()};
    }
    return {layerHandle(file), {}};
}

std::string fullPath(std::string_view name, std::size_t maxLength) {
    std::string relative(name);
    std::string path(maxLength + 1, '\0');
    // The length of the path on success; the room it would need, its end included, when the
    // room is too small; 0 on failure.
    const DWORD length =
        GetFullPathNameA(relative.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
    if (length == 0 || length > maxLength) {
        return relative;
    }
    path.resize(length);
    return path;
}

DeviceKind deviceKind(Handle handle) {
    // As a handle, -1 is the process itself, which is no file.
    if (handle == invalidHandle) {
        return DeviceKind::Unknown;
    }
    switch (GetFileType(systemHandle(handle))) {
    case FILE_TYPE_DISK:
        return DeviceKind::DiskFile;
    case FILE_TYPE_CHAR:
        return DeviceKind::CharacterDevice;
    case FILE_TYPE_PIPE:
        return DeviceKind::Pipe;
    default:
        return DeviceKind::Unknown;
    }
}

// A standard handle that named nothing at the start was set aside then (prepareProcess).
Handle standardOutput() {
    return layerHandle(GetStdHandle(STD_OUTPUT_HANDLE));
}

namespace {

// Cuts off the `count` bytes just written at the end of a disk file by a request that then
// failed, so that the file ends with the last whole request. A file written in its middle, or
// anything that is not a disk file, is left as it is.
void takeBackPartialWrite(HANDLE file, std::size_t count) {
    LARGE_INTEGER position{};
    LARGE_INTEGER size{};
    if (count == 0 || GetFileType(file) != FILE_TYPE_DISK ||
        !SetFilePointerEx(file, {}, &position, FILE_CURRENT) || !GetFileSizeEx(file, &size) ||
        size.QuadPart != position.QuadPart || position.QuadPart < static_cast<LONGLONG>(count)) {
        return;
    }
    LARGE_INTEGER back{};
    back.QuadPart = position.QuadPart - static_cast<LONGLONG>(count);
    if (SetFilePointerEx(file, back, nullptr, FILE_BEGIN)) {
        SetEndOfFile(file);
    }
}

// Writes the bytes from the current position on; `done` counts the bytes that went in, also when
// a later request fails.
SystemError writeCounting(HANDLE file, std::string_view bytes, std::size_t& done) {
    done = 0;
    while (done < bytes.size()) {
        const DWORD request =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, request, &written, nullptr)) {
            return lastError();
        }
        if (written == 0) {
            // Nothing taken and no error: a pipe in non-blocking mode that is full. Wait a
            // moment for its reader.
            Sleep(1);
        }
        done += written;
    }
    return {};
}

bool moveTo(HANDLE file, LONGLONG offset) {
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

// What a first record is about to overwrite in a disk file: where it begins, how long the file
// was, and the old bytes in the record's way, so that the file can be given back as it was.
struct Overwritten {
    LONGLONG start = 0;
    LONGLONG oldSize = 0;
    std::string oldBytes;
    bool known = false; // the old bytes could be read (a handle opened for writing alone cannot)
};

Overwritten lookBeforeWriting(HANDLE file, std::size_t count) {
    Overwritten before;
    LARGE_INTEGER position{};
    LARGE_INTEGER size{};
    if (!SetFilePointerEx(file, {}, &position, FILE_CURRENT) || !GetFileSizeEx(file, &size)) {
        return before;
    }
    before.start = position.QuadPart;
    before.oldSize = size.QuadPart;
    const LONGLONG inTheWay = std::min<LONGLONG>(
        static_cast<LONGLONG>(count), std::max<LONGLONG>(before.oldSize - before.start, 0));
    before.oldBytes.resize(static_cast<std::size_t>(inTheWay));
    DWORD got = 0;
    const bool read =
        before.oldBytes.empty() ||
        (ReadFile(file, before.oldBytes.data(), static_cast<DWORD>(inTheWay), &got, nullptr) &&
         got == static_cast<DWORD>(inTheWay));
    before.known = moveTo(file, before.start) && read;
    return before;
}

// Puts back the old content that a failed first record overwrote, and cuts off what it added
// beyond the old end.
void giveBack(HANDLE file, const Overwritten& before, std::size_t written) {
    const std::size_t lost = std::min(written, before.oldBytes.size());
    DWORD put = 0;
    if (moveTo(file, before.start) && lost > 0) {
        WriteFile(file, before.oldBytes.data(), static_cast<DWORD>(lost), &put, nullptr);
    }
    if (before.start + static_cast<LONGLONG>(written) > before.oldSize &&
        moveTo(file, before.oldSize)) {
        SetEndOfFile(file);
    }
    moveTo(file, before.start);
}

} // namespace

SystemError writeAll(Handle handle, std::string_view bytes) {
    HANDLE file = systemHandle(handle);
    std::size_t done = 0;
    const SystemError error = writeCounting(file, bytes, done);
    if (error) {
        takeBackPartialWrite(file, done);
    }
    return error;
}

// A console event reaches the program on a thread of the system's, and its handler waits for the
// statement in progress (the unit's lock) before it closes the units: it cannot end the process
// between the write and the cut.
SystemError writeAndCut(Handle handle, std::string_view bytes) {
    HANDLE file = systemHandle(handle);
    const Overwritten before = lookBeforeWriting(file, bytes.size());
    std::size_t done = 0;
    SystemError error = writeCounting(file, bytes, done);
    if (!error) {
        pausePoint("first-record-written");
        if (!SetEndOfFile(file)) {
            error = lastError();
        }
    }
    if (error) {
        if (before.known) {
            giveBack(file, before, done);
        } else {
            takeBackPartialWrite(file, done);
        }
    }
    return error;
}

SystemError closeHandle(Handle handle) {
    if (!CloseHandle(systemHandle(handle))) {
        return lastError();
    }
    return {};
}

void writeStandardError(std::string_view text) {
    const Handle error = layerHandle(GetStdHandle(STD_ERROR_HANDLE));
    if (error != invalidHandle) {
        writeAll(error, text);
    }
}

} // namespace rump::platform
