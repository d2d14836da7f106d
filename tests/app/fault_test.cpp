// Runs that fail or are cut short: what reaches standard error, the exit status, and what is left
// in the report file and on the console. Each case runs in a fresh directory.
#include "support/expected_report.h"
#include "support/fatal_report.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace rump::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view reportName = "rump II.rez";

// The report file's name as the program shows it: the full path.
std::string reportPath(const TempDir& dir) {
    return (fs::canonical(dir.path()) / reportName).string();
}

// The program with pause points as its traceback shows it: its file name, cut to the column.
std::string pausePointsImage() {
    return fs::path(programWithPausePointsPath()).filename().string().substr(0, 17);
}

// A limit on the file size that falls in the middle of the report, and the whole records of the
// report that fit in it.
constexpr long fileSizeLimit = 1000;
std::string recordsWithin(long limit) {
    const std::string expected = expectedReport();
    return expected.substr(0, expected.rfind("\r\n", std::size_t(limit) - 2) + 2);
}

// Permissions bind the program only without root's privileges: when the tests run as root, these
// runs are made as the user nobody, in a directory that user may search. A file without any write
// permission is read-only for everyone, so that case runs with the tests' own privileges too.
TEST(Fault, ReportFileThatCannotBeWrittenEndsTheRunBeforeAnyRecord) {
    enum class Left { OldFileUnchanged, NoFile, Directory };
    struct Case {
        const char* name;
        Left setup;
        bool withoutPrivileges;
        int message;
        const char* text;
    };
    const Case cases[] = {
        {"read-only report file", Left::OldFileUnchanged, true, 47, "write to READONLY file"},
        {"read-only report file, with the tests' privileges", Left::OldFileUnchanged, false, 47,
         "write to READONLY file"},
        {"directory not writable", Left::NoFile, true, 9, "permission to access file denied"},
        {"a directory of that name", Left::Directory, true, 9, "permission to access file denied"},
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
        const Outcome outcome = runWithoutTerminal(
            {.directory = dir.path(), .limit = 5s, .withoutPrivileges = c.withoutPrivileges});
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

// A directory's or a program's file name may hold any byte but '/' and NUL. On standard error
// their control characters are shown escaped, so that a name can neither recolour the terminal,
// erase it (CSI 2J, CSI being C1 in UTF-8 or a byte of its own) nor begin a line that looks like
// a message of its own; other characters, UTF-8 included, are shown as they are.
TEST(Fault, ControlCharactersInNamesAreShownEscaped) {
    const std::string name = "\x1b[31m\xc2\x9b"
                             "2J\x9b"
                             "2J\r\nzebrun: severe (0): forged \xc3\xa9";
    const std::string shown =
        "\\x1B[31m\\xC2\\x9B2J\\x9B2J\\x0D\\x0Azebrun: severe (0): forged \xc3\xa9";
    TempDir top;
    // Searchable by all: under an emulator, the emulator opens the program by this path after
    // the run has lost its privileges.
    fs::permissions(top.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path dir = fs::path(top.path()) / name;
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    // The program's own file bears the name: its frames are shown under it, escaped and then cut
    // to the image column.
    const fs::path program = dir / name;
    fs::copy_file(programPath(), program);
    const fs::path file = dir / reportName;
    writeFile(file, "an older report\r\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Outcome outcome = runWithoutTerminal(
        {.program = program, .directory = dir, .limit = 5s, .withoutPrivileges = true});
    EXPECT_EQ(outcome.status, 47);
    const std::string shownPath =
        fs::canonical(top.path()).string() + "/" + shown + "/" + std::string(reportName);
    expectFatalReport(outcome.errors,
                      {severe(47, "write to READONLY file, unit 1, file " + shownPath)},
                      shown.substr(0, 17));
}

// The program's own frames are named by the file it runs from, whatever name it was given when
// started (argv[0], which the starter chooses freely), even none at all.
TEST(Fault, TracebackNamesTheProgramByItsFileNotByItsGivenName) {
#ifdef RUMP_EMULATED
    GTEST_SKIP() << "the emulator gives the program its own name";
#endif
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"a forged name", {"/usr/lib/forged.so"}},
        {"an empty name", {""}},
        // Linux gives such a program one argument, an empty one.
        {"no arguments at all (argc 0)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.file(reportName);
        writeFile(file, "an older report\r\n");
        fs::permissions(file, fs::perms::owner_read);
        const Outcome outcome = runWithoutTerminal(
            {.directory = dir.path(), .limit = 5s, .argumentVector = c.arguments});
        EXPECT_EQ(outcome.status, 47);
        expectFatalReport(outcome.errors,
                          {severe(47, "write to READONLY file, unit 1, file " + reportPath(dir))},
                          fs::path(programPath()).filename().string());
    }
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
    const std::string recordsBefore = recordsWithin(fileSizeLimit);
    ASSERT_LT(recordsBefore.size(), std::size_t(fileSizeLimit)) << "the limit falls in a record";
    TempDir dir;
    const Outcome outcome = runWithoutTerminal(
        {.directory = dir.path(), .limit = 5s, .limits = {{RLIMIT_FSIZE, fileSizeLimit}}});
    EXPECT_EQ(outcome.status, 38) << "not killed by the file size limit signal";
    EXPECT_EQ(outcome.console, "");
    expectFatalReport(outcome.errors,
                      {"zebrun: File too large",
                       severe(38, "error during write, unit 1, file " + reportPath(dir))});
    EXPECT_EQ(readFile(dir.file(reportName)), recordsBefore);
}

// An older report, `size` bytes of lines that no run writes.
std::string olderReport(std::size_t size) {
    std::string text;
    for (int line = 1; text.size() < size; ++line) {
        text += "an older report, line " + std::to_string(line) + "\r\n";
    }
    return text.substr(0, size);
}

// An older report whose first page is a hole, on a full disk: the first record needs a page that
// cannot be had, and the older report stays as it was.
TEST(Fault, FullDiskAtTheFirstRecordLeavesTheOlderReportAsItWas) {
    TempDir dir;
    const std::string tail = olderReport(100);
    const FullDiskRun run = runOnFullDisk(dir.path(), 5s, tail);
    if (!run.mounted) {
        GTEST_SKIP() << "no file system of our own can be mounted here: " << run.whyNotMounted;
    }
    EXPECT_EQ(run.outcome.status, 38);
    expectFatalReport(run.outcome.errors,
                      {"zebrun: No space left on device",
                       severe(38, "error during write, unit 1, file " + reportPath(dir))});
    EXPECT_EQ(run.report, std::string(std::size_t(fullDiskPage), '\0') + tail);
}

// A file size limit below the first record's length: no record becomes whole, so the older report
// must be left exactly as it was, whether the record would have overwritten a part of it (a long
// one) or all of it and more (a short one).
TEST(Fault, NoWholeRecordLeavesTheOlderReportAsItWas) {
    const long firstRecord = long(expectedReport().find("\r\n") + 2);
    for (const std::size_t oldSize : {std::size_t{5}, std::size_t{3400}}) {
        for (const long limit : {1L, 10L, firstRecord - 1}) {
            SCOPED_TRACE("older report of " + std::to_string(oldSize) + " bytes, limit " +
                         std::to_string(limit));
            TempDir dir;
            const std::string older = olderReport(oldSize);
            writeFile(dir.file(reportName), older);
            const Outcome outcome = runWithoutTerminal(
                {.directory = dir.path(), .limit = 5s, .limits = {{RLIMIT_FSIZE, limit}}});
            EXPECT_EQ(outcome.status, 38);
            expectFatalReport(outcome.errors,
                              {"zebrun: File too large",
                               severe(38, "error during write, unit 1, file " + reportPath(dir))});
            EXPECT_EQ(readFile(dir.file(reportName)), older);
        }
    }
}

// Whole records of the report, from its first on: what a run ended after its first record leaves.
::testing::AssertionResult wholeRecordsOfTheReport(const std::string& report) {
    const std::string expected = expectedReport();
    if (report.size() < expected.find("\r\n") + 2 || !expected.starts_with(report) ||
        !report.ends_with("\r\n")) {
        return ::testing::AssertionFailure() << "not whole records of the report: " << report;
    }
    return ::testing::AssertionSuccess();
}

// A signal that ends the process arrives after the first record is written and before the older
// report's tail behind it is cut. The process may end only once the cut is done: the report is
// then whole records of the new one, never the new first record followed by the old tail. While
// the writing thread is held between the two, the signal must stay pending: no thread takes it.
TEST(Fault, SignalBetweenTheFirstRecordAndTheCutWaitsForTheCut) {
    struct Case {
        const char* name;
        int signal;
        bool threadForConsoleEvents;
        int status;
    };
    const Case cases[] = {
        {"termination request", SIGTERM, true, 128 + SIGTERM},
        {"control-\\", SIGQUIT, true, 1},
        {"control-C", SIGINT, true, 0},
        {"termination request without a thread for console events", SIGTERM, false, 128 + SIGTERM},
        {"control-C without a thread for console events", SIGINT, false, 128 + SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef RUMP_EMULATED
        if (!c.threadForConsoleEvents) {
            continue; // the emulator needs threads of its own, and keeps signals to itself
        }
#endif
        TempDir dir;
        PausePoints points(dir.path());
        const std::string file = dir.file(reportName);
        writeFile(file, olderReport(3400));
        RunOptions options{.program = programWithPausePointsPath(), .directory = dir.path()};
        if (!c.threadForConsoleEvents) {
            // As in NoThreadForConsoleEventsStillCompletesTheRun: a limit on the user's processes
            // refuses the thread; the run, as nobody, must be able to write everything here.
            for (const std::string& path : {dir.path(), dir.path() + "/hold", file}) {
                fs::permissions(path, fs::perms::all);
            }
            options.withoutPrivileges = true;
            options.limits = {{RLIMIT_NPROC, 1}};
        }
        points.arm("first-record-written");
        RunWithoutTerminal run(options);
        ASSERT_TRUE(points.reached("first-record-written"));
        run.signal(c.signal);
        ASSERT_TRUE(run.signalPending(c.signal)) << "the signal was taken before the cut";
        points.release("first-record-written");
        const Outcome outcome = run.wait();
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(wholeRecordsOfTheReport(readFile(file)));
    }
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

// The end of a run is decided once. Each case holds the threads at chosen points of the program
// built with pause points, so that the normal end, a fatal report and a console event meet in a
// chosen order; whoever comes second must neither show anything nor change the exit status.
TEST(Fault, ExactlyOneEndingWhateverTheOrderOfEvents) {
    // The ending that wins: the normal end shows nothing more and leaves status 0; control-\ (quit)
    // shows message 200 and leaves 1; the write failure shows its system text and message 38 and
    // leaves 38.
    enum class Winner { NormalEnd, ControlBreak, WriteFailure };
    enum class Left { Complete, RecordsWithinLimit, NoFile };
    struct Step {
        enum Kind { Await, Release, Quit } kind;
        const char* point = nullptr;
    };
    struct Case {
        const char* name;
        std::vector<const char*> armed;
        bool fileSizeLimited;
        std::vector<Step> steps;
        Winner winner;
        Left report;
    };
    const Case cases[] = {
        {"control-\\ after the normal end claimed it",
         {"end-claimed", "gave-way"},
         false,
         {{Step::Await, "end-claimed"},
          {Step::Quit},
          {Step::Await, "gave-way"},
          {Step::Release, "end-claimed"}},
         Winner::NormalEnd,
         Left::Complete},
        {"the open after control-\\ closed the units",
         {"before-open", "exiting", "gave-way"},
         false,
         {{Step::Await, "before-open"},
          {Step::Quit},
          {Step::Await, "exiting"},
          {Step::Release, "before-open"},
          {Step::Await, "gave-way"},
          {Step::Release, "exiting"}},
         Winner::ControlBreak,
         Left::NoFile},
        // The failing statement holds the report unit's lock; giving way lets go of it, or the
        // event could never close the unit.
        {"a write failure after control-\\ claimed the end",
         {"fatal", "end-claimed", "gave-way"},
         true,
         {{Step::Await, "fatal"},
          {Step::Quit},
          {Step::Await, "end-claimed"},
          {Step::Release, "fatal"},
          {Step::Await, "gave-way"},
          {Step::Release, "end-claimed"}},
         Winner::ControlBreak,
         Left::RecordsWithinLimit},
        {"control-\\ after a fatal report claimed the end",
         {"end-claimed", "gave-way"},
         true,
         {{Step::Await, "end-claimed"},
          {Step::Quit},
          {Step::Await, "gave-way"},
          {Step::Release, "end-claimed"}},
         Winner::WriteFailure,
         Left::RecordsWithinLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PausePoints points(dir.path());
        for (const char* point : c.armed) {
            points.arm(point);
        }
        RunOptions options{.program = programWithPausePointsPath(), .directory = dir.path()};
        if (c.fileSizeLimited) {
            options.limits = {{RLIMIT_FSIZE, fileSizeLimit}};
        }
        RunWithoutTerminal run(options);
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Await:
                ASSERT_TRUE(points.reached(step.point)) << "no thread reached " << step.point;
                break;
            case Step::Release:
                points.release(step.point);
                break;
            case Step::Quit:
                run.signal(SIGQUIT);
                break;
            }
        }
        const Outcome outcome = run.wait();
        switch (c.winner) {
        case Winner::NormalEnd:
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.errors, "");
            EXPECT_EQ(outcome.console, consoleRecords);
            break;
        case Winner::ControlBreak:
            EXPECT_EQ(outcome.status, 1);
            expectFatalReport(outcome.errors, {aborting("control-BREAK")}, pausePointsImage());
            EXPECT_EQ(outcome.console, "");
            break;
        case Winner::WriteFailure:
            EXPECT_EQ(outcome.status, 38);
            expectFatalReport(outcome.errors,
                              {"zebrun: File too large",
                               severe(38, "error during write, unit 1, file " + reportPath(dir))},
                              pausePointsImage());
            EXPECT_EQ(outcome.console, "");
            break;
        }
        const std::string report = readFile(dir.file(reportName));
        switch (c.report) {
        case Left::Complete:
            EXPECT_EQ(report, expectedReport());
            break;
        case Left::RecordsWithinLimit:
            EXPECT_EQ(report, recordsWithin(fileSizeLimit));
            break;
        case Left::NoFile:
            EXPECT_EQ(report, "<absent>");
            break;
        }
    }
}

// A shell leads the terminal's session, so closing the window sends the program no hang-up
// signal of its own: the console write fails first, and that is the window closing.
TEST(Fault, TerminalClosedWhileTheConsoleIsWrittenIsTheWindowClosing) {
    struct Case {
        bool hangUpIgnored;
        int status;
        bool message;
    };
    const Case cases[] = {
        {false, 2, true},
        // The user ordered hang-ups ignored: the run goes on without its console.
        {true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hangUpIgnored ? "hang-up ignored" : "hang-up routed");
        TempDir dir;
        PausePoints points(dir.path());
        points.arm("before-console");
        TerminalRun run({.program = programWithPausePointsPath(),
                         .directory = dir.path(),
                         .hangUpIgnored = c.hangUpIgnored,
                         .underSessionLeader = true});
        ASSERT_TRUE(points.reached("before-console"));
        run.hangUp();
        points.release("before-console");
        const Outcome outcome = run.wait();
        EXPECT_EQ(outcome.status, c.status);
        if (c.message) {
            expectFatalReport(outcome.errors, {aborting("window-CLOSE")}, pausePointsImage());
        } else {
            EXPECT_EQ(outcome.errors, "");
        }
        EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
    }
}

// A report file that another writer holds is refused as the original system refuses a file held
// by another handle with write access: the open falls back to reading, and the first statement
// fails. That writer may be the program's own standard output, or another process.
TEST(Fault, ReportFileHeldForWritingElsewhereIsReadOnlyToTheRun) {
    struct Case {
        const char* name;
        StandardOutput output;
        bool heldByTheTest;
        const char* left;
    };
    const std::string oldReport = "an older report\r\n";
    const Case cases[] = {
        {"rump > \"rump II.rez\"", StandardOutput::ReportFile, false, ""},
        {"rump >> \"rump II.rez\"", StandardOutput::ReportFileAppended, false, "old"},
        {"held open for writing by another process", StandardOutput::Pipe, true, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.file(reportName);
        writeFile(file, oldReport);
        const int held = c.heldByTheTest ? open(file.c_str(), O_WRONLY | O_CLOEXEC) : -1;
        const Outcome outcome =
            runWithoutTerminal({.directory = dir.path(), .output = c.output, .limit = 5s});
        if (held >= 0) {
            close(held);
        }
        EXPECT_EQ(outcome.status, 47);
        EXPECT_EQ(outcome.console, "");
        expectFatalReport(outcome.errors,
                          {severe(47, "write to READONLY file, unit 1, file " + reportPath(dir))});
        EXPECT_EQ(readFile(file), std::string(c.left) == "old" ? oldReport : c.left);
    }
}

TEST(Fault, FifoNamedLikeTheReportIsWrittenOnlyWithAReader) {
    TempDir dir;
    const std::string file = dir.file(reportName);
    ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);

    const Outcome alone = runWithoutTerminal(dir.path(), StandardOutput::Pipe, 5s);
    EXPECT_EQ(alone.status, 42) << "the program must not be its own reader";
    expectFatalReport(alone.errors,
                      {severe(42, "no such device, unit 1, file " + reportPath(dir))});

    const int reader = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const Outcome read = runWithoutTerminal(dir.path(), StandardOutput::Pipe, 5s);
    std::string received(std::size_t{64} * 1024, '\0');
    const ssize_t got = ::read(reader, received.data(), received.size());
    close(reader);
    received.resize(std::size_t(std::max<ssize_t>(got, 0)));
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.errors, "");
    EXPECT_EQ(received, expectedReport());
}

// A device number that no driver serves: should the program open it, it fails with "no such
// device", and no disk is ever at risk from this test.
TEST(Fault, BlockDeviceNamedLikeTheReportIsRefused) {
    TempDir dir;
    const std::string file = dir.file(reportName);
    if (mknod(file.c_str(), S_IFBLK | 0666, makedev(240, 77)) != 0) {
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    }
    const Outcome outcome = runWithoutTerminal(dir.path(), StandardOutput::Pipe, 5s);
    EXPECT_EQ(outcome.status, 9);
    expectFatalReport(outcome.errors, {severe(9, "permission to access file denied, unit 1, file " +
                                                     reportPath(dir))});
}

// The pipe is full when the run starts, so the first console record finds no room: the program
// must wait for the reader, which drains the pipe only once the program has met the full pipe.
TEST(Fault, NonBlockingStandardOutputIsWaitedFor) {
    TempDir dir;
    PausePoints points(dir.path());
    points.arm("output-full");
    RunWithoutTerminal run({.program = programWithPausePointsPath(),
                            .directory = dir.path(),
                            .output = StandardOutput::FullNonBlockingPipe});
    ASSERT_TRUE(points.reached("output-full")) << "the console record found room or failed";
    points.release("output-full");
    const Outcome outcome = run.wait();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    ASSERT_GE(outcome.console.size(), consoleRecords.size());
    EXPECT_EQ(outcome.console.substr(outcome.console.size() - consoleRecords.size()),
              consoleRecords);
}

TEST(Fault, NullDeviceInPlaceOfTheTerminalIsNoConsole) {
    TempDir dir;
    const Outcome outcome =
        runWithoutTerminal({.directory = dir.path(), .limit = 5s, .nullDeviceAsTerminal = true});
    if (outcome.status == mountRefused) {
        GTEST_SKIP() << outcome.errors;
    }
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.console, consoleRecords);
}

