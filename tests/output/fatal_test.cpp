// The fatal report's message line: a field's text as it reaches standard error.
#include "output/output.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace rump::output {
namespace {

// The first line that a report of message 200, with `text` for its field, writes to standard error.
std::string messageLineFor(std::string_view text) {
    const testing::TempDir dir;
    const std::string errors = dir.file("errors");
    const int captured = open(errors.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int saved = dup(STDERR_FILENO);
    dup2(captured, STDERR_FILENO);
    reportMessage(200, {0, text});
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(captured);
    const std::string written = testing::readFile(errors);
    return written.substr(0, written.find("\r\n"));
}

// A field can hold a name, and a name can hold any byte: its control bytes are shown escaped, so
// that it cannot move the cursor, change colours or begin a line of its own.
TEST(MessageLine, FieldShowsControlBytesEscapedAndEveryOtherByteAsItIs) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"\x1b[31m\r\nzebrun: ", "\\x1B[31m\\x0D\\x0Azebrun: "},
        // The edges of the control range: 0x00, 0x1F, 0x20, 0x7E, 0x7F.
        {std::string("a\0b\x1f \x7f~", 7), "a\\x00b\\x1F \\x7F~"},
        // Backslashes, UTF-8 and every other byte above 0x7F are left alone.
        {"C:\\work\\\xc3\xa9\x80\xff", "C:\\work\\\xc3\xa9\x80\xff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messageLineFor(c.text),
                  "zebrun: error (200): program aborting due to " + c.shown + " event");
    }
}

} // namespace
} // namespace rump::output
