// The report file a run leaves, byte for byte.
#include "app/report.h"
#include "fp/control.h"
#include "output/output.h"
#include "support/expected_report.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace rump::testing {
namespace {

constexpr std::string_view reportName = "rump II.rez";

// A run with standard output piped and no terminal must exit with 0, write nothing to standard
// error and leave the report exactly as expected.
TEST(Report, RunLeavesTheExpectedReport) {
    TempDir dir;
    const Outcome outcome = runWithoutTerminal(dir.path(), StandardOutput::Pipe);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
}

TEST(Report, RunOverALongerOldReportLeavesTheSameBytes) {
    TempDir dir;
    // The old file is twice the report plus a tail, so matching bytes afterwards show that the
    // file is cut to the report's length, not just overwritten from its start.
    writeFile(dir.file(reportName), expectedReport() + expectedReport() + "tail of an old file");
    EXPECT_EQ(runWithoutTerminal(dir.path(), StandardOutput::Pipe).status, 0);
    EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
    // A second run over a report that is already correct must leave it unchanged.
    EXPECT_EQ(runWithoutTerminal(dir.path(), StandardOutput::Pipe).status, 0);
    EXPECT_EQ(readFile(dir.file(reportName)), expectedReport()) << "a second run changes nothing";
}

// No printed value depends on the x87 precision or on flush-to-zero: the report is written in
// a child process under each combination, the quadruple values computed under it.
TEST(Report, SameUnderEveryPrecisionAndFlushToZeroSetting) {
    struct Case {
        std::uint16_t precision;
        bool flushToZero;
    };
    // Two precision-control values, each with and without flush-to-zero, give four combinations.
    const Case cases[] = {{0x0200, false}, {0x0300, false}, {0x0200, true}, {0x0300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.precision << " ftz " << c.flushToZero);
        TempDir dir;
        // Each case runs in a forked child, so its floating-point settings and open output units
        // never reach the test process or the next case.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) {
                // Status 126 marks a failed change of folder, and the parent's check of the exit
                // status then fails the case.
                _exit(126);
            }
            fp::setDefaultEnvironment();
            if (c.flushToZero) {
                fp::applyProcessorSettings(fp::requestFlushToZero | fp::requestDenormalsAreZero);
                fp::setFlushToZero();
            }
            output::setLockingMode(output::threadSafeLocking);
            output::openUnit(output::reportUnit, reportName, "unknown", "formatted");
            // Only the part from extended precision on is written under the chosen precision; the
            // part up to double comes before the change.
            app::writeReportUpToDouble();
            fp::setPrecisionControl(c.precision);
            app::writeReportFromExtended();
            // The child's exit status is what closeAllUnits returns, and the parent expects 0.
            _exit(output::closeAllUnits());
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(readFile(dir.file(reportName)), expectedReport());
    }
}

} // namespace
} // namespace rump::testing