// Without a thread for the console events the run goes on, the events keeping their default
// effect. A limit on the user's processes refuses the thread outright (for root too, since the
// run is made as nobody then).
TEST(Fault, NoThreadForConsoleEventsStillCompletesTheRun) {
#ifdef RUMP_EMULATED
    GTEST_SKIP() << "the emulator needs threads of its own to start the program";
#endif
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const Outcome outcome = runWithoutTerminal({.directory = dir.path(),
                                                .limit = 5s,
                                                .withoutPrivileges = true,
                                                .limits = {{RLIMIT_NPROC, 1}}});
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.console, consoleRecords);
}

#ifndef RUMP_SANITIZED
// Just above the smallest address space the program can be loaded in, neither the event thread's
// stack nor much else fits: every run must still end with a status its messages agree with, and
// never abort. The smallest such space is found by bisection, since it depends on the build.
TEST(Fault, TightAddressSpaceNeverAborts) {
    constexpr int notLoaded = 127;
    const auto runWithin = [](long bytes) {
        TempDir dir;
        Outcome outcome = runWithoutTerminal(
            {.directory = dir.path(), .limit = 5s, .limits = {{RLIMIT_AS, bytes}}});
        return std::pair{outcome, readFile(dir.file(reportName))};
    };
    constexpr long kibibyte = 1024;
    constexpr long step = 16 * kibibyte;
    long tooSmall = kibibyte * kibibyte;
    long enough = 256 * kibibyte * kibibyte;
    ASSERT_NE(runWithin(enough).first.status, notLoaded);
    while (enough - tooSmall > step) {
        const long middle = (tooSmall + enough) / 2;
        (runWithin(middle).first.status == notLoaded ? tooSmall : enough) = middle;
    }
    for (long bytes = enough; bytes < enough + 16 * step; bytes += step) {
        SCOPED_TRACE(bytes);
        const auto [outcome, report] = runWithin(bytes);
        if (outcome.status == 0) {
            EXPECT_EQ(outcome.errors, "");
            EXPECT_EQ(report, expectedReport());
        } else {
            EXPECT_EQ(outcome.status, 41);
            EXPECT_EQ(outcome.errors.substr(0, 32), "zebrun: severe (41): insufficien");
        }
    }
}
#endif

