// The records that output statements write to a file, byte for byte, and how the file is opened.
#include "output/output.h"
#include "output/unit.h"
#include "platform/platform.h"
#ifdef _WIN32
#include "support/windows_process.h"
#else
#include "support/process.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace rump::output {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A relative name containing a blank. It is resolved against the current directory, which the
// fixture switches to its temporary one.
constexpr std::string_view reportName = "rump II.rez";

// Each test works in a fresh current directory, where the report unit is opened.
class ReportUnit : public ::testing::Test {
protected:
    // dir_ is declared before previous_, so the temporary directory exists before the body
    // switches to it. The old current directory is saved first.
    ReportUnit() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.path());
    }
    // The destructor body runs before the members are destroyed. So the old directory is current
    // again by the time dir_ removes the temporary one.
    ~ReportUnit() override { std::filesystem::current_path(previous_); }

    // Opens unit 1 with status "unknown" and form "formatted". These are the same arguments every
    // test here uses, unless a test checks how they are compared.
    static void open() { openUnit(1, reportName, "unknown", "formatted"); }
    // Reads the report's bytes back from the temporary directory, whether or not unit 1 is still
    // open.
    std::string report() const { return readFile(dir_.file(reportName)); }

    // A pattern of the report file's full path as a message shows it, at the end of its line.
    // A test that ends the process runs, on Windows, in a process of its own started afresh, with
    // a folder of its own, and its standard error is read there in a mode that rewrites line
    // ends.
    std::string reportPathLinePattern() const {
#ifdef _WIN32
        // On Windows the folder is not known in advance. The pattern therefore takes anything,
        // then a backslash and the file name, and leaves out the line end that the reading mode
        // rewrites.
        std::string pattern = ".*";
        pattern += literal("\\");
        pattern += literal(reportName);
        return pattern;
#else
        // Elsewhere the full path is known, so it is matched literally, followed by the CR LF that
        // ends the message.
        return literal(dir_.file(reportName)) + "\r\n";
#endif
    }

    // A pattern that matches the text itself.
    static std::string literal(std::string_view text) {
        // Puts a backslash before each character from the list, so the text matches itself in a
        // pattern. For example, "rump II.rez" becomes "rump II\.rez", so the point matches only a
        // point.
        std::string pattern;
        for (const char c : text) {
            if (std::string_view(".[](){}*+?|^$\\").find(c) != std::string_view::npos) {
                pattern += '\\';
            }
            pattern += c;
        }
        return pattern;
    }

    TempDir dir_;
    std::filesystem::path previous_;
};

// Formats as item lists. scaleFactor(1) placed before a G edit gives the 1PGw.d forms, and a slash
// ends the current record.
constexpr FormatItem formatA[] = {editA};
constexpr FormatItem formatSlashA[] = {slash, editA};
constexpr FormatItem formatSlashSlashA[] = {slash, slash, editA};
constexpr FormatItem formatTwoTexts[] = {slash, slash, editA, slash, editA};
constexpr FormatItem formatSlash[] = {slash};
constexpr FormatItem formatLabelG15[] = {editA, scaleFactor(1), editG(15, 6)};
constexpr FormatItem formatSlashLabelG24[] = {slash, editA, scaleFactor(1), editG(24, 15)};
// The same as formatLabelG15 but with no scale factor. Its G field is edited with k = 0.
constexpr FormatItem formatLabelG15WithoutScale[] = {editA, editG(15, 6)};
constexpr FormatItem formatTwoFields[] = {scaleFactor(1), editG(15, 6), editG(15, 6)};

// A text of 61 characters starting with a blank. Under (A) it is written exactly as given, with no
// blank added in front.
const std::string equation = " f(a,b) = 21.*b*b - 2.*a*a +55.*b*b*b*b -10.*a*a*b*b +a/(2*b)";

// One statement run against a freshly opened unit 1. bytes is the whole file expected after the
// units are closed, with each record ending in CR LF.
struct StatementCase {
    const char* name;
    std::function<void()> statement;
    std::string bytes;
};

