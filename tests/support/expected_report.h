// What a complete run leaves: the report file, 63 records, and the console records, each ending
// with CR LF.
#pragma once

#ifdef _WIN32
#include "support/windows_process.h"
#else
#include "support/process.h"
#endif

#include <string>

namespace rump::testing {

inline std::string expectedReport() {
    return readFile(RUMP_EXPECTED_REPORT);
}

// The console records of a run: the notice (a list-directed record of a text that begins with a
// blank), an empty record, the prompt.
inline const std::string consoleRecords = "  Output File: \"rump II.rez\"\r\n"
                                          "\r\n"
                                          "Apasa orice tasta\r\n";

} // namespace rump::testing
