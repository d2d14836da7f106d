// Runs that fail or are cut short: what reaches standard error, the exit status, and what is left
// in the report file and on the console. Each case runs in a fresh directory.
#include "support/expected_report.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace rump::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view reportName = "rump II.rez";

const std::string consoleRecords = "  Output File: \"rump II.rez\"\r\n"
                                   "\r\n"
                                   "Apasa orice tasta\r\n";

// The report file's name as the program shows it: the full path.
std::string reportPath(const TempDir& dir) {
    return (fs::canonical(dir.path()) / reportName).string();
}

// The lines of a text in which every line ends with CR LF; a text that breaks that rule fails
// the test.
std::vector<std::string> linesOf(const std::string& text) {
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
void expectFatalReport(const std::string& errors, const std::vector<std::string>& messageLines,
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
        EXPECT_EQ(image.find('/'), std::string::npos) << "a directory in " << image;
        images.push_back(image);
    }
    EXPECT_EQ(images.front(), programImage)
        << "the failure is reported from the program's own code";
}

std::string severe(int number, const std::string& text) {
    return "zebrun: severe (" + std::to_string(number) + "): " + text;
}

// Permissions bind the program only without root's privileges: when the tests run as root, these
// runs are made as the user nobody, in a directory that user may search.
TEST(Fault, ReportFileThatCannotBeWrittenEndsTheRunBeforeAnyRecord) {
    enum class Left { OldFileUnchanged, NoFile, Directory };
    struct Case {
        const char* name;
        Left setup;
        int message;
        const char* text;
    };
    const Case cases[] = {
        {"read-only report file", Left::OldFileUnchanged, 47, "write to READONLY file"},
        {"directory not writable", Left::NoFile, 9, "permission to access file denied"},
        {"a directory of that name", Left::Directory, 9, "permission to access file denied"},
    };
    const std::string oldReport = "an older report\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.file(reportName);
        if (c.setup == Left::OldFileUnchanged) {
            writeFile(file, oldReport);
            fs::permissions(file,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        } else if (c.setup == Left::Directory) {
            fs::create_directory(file);
        }
        // Searchable and readable by all, writable by none but root.
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        const Outcome outcome =
            runWithoutTerminal({.directory = dir.path(), .limit = 5s, .withoutPrivileges = true});
        EXPECT_EQ(outcome.status, c.message);
        EXPECT_EQ(outcome.console, "");
        expectFatalReport(
            outcome.errors,
            {severe(c.message, std::string(c.text) + ", unit 1, file " + reportPath(dir))});
        switch (c.setup) {
        case Left::OldFileUnchanged:
            EXPECT_EQ(readFile(file), oldReport);
            break;
        case Left::NoFile:
            EXPECT_FALSE(fs::exists(file));
            break;
        case Left::Directory:
            EXPECT_TRUE(fs::is_directory(file));
            break;
        }
    }
}

// A directory's or a program's name may hold any byte but '/' and NUL. On standard error their
// control bytes are shown escaped, so that a name can neither recolour the terminal nor begin a
// line that looks like a message of its own; other bytes, UTF-8 included, are shown as they are.
TEST(Fault, ControlBytesInNamesAreShownEscaped) {
    const std::string name = "\x1b[31m\r\nzebrun: severe (0): forged \xc3\xa9";
    const std::string shown = "\\x1B[31m\\x0D\\x0Azebrun: severe (0): forged \xc3\xa9";
    TempDir top;
    const fs::path dir = fs::path(top.path()) / name;
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    // Started by that name: the program's frames are shown under it, escaped and then cut to the
    // image column.
    const fs::path program = dir / name;
    fs::create_symlink(programPath(), program);
    const fs::path file = dir / reportName;
    writeFile(file, "an older report\r\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Outcome outcome = runWithoutTerminal(
        {.directory = dir, .program = program, .limit = 5s, .withoutPrivileges = true});
    EXPECT_EQ(outcome.status, 47);
    const std::string shownPath =
        fs::canonical(top.path()).string() + "/" + shown + "/" + std::string(reportName);
    expectFatalReport(outcome.errors,
                      {severe(47, "write to READONLY file, unit 1, file " + shownPath)},
                      shown.substr(0, 17));
}

// A tmpfs takes space a page at a time and the whole report fits in one page, so on a full tmpfs
// the first record is the one that fails; the file is left created and empty.
TEST(Fault, FullDiskIsAWriteFailureWithTheSystemText) {
    TempDir dir;
    const FullDiskRun run = runOnFullDisk(dir.path(), 5s);
    if (!run.mounted) {
        GTEST_SKIP() << "no file system of our own can be mounted here: " << run.whyNotMounted;
    }
    EXPECT_EQ(run.outcome.status, 38);
    EXPECT_EQ(run.outcome.console, "");
    expectFatalReport(run.outcome.errors,
                      {"zebrun: No space left on device",
                       severe(38, "error during write, unit 1, file " + reportPath(dir))});
    EXPECT_EQ(run.report, "");
}