// The expected bytes show the two kinds of statement. List-directed output puts one blank before
// the text, even text that already starts with one. A formatted statement writes one empty record
// for each leading slash.
const StatementCase statementCases[] = {
    {"list-directed text gets one leading blank",
     [] {
         const Item items[] = {{"Rump's Polynomial #2 (2010)"}};
         writeListDirected(1, items);
     },
     " Rump's Polynomial #2 (2010)\r\n"},
    {"list-directed text keeps its own leading blank",
     [] {
         const Item items[] = {{" Output File: \"rump II.rez\""}};
         writeListDirected(1, items);
     },
     "  Output File: \"rump II.rez\"\r\n"},
    {"list-directed without items writes one blank", [] { writeListDirected(1, {}); }, " \r\n"},
    {"(A) writes the text alone",
     [] {
         const Item items[] = {{equation}};
         writeFormatted(1, formatA, items);
     },
     equation + "\r\n"},
    {"(/, A) writes an empty record first",
     [] {
         const Item items[] = {{"Apasa orice tasta"}};
         writeFormatted(1, formatSlashA, items);
     },
     "\r\nApasa orice tasta\r\n"},
    {"(/, /, A) writes two empty records first",
     [] {
         const Item items[] = {{"  text  "}};
         writeFormatted(1, formatSlashSlashA, items);
     },
     "\r\n\r\n  text  \r\n"},
    {"(/, /, A, /, A) writes two texts on two records",
     [] {
         const Item items[] = {{"first"}, {"second"}};
         writeFormatted(1, formatTwoTexts, items);
     },
     "\r\n\r\nfirst\r\nsecond\r\n"},
    {"(/) writes two empty records", [] { writeFormatted(1, formatSlash, {}); }, "\r\n\r\n"},
    {"(/, A) without items ends at A with an empty record",
     [] { writeFormatted(1, formatSlashA, {}); }, "\r\n\r\n"},
    {"(A, 1PG15.6) puts the field right behind the label",
     [] {
         // A binary32 item; the G15.6 field follows the label directly, with no separator.
         const Item items[] = {{" rp = "}, {-12048797696.0f}};
         writeFormatted(1, formatLabelG15, items);
     },
     " rp =   -1.204880E+10\r\n"},
    {"(/, A, 1PG24.15) edits a binary64 item after an empty record",
     [] {
         const Item items[] = {{"sum"}, {23002249536.0}};
         writeFormatted(1, formatSlashLabelG24, items);
     },
     "\r\nsum    23002249536.0000    \r\n"},
    {"G edits a binary128 item",
     [] {
         // A negative binary128 item built from its two 64-bit words. At 1PG15.6 it is laid out in
         // the fixed form.
         const Item items[] = {{"x"}, {-fp::Binary128::fromWords(0x4000000000000000, 0)}};
         writeFormatted(1, formatLabelG15, items);
     },
     "x   -2.00000    \r\n"},
    {"the scale factor holds for the following G items and starts at 0 in each statement",
     [] {
         // In the first statement, the one scaleFactor(1) applies to both G items. The second
         // statement has no scale factor, so k starts at 0 again and 10^20 in the exponent form
         // becomes 15 asterisks.
         const Item twoItems[] = {{1e20}, {1e20f}};
         writeFormatted(1, formatTwoFields, twoItems);
         const Item items[] = {{"k0"}, {1e20}};
         writeFormatted(1, formatLabelG15WithoutScale, items);
     },
     "   1.000000E+20   1.000000E+20\r\nk0***************\r\n"},
    {"G given a character item fills its field with asterisks",
     [] {
         // A character item given to G is not an error. The field is 15 asterisks and the
         // statement goes on.
         const Item items[] = {{"label"}, {"text"}};
         writeFormatted(1, formatLabelG15, items);
     },
     "label***************\r\n"},
};

TEST_F(ReportUnit, EachStatementWritesItsRecords) {
    // Each case removes the previous report before opening, so it starts from no file. Closing all
    // units before reading makes sure the record has been written.
    for (const StatementCase& c : statementCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(reportName);
        open();
        c.statement();
        closeAllUnits();
        EXPECT_EQ(report(), c.bytes);
    }
}

// The report is read before closing. The expected bytes require each statement's records to be in
// the file as soon as the statement ends.
TEST_F(ReportUnit, StatementsFollowEachOther) {
    open();
    const Item title[] = {{"title"}};
    writeListDirected(1, title);
    writeListDirected(1, {});
    writeFormatted(1, formatSlashA, title);
    EXPECT_EQ(report(), " title\r\n \r\n\r\ntitle\r\n") << "every record is on disk at once";
    closeAllUnits();
}

