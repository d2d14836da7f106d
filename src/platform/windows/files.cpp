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

} // namespace

SystemError writeAll(Handle handle, std::string_view bytes) {
    HANDLE file = systemHandle(handle);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD request =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, request, &written, nullptr)) {
            const SystemError error = lastError();
            takeBackPartialWrite(file, done);
            return error;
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

SystemError cutAtCurrentPosition(Handle handle) {
    if (!SetEndOfFile(systemHandle(handle))) {
        return lastError();
    }
    return {};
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
