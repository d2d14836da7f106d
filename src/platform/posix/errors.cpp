// The system's error codes: their kinds of failure and their descriptions.
#include "platform/platform.h"
#include "platform/posix/posix.h"

#include <cerrno>
#include <cstring>

namespace rump::platform {

namespace posix {

namespace {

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

} // namespace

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

} // namespace posix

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

} // namespace rump::platform