// A limit on the size of the files the process writes makes a write fail part way through the
// report, as a disk that fills there would: the records before the failing one stay whole, and
// nothing of the failing one is left behind.
TEST(Fault, WriteFailingInTheMiddleKeepsTheRecordsBeforeIt) {
    const std::string expected = expectedReport();
    constexpr long limit = 1000;
    ASSERT_GT(expected.size(), std::size_t(limit));
    const std::string recordsBefore = expected.substr(0, expected.rfind("\r\n", limit - 2) + 2);
    ASSERT_LT(recordsBefore.size(), std::size_t(limit)) << "the limit falls inside a record";
    TempDir dir;
    const Outcome outcome =
        runWithoutTerminal({.directory = dir.path(), .limit = 5s, .fileSizeLimit = limit});
    EXPECT_EQ(outcome.status, 38) << "not killed by the file size limit signal";
    EXPECT_EQ(outcome.console, "");
    expectFatalReport(outcome.errors,
                      {"zebrun: File too large",
                       severe(38, "error during write, unit 1, file " + reportPath(dir))});
    EXPECT_EQ(readFile(dir.file(reportName)), recordsBefore);
}

TEST(Fault, StandardOutputFailsOnlyWhenItExistsAndCannotBeWritten) {
    struct Case {
        StandardOutput output;
        const char* systemText;
    };
    const Case cases[] = {
        {StandardOutput::PipeWithoutReader, "Broken pipe"}, // and not a kill by SIGPIPE
        {StandardOutput::ReadOnly, "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systemText);
        TempDir dir;
        const Outcome outcome =
            runWithoutTerminal({.directory = dir.path(), .output = c.output, .limit = 5s});
        EXPECT_EQ(outcome.status, 38);
        expectFatalReport(outcome.errors,
                          {std::string("zebrun: ") + c.systemText,
                           severe(38, "error during write, unit -1, file CONOUT$")});
        EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
    }

    TempDir closed;
    const Outcome none = runWithoutTerminal(
        {.directory = closed.path(), .output = StandardOutput::Closed, .limit = 5s});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.errors, "");
    EXPECT_EQ(readFile(closed.file(reportName)), expectedReport())
        << "console records went to the report file";
}

// The first run holds the report file for writing until it ends; a second run can open it only
// for reading, and its first statement is refused.
TEST(Fault, SecondRunWhileTheFirstHoldsTheReport) {
    TempDir dir;
    TerminalRun first({.directory = dir.path()});
    ASSERT_EQ(first.readConsoleUntil(consoleRecords), consoleRecords);

    const Outcome second = runWithoutTerminal(dir.path(), StandardOutput::Pipe, 5s);
    EXPECT_EQ(second.status, 47);
    EXPECT_EQ(second.console, "");
    expectFatalReport(second.errors,
                      {severe(47, "write to READONLY file, unit 1, file " + reportPath(dir))});

    first.type("x");
    EXPECT_EQ(first.wait().status, 0);
    EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
}

TEST(Fault, ConsoleEventsDuringTheKeyWaitReportWithTraceback) {
    struct Case {
        const char* keys; // typed at the terminal; none means the terminal is closed
        const char* event;
        int status;
    };
    const Case cases[] = {
        {"\x03", "control-C", 0},
        {"\x1c", "control-BREAK", 1},
        {nullptr, "window-CLOSE", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        TempDir dir;
        writeFile(dir.file(reportName), "old report");
        TerminalRun run({.directory = dir.path()});
        ASSERT_EQ(run.readConsoleUntil(consoleRecords), consoleRecords);
        ASSERT_TRUE(run.stillRunningAfter(100ms));
        if (c.keys != nullptr) {
            run.type(c.keys);
        } else {
            run.hangUp();
        }
        const Outcome outcome = run.wait();
        EXPECT_EQ(outcome.status, c.status);
        expectFatalReport(outcome.errors, {std::string("zebrun: error (200): program aborting "
                                                       "due to ") +
                                           c.event + " event"});
        EXPECT_EQ(readFile(dir.file(reportName)), expectedReport()) << "the report is complete";
        if (c.keys != nullptr) {
            EXPECT_TRUE(sameMode(run.modeNow(), run.modeAtStart())) << "the terminal's mode";
        }
    }
}

TEST(Fault, KilledDuringTheKeyWaitLeavesTheWholeReport) {
    TempDir dir;
    TerminalRun run({.directory = dir.path()});
    ASSERT_EQ(run.readConsoleUntil(consoleRecords), consoleRecords);
    run.signal(SIGKILL);
    const Outcome outcome = run.wait();
    EXPECT_EQ(outcome.status, 128 + SIGKILL);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
}

} // namespace
} // namespace rump::testing