// Signals that end the process by their default action, sent during the key wait by another
// process or the system: the terminal gets its mode back, and the process still ends by that
// signal, with or without a core file (none is made here), as it would without the program's help.
TEST(Fault, EndingSignalsLeaveTheTerminalAsFound) {
    std::vector<int> signals = {SIGTERM, SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1,
                                SIGUSR2, SIGIO,   SIGPWR,  SIGSTKFLT, SIGSEGV, SIGABRT,
                                SIGBUS,  SIGTRAP, SIGSYS,  SIGILL,    SIGFPE};
    signals.insert(signals.end(), {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX});
#ifdef RUMP_EMULATED
    signals.pop_back(); // the emulator keeps the highest real-time signals for itself
    // The emulator, ending its guest by an illegal instruction, now and then dies of a
    // segmentation fault of its own instead, before the guest's handler has run (status 139,
    // the terminal left in the key mode): seen once in some thirty runs under qemu-aarch64.
    std::erase(signals, SIGILL);
#endif
    for (const int signal : signals) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        TerminalRun run({.directory = dir.path()});
        ASSERT_EQ(run.readConsoleUntil(consoleRecords), consoleRecords);
        ASSERT_TRUE(run.awaitKeyMode()) << "the key test took the terminal";
        run.signal(signal);
        const Outcome outcome = run.wait();
        EXPECT_EQ(outcome.status, 128 + signal);
        std::string errors = outcome.errors;
#ifdef RUMP_EMULATED
        // The emulator tells of each signal that ends its guest with a core file.
        if (errors.starts_with("qemu: uncaught target signal")) {
            errors.clear();
        }
#endif
        EXPECT_EQ(errors, "");
        EXPECT_TRUE(sameMode(run.modeNow(), run.modeAtStart())) << "the terminal's mode";
        EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
    }
}

