// The system's error codes: their kinds, and the system's own description of a code.
#include "platform/windows/win32.h"

namespace rump::platform {

namespace win32 {

namespace {

struct CodeKind {
    DWORD code;
    ErrorKind kind;
};

constexpr CodeKind codeKinds[] = {
    {ERROR_FILE_NOT_FOUND, ErrorKind::FileNotFound},
    {ERROR_PATH_NOT_FOUND, ErrorKind::PathNotFound},
    {ERROR_ACCESS_DENIED, ErrorKind::AccessDenied},
    {ERROR_WRITE_PROTECT, ErrorKind::WriteProtected},
    {ERROR_SHARING_VIOLATION, ErrorKind::SharingViolation},
    {ERROR_INVALID_DRIVE, ErrorKind::NoSuchDevice},
    {ERROR_BAD_UNIT, ErrorKind::NoSuchDevice},
    {ERROR_INVALID_NAME, ErrorKind::InvalidName},
    {ERROR_BAD_PATHNAME, ErrorKind::InvalidName},
    {ERROR_FILENAME_EXCED_RANGE, ErrorKind::NameTooLong},
    {ERROR_TOO_MANY_OPEN_FILES, ErrorKind::TooManyOpenFiles},
};

} // namespace

SystemError errorFromCode(DWORD code) {
    for (const CodeKind& known : codeKinds) {
        if (known.code == code) {
            return {known.kind, static_cast<int>(code)};
        }
    }
    return {ErrorKind::Other, static_cast<int>(code)};
}

SystemError lastError() {
    return errorFromCode(GetLastError());
}

} // namespace win32

std::string_view describeError(int code, std::span<char> room) {
    // One line: the maximum-width flag turns the text's own line breaks into blanks and drops
    // the line end it comes with; a break written into the text as such stays, and becomes a
    // blank here.
    constexpr DWORD flags =
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    DWORD length = FormatMessageA(flags, nullptr, static_cast<DWORD>(code),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), room.data(),
                                  static_cast<DWORD>(room.size()), nullptr);
    for (DWORD i = 0; i < length; ++i) {
        if (room[i] == '\r' || room[i] == '\n') {
            room[i] = ' ';
        }
    }
    while (length > 0 && room[length - 1] == ' ') {
        --length;
    }
    return {room.data(), length};
}

} // namespace rump::platform
