// What a run reports on standard error: a message line or two, then a traceback, every line
// ending with CR LF.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace rump::testing {

#ifdef _WIN32
inline constexpr const char* directorySeparators = "\\/";
#else
// A backslash is no separator here: the program shows control bytes in names as \xHH.
inline constexpr const char* directorySeparators = "/";
#endif

// The lines of a text in which every line ends with CR LF; a text that breaks that rule fails
// the test.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CR LF: " << text.substr(start);
            break;
        }
        const std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.find('\n'), std::string::npos) << "a bare line feed in: " << line;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

// Checks that standard error holds exactly `messageLines`, then a traceback of the walk from the
// reporting code (in the program's own image, shown as `programImage`) out to the thread's first
// frame.
inline void expectFatalReport(const std::string& errors,
                              const std::vector<std::string>& messageLines,
                              const std::string& programImage = "rump") {
    SCOPED_TRACE(errors);
    const std::vector<std::string> lines = linesOf(errors);
    ASSERT_GT(lines.size(), messageLines.size() + 1) << "no traceback";
    for (std::size_t i = 0; i < messageLines.size(); ++i) {
        EXPECT_EQ(lines[i], messageLines[i]);
    }
    // Columns of 19, the program counter's (its digits and two blanks), 19, 12 and 19.
    const std::string pcColumn = sizeof(std::uintptr_t) == 8 ? "PC                " : "PC        ";
    EXPECT_EQ(lines[messageLines.size()], "Image              " + pcColumn +
                                              "Routine            Line        Source             ");
    // Image name in 17 columns, program counter, routine in 17, line number right-aligned in 10,
    // source, separated by two blanks.
    const std::regex frame("([^ ].{16})  [0-9A-F]{" + std::to_string(2 * sizeof(std::uintptr_t)) +
                           "}  Unknown {15}Unknown  Unknown");
    std::vector<std::string> images;
    for (std::size_t i = messageLines.size() + 1; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, frame)) << "not a frame line: " << lines[i];
        std::string image = match[1];
        image.erase(image.find_last_not_of(' ') + 1);
        EXPECT_EQ(image.find_first_of(directorySeparators), std::string::npos)
            << "a directory in " << image;
        images.push_back(image);
    }
    EXPECT_EQ(images.front(), programImage)
        << "the failure is reported from the program's own code";
}

inline std::string severe(int number, const std::string& text) {
    return "zebrun: severe (" + std::to_string(number) + "): " + text;
}

inline std::string aborting(const std::string& event) {
    return "zebrun: error (200): program aborting due to " + event + " event";
}

} // namespace rump::testing
