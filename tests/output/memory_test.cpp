// Memory that cannot be had for a unit: the open and every statement report message 41 and end
// the run with its number, instead of ending it with an uncaught exception.
#include "output/output.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

namespace {

// While set, every allocation of this test program fails.
std::atomic<bool> refuseMemory{false};

} // namespace

// The replaced allocation functions take their memory where the standard ones do.
// NOLINTBEGIN(cppcoreguidelines-no-malloc)
void* operator new(std::size_t size) {
    if (!refuseMemory.load()) {
        if (void* memory = std::malloc(size == 0 ? 1 : size)) {
            return memory;
        }
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
// NOLINTEND(cppcoreguidelines-no-malloc)

namespace rump::output {
namespace {

using testing::TempDir;

constexpr std::string_view reportName = "rump II.rez";

void openReport() {
    openUnit(reportUnit, reportName, "unknown", "formatted");
}

TEST(OutOfMemory, IsMessage41WhereverItHappens) {
    struct Case {
        const char* name;
        std::function<void()> before;  // with memory
        std::function<void()> failing; // without
    };
    const std::string longText(4000, 'x');
    const Case cases[] = {
        {"the open of the report", [] {}, openReport},
        {"the console's first statement", [] {},
         [] {
             const Item notice[] = {{"notice"}};
             writeListDirected(consoleUnit, notice);
         }},
        {"a record longer than its buffer", openReport,
         [&longText] {
             const Item text[] = {{longText}};
             static constexpr FormatItem format[] = {editA};
             writeFormatted(reportUnit, format, text);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        EXPECT_EXIT(
            {
                c.before();
                refuseMemory = true;
                c.failing();
            },
            ::testing::ExitedWithCode(41),
            "^zebrun: severe \\(41\\): insufficient virtual memory\r\n");
        std::filesystem::current_path(previous);
    }
}

} // namespace
} // namespace rump::output
