// The fatal report's message line: a field's text as it reaches standard error, on every system.
#include "output/output.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include "support/windows_process.h"

#include <windows.h>
#else
#include "support/process.h"

#include <fcntl.h>
#include <unistd.h>
#endif

namespace rump::output {
namespace {

// The first line that a report of message 200, with `text` for its field, writes to standard error.
std::string messageLineFor(std::string_view text) {
    const testing::TempDir dir;
    const std::string errors = dir.file("errors");
#ifdef _WIN32
    HANDLE captured = CreateFileA(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, captured);
    reportMessage(200, {0, text});
    SetStdHandle(STD_ERROR_HANDLE, saved);
    CloseHandle(captured);
#else
    const int captured = open(errors.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int saved = dup(STDERR_FILENO);
    dup2(captured, STDERR_FILENO);
    reportMessage(200, {0, text});
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(captured);
#endif
    const std::string written = testing::readFile(errors);
    return written.substr(0, written.find("\r\n"));
}

// A field can hold a name, and a name can hold any byte: its control characters are shown
// escaped, so that it cannot move the cursor, change colours, erase the screen or begin a line of
// its own, whether they come as C0 bytes, DEL, C1 characters in UTF-8 or C1 bytes on their own.
TEST(MessageLine, FieldShowsControlsEscapedAndEveryOtherCharacterAsItIs) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"C0 and DEL", "\x1b[31m\r\nzebrun: ", "\\x1B[31m\\x0D\\x0Azebrun: "},
        {"the edges of C0 and DEL", std::string("a\0b\x1f \x7f~", 7), "a\\x00b\\x1F \\x7F~"},
        {"C1 in UTF-8: U+0080, U+009B (CSI), U+009F",
         "\xc2\x80|\xc2\x9b"
         "2J|\xc2\x9f",
         "\\xC2\\x80|\\xC2\\x9B2J|\\xC2\\x9F"},
        {"C1 bytes on their own",
         "\x80|\x9b"
         "2J|\x9f",
         "\\x80|\\x9B2J|\\x9F"},
        {"UTF-8 of 2 bytes, next to C1: U+00A0, U+00E9, U+07FF", "\xc2\xa0\xc3\xa9\xdf\xbf",
         "\xc2\xa0\xc3\xa9\xdf\xbf"},
        {"UTF-8 of 3 bytes with C1 bytes inside: U+201B, U+0800, U+FFFD",
         "\xe2\x80\x9b\xe0\xa0\x80\xef\xbf\xbd", "\xe2\x80\x9b\xe0\xa0\x80\xef\xbf\xbd"},
        {"UTF-8 of 4 bytes: U+1F600, U+10000, U+10FFFF",
         "\xf0\x9f\x98\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         "\xf0\x9f\x98\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        {"backslashes and bytes 0xA0 to 0xFF on their own", "C:\\work\\\xa0\xe9\xff",
         "C:\\work\\\xa0\xe9\xff"},
        {"overlong forms of U+009B and of '['", "\xe0\x82\x9b|\xc1\x9b",
         "\xe0\\x82\\x9B|\xc1\\x9B"},
        {"truncated: C2 without its second byte, E2 80 without its third",
         "\xc2|\xe2\x80"
         "a\xc2",
         "\xc2|\xe2\\x80"
         "a\xc2"},
        {"surrogates U+D800 and U+DC9B", "\xed\xa0\x80|\xed\xb2\x9b",
         "\xed\xa0\\x80|\xed\xb2\\x9B"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageLineFor(c.text),
                  "zebrun: error (200): program aborting due to " + c.shown + " event");
    }
}

} // namespace
} // namespace rump::output