// The old file is longer than the new record. After the first statement only " new\r\n" remains,
// so the file is cut behind the first record written. The second statement then appends to it.
TEST_F(ReportUnit, LongerOldFileIsCutBehindTheFirstRecord) {
    writeFile(dir_.file(reportName), std::string(5000, 'x') + "\r\nold tail\r\n");
    open();
    const Item title[] = {{"new"}};
    writeListDirected(1, title);
    EXPECT_EQ(report(), " new\r\n");
    writeListDirected(1, title);
    closeAllUnits();
    EXPECT_EQ(report(), " new\r\n new\r\n");
}

// Opening alone does not truncate or rewrite the file; only the first record does.
TEST_F(ReportUnit, OpenWithoutRecordsLeavesAnOldFileAsItWas) {
    const std::string old = "an older report\r\nwith two records\r\n";
    writeFile(dir_.file(reportName), old);
    open();
    closeAllUnits();
    EXPECT_EQ(report(), old);
}

// With no file of that name, the open creates it even though nothing is written.
TEST_F(ReportUnit, OpenCreatesAnEmptyFile) {
    open();
    closeAllUnits();
    EXPECT_EQ(report(), "");
}

TEST_F(ReportUnit, StatusAndFormAreComparedWithoutCaseAndTrailingBlanks) {
    // The name here also has blanks around it, yet the file read back is reportName. So those
    // blanks are dropped from the name as well.
    openUnit(1, "  rump II.rez  ", "Unknown  ", "formatted ");
    writeListDirected(1, {});
    closeAllUnits();
    EXPECT_EQ(report(), " \r\n");
}

// A directory holding the report's name makes the open end the process with code 9. The message
// names unit 1 and the full path.
TEST_F(ReportUnit, DirectoryOfThatNameIsRefusedAsPermissionDenied) {
    std::filesystem::create_directory(reportName);
    const std::string message =
        "^zebrun: severe \\(9\\): permission to access file denied, unit 1, file " +
        reportPathLinePattern();
    EXPECT_EXIT(open(), ::testing::ExitedWithCode(9), message);
}

TEST_F(ReportUnit, FileHeldByAnotherRunIsOpenedReadOnlyAndRefusesTheFirstStatement) {
    writeFile(dir_.file(reportName), "the other run's report\r\n");
    // Held as a run holds it.
    const platform::OpenResult holder = platform::openFile(reportName, platform::Access::ReadWrite,
                                                           platform::Sharing::OthersMayRead);
    ASSERT_NE(holder.handle, platform::invalidHandle);
    const std::string message =
        "^zebrun: severe \\(47\\): write to READONLY file, unit 1, file " + reportPathLinePattern();
    // The open itself succeeds. The first statement then ends the process with code 47, and the
    // file still holds the other run's text.
    EXPECT_EXIT(
        {
            open();
            writeListDirected(1, {});
        },
        ::testing::ExitedWithCode(47), message);
    platform::closeHandle(holder.handle);
    EXPECT_EQ(report(), "the other run's report\r\n");
}

TEST_F(ReportUnit, CloseFromAnotherThreadWaitsForTheStatementInProgress) {
    // setLockingMode returns the mode in force before the call, which is restored at the end so
    // later tests see the same mode.
    const int before = setLockingMode(threadSafeLocking);
    open();
    std::atomic<bool> closed{false};
    std::thread closer;
    {
        // A statement in progress on this thread, as when a console event comes mid-statement.
        const UnitLock statement(unitFor(1));
        closer = std::thread([&closed] {
            closeAllUnits();
            closed = true;
        });
        // 200 ms gives the closer time to finish if it did not wait, so the check below can catch
        // a close that ignored the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(closed) << "closed under a statement in progress";
        // Written while the lock is still held, so this record goes to the file before the close.
        writeListDirected(1, {});
    }
    closer.join();
    EXPECT_TRUE(closed);
    // After closeAllUnits, a statement on unit 1 writes nothing. The file keeps just the one
    // record written under the lock.
    writeListDirected(1, {}); // the units are closed: the run is ending, nothing is written
    EXPECT_EQ(report(), " \r\n");
    setLockingMode(before);
}

// Setting queryLocking twice returns threadSafeLocking both times, so a query does not change the
// mode. The last call restores the mode saved at the start.
TEST(LockingMode, ThreeOnlyQueriesTheMode) {
    const int before = setLockingMode(threadSafeLocking);
    EXPECT_EQ(setLockingMode(queryLocking), threadSafeLocking);
    EXPECT_EQ(setLockingMode(queryLocking), threadSafeLocking);
    EXPECT_EQ(setLockingMode(before), threadSafeLocking);
}

} // namespace
} // namespace rump::output
