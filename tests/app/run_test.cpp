// Whole runs of the program, on a terminal the test plays, and without a terminal.
#include "support/expected_report.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <string>

namespace rump::testing {
namespace {

constexpr std::string_view reportName = "rump II.rez";

TEST(Run, ShowsNoticeAndPromptThenWaitsForOneKey) {
    TempDir dir;
    TerminalRun run({.directory = dir.path()});
    EXPECT_EQ(run.readConsoleUntil(consoleRecords), consoleRecords);
    EXPECT_TRUE(run.stillRunningAfter(500ms)) << "no key pressed yet";
    EXPECT_EQ(run.modeNow().c_lflag & (ICANON | ECHO), 0u) << "a key shows at once, unechoed";
    run.type("x");
    const Outcome outcome = run.wait();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.console, consoleRecords) << "the key is not echoed";
    EXPECT_TRUE(sameMode(run.modeNow(), run.modeAtStart())) << "the terminal's mode is restored";
    EXPECT_EQ(run.unreadInput(), "x") << "the key stays for the next reader";
    EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
}

TEST(Run, KeyTypedBeforeThePromptEndsTheWaitAtOnce) {
    TempDir dir;
    TerminalRun run({.directory = dir.path(), .typedBeforeStart = "k"});
    const Outcome outcome = run.wait(5s);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.console, "k" + consoleRecords) << "echoed by the terminal before the run";
    EXPECT_EQ(run.unreadInput(), "k");
}

TEST(Run, ArgumentsChangeNothing) {
    TempDir dir;
    TerminalRun run({.directory = dir.path(), .arguments = {"--help", "-v", "rump II.rez"}});
    EXPECT_EQ(run.readConsoleUntil(consoleRecords), consoleRecords);
    EXPECT_TRUE(run.stillRunningAfter(200ms));
    run.type("\r");
    EXPECT_EQ(run.wait().status, 0);
    EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
}

TEST(Run, HangUpIgnoredFromTheStartEndsTheWaitInsteadOfPollingForever) {
    TempDir dir;
    TerminalRun run({.directory = dir.path(), .hangUpIgnored = true});
    ASSERT_EQ(run.readConsoleUntil(consoleRecords), consoleRecords);
    run.hangUp();
    const Outcome outcome = run.wait(5s);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
}

TEST(Run, InTheBackgroundLeavesTheTerminalAloneUntilBroughtToTheForeground) {
    TempDir dir;
    // A whole line waits in the terminal's input from the start: it belongs to the foreground
    // job, and ends the wait only once the program is in the foreground.
    TerminalRun run({.directory = dir.path(), .typedBeforeStart = "x\r", .background = true});
    const Outcome outcome = run.wait(15s);
    EXPECT_NE(outcome.status, backgroundRunStopped) << "stopped by the terminal";
    EXPECT_NE(outcome.status, backgroundRunEndedEarly) << "took the foreground job's key";
    EXPECT_NE(outcome.status, backgroundRunChangedMode) << "changed the terminal's mode";
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.console, "x\n" + consoleRecords) << "the line echoed before the run";
    EXPECT_TRUE(sameMode(run.modeNow(), run.modeAtStart()));
}

TEST(Run, WithoutTerminalCompletesWithoutWaiting) {
    TempDir dir;
    const Outcome outcome = runWithoutTerminal(dir.path(), StandardOutput::Pipe, 5s);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.console, consoleRecords);
    EXPECT_EQ(outcome.errors, "");
}

} // namespace
} // namespace rump::testing