// Standard output is a full pipe that nobody reads, so the console notice waits; control-C then
// waits for that statement before it closes the units. Every other signal that ends a process,
// another console event included, must still end it, and promptly: within a bound far above the
// few milliseconds it takes. The terminal is no part of it: the key mode is never taken before the
// notice is written.
TEST(Fault, EndingSignalsEndARunWhoseControlCWaitsForAStatement) {
    struct Case {
        int signal;
        int status;
    };
    const Case cases[] = {
        {SIGTERM, 128 + SIGTERM}, {SIGQUIT, 128 + SIGQUIT}, {SIGHUP, 128 + SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        TempDir dir;
        PausePoints points(dir.path());
        points.arm("output-full");
        RunWithoutTerminal run({.program = programWithPausePointsPath(),
                                .directory = dir.path(),
                                .output = StandardOutput::FullNonBlockingPipe,
                                .limits = {{RLIMIT_CORE, 0}}});
        ASSERT_TRUE(points.reached("output-full"));
        points.release("output-full");
        run.signal(SIGINT);
        const std::string message = "program aborting due to control-C event";
        ASSERT_NE(run.readErrorsUntil(message).find(message), std::string::npos);
        ASSERT_FALSE(run.endsWithin(200ms)) << "control-C waits for the statement";
        run.signal(c.signal);
        EXPECT_TRUE(run.endsWithin(5s)) << "only SIGKILL ends the run";
        const Outcome outcome = run.wait();
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
    }
}

} // namespace
} // namespace rump::testing
