// Whole runs of the program, on a terminal the test plays, and without a terminal.
#include "support/expected_report.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/resource.h>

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

// The wait sleeps in the system between two key tests. Over a second of waiting, a spin uses the
// whole second of processor time (a good part of it on a loaded machine), a sleeping wait a few
// milliseconds at the most; the bound lies far from both.
TEST(Run, TheWaitKeepsNoProcessorBusy) {
    TempDir dir;
    TerminalRun run({.directory = dir.path()});
    ASSERT_EQ(run.readConsoleUntil(consoleRecords), consoleRecords);
    ASSERT_TRUE(run.awaitKeyMode());
    const ProcessStatus before = processStatus(run.programProcess());
    std::this_thread::sleep_for(1s);
    const ProcessStatus after = processStatus(run.programProcess());
    EXPECT_LT((after.processorTime - before.processorTime).count(), 100) << "ms of processor time";
    EXPECT_TRUE(reachesState(run.programProcess(), 'S', 1s)) << "asleep";
    run.type("x");
    EXPECT_EQ(run.wait(5s).status, 0);
    EXPECT_EQ(run.unreadInput(), "x");
}

// A run whose process group is orphaned can never become the foreground job, so no key can ever
// reach it: it ends as a run without a terminal does, after the prompt, and lets go of the report.
// At the start: `(rump &)`, the shell back in the foreground before the wait begins (the program
// is held before the console until then). During the wait: the job that started the program in
// the background ends.
TEST(Run, AnOrphanedRunEndsAfterThePrompt) {
#ifdef RUMP_EMULATED
    GTEST_SKIP() << "under the emulator the test's shell is not seen to take the foreground back";
#endif
    for (const Orphaning orphaning : {Orphaning::AtStart, Orphaning::DuringWait}) {
        SCOPED_TRACE(orphaning == Orphaning::AtStart ? "at the start" : "during the wait");
        TempDir dir;
        PausePoints points(dir.path());
        points.arm("before-console");
        TerminalRun run({.program = programWithPausePointsPath(),
                         .directory = dir.path(),
                         .orphaning = orphaning});
        ASSERT_TRUE(points.reached("before-console"));
        for (int i = 0; i < 5000 && !run.foregroundIsSessionLeader(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(run.foregroundIsSessionLeader()) << "the shell has the foreground";
        points.release("before-console");
        if (orphaning == Orphaning::DuringWait) {
            ASSERT_EQ(run.readConsoleUntil(consoleRecords), consoleRecords);
            ASSERT_TRUE(run.stillRunningAfter(300ms)) << "the job's shell can still bring it back";
            run.endJob();
        }
        const Outcome outcome = run.wait(5s);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.errors, "");
        EXPECT_EQ(outcome.console, consoleRecords);
        EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
        EXPECT_TRUE(sameMode(run.modeNow(), run.modeAtStart()));
        // The report is let go of: the next run in the folder can write it.
        EXPECT_EQ(runWithoutTerminal(dir.path(), StandardOutput::Pipe, 5s).status, 0);
    }
}

// With no descriptor left beyond the standard streams and the report, the terminal is the
// standard stream that already is the controlling terminal.
TEST(Run, WithFewDescriptorsLeftTheTerminalIsStillFound) {
#ifdef RUMP_EMULATED
    GTEST_SKIP() << "the emulator needs descriptors of its own to start the program";
#endif
    TempDir dir;
    TerminalRun run({.directory = dir.path(), .limits = {{RLIMIT_NOFILE, 4}}});
    ASSERT_EQ(run.readConsoleUntil(consoleRecords), consoleRecords);
    ASSERT_TRUE(run.awaitKeyMode()) << "the key test took the terminal";
    EXPECT_TRUE(run.stillRunningAfter(200ms));
    run.type("x");
    const Outcome outcome = run.wait(5s);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_TRUE(sameMode(run.modeNow(), run.modeAtStart()));
    EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
}

// Without a thread for the console events (no process may be added for the user) the key test
// still takes the key mode, so that any key ends the wait, and the handlers give the mode back
// when control-C or another signal ends the run by its default action.
TEST(Run, WithoutAnEventThreadTheKeyModeIsTakenAndGivenBack) {
#ifdef RUMP_EMULATED
    GTEST_SKIP() << "the emulator needs threads of its own to start the program";
#endif
    struct Case {
        const char* name;
        const char* keys; // typed; none: SIGTERM sent
        int status;
    };
    const Case cases[] = {
        {"a letter", "x", 0},
        {"control-C", "\x03", 128 + SIGINT},
        {"SIGTERM", nullptr, 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
        TerminalRun run(
            {.directory = dir.path(), .withoutPrivileges = true, .limits = {{RLIMIT_NPROC, 1}}});
        ASSERT_EQ(run.readConsoleUntil(consoleRecords), consoleRecords);
        ASSERT_TRUE(run.awaitKeyMode()) << "the key test took the terminal";
        if (c.keys != nullptr) {
            run.type(c.keys);
        } else {
            run.signal(SIGTERM);
        }
        const Outcome outcome = run.wait(5s);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.errors, "");
        EXPECT_TRUE(sameMode(run.modeNow(), run.modeAtStart()));
    }
}

// control-Z, a background job's read and its change of the terminal's mode stop the run as a job
// of its terminal: the terminal gets its mode back first, as a shell that does not repair it
// (dash) leaves it. Continued in the foreground, the run takes the key mode again and still ends
// on a key. The run is a job started by a shell, so its group is not orphaned.
TEST(Run, JobControlStopsGiveTheTerminalBackAndTheWaitGoesOn) {
    struct Step {
        const char* name;
        const char* keys; // typed; none: the signal sent
        int signal;
    };
    const Step steps[] = {
        {"control-Z", "\x1a", 0},
        {"SIGTSTP", nullptr, SIGTSTP},
        {"SIGTTIN", nullptr, SIGTTIN},
        {"SIGTTOU", nullptr, SIGTTOU},
    };
    TempDir dir;
    TerminalRun run({.directory = dir.path(), .underSessionLeader = true});
    ASSERT_EQ(run.readConsoleUntil(consoleRecords), consoleRecords);
    const int program = run.programProcess();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(run.awaitKeyMode()) << "the key test took the terminal";
        if (step.keys != nullptr) {
            run.type(step.keys);
        } else {
            kill(program, step.signal);
        }
        ASSERT_TRUE(reachesState(program, 'T')) << "stopped";
        EXPECT_TRUE(sameMode(run.modeNow(), run.modeAtStart())) << "the mode given back";
        kill(program, SIGCONT);
    }
    // Stopped, then continued in the background: the terminal is the shell's; brought to the
    // foreground, the run takes the key mode again.
    ASSERT_TRUE(run.awaitKeyMode()) << "the key mode taken again";
    run.type("\x1a");
    ASSERT_TRUE(reachesState(program, 'T')) << "stopped";
    run.moveJob(jobToBackground);
    EXPECT_TRUE(run.stillRunningAfter(300ms));
    EXPECT_TRUE(reachesState(program, 'S', 1s)) << "waiting in the background";
    EXPECT_TRUE(sameMode(run.modeNow(), run.modeAtStart())) << "the mode left to the shell";
    run.moveJob(jobToForeground);
    ASSERT_TRUE(run.awaitKeyMode()) << "the key mode taken in the foreground";
    run.type("x");
    const Outcome outcome = run.wait(5s);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_TRUE(sameMode(run.modeNow(), run.modeAtStart()));
    EXPECT_EQ(run.unreadInput(), "x");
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
