// The report file a complete run leaves: 63 records, each ending with CR LF.
#pragma once

#include "support/process.h"

#include <string>

namespace rump::testing {

inline std::string expectedReport() {
    return readFile(RUMP_EXPECTED_REPORT);
}

} // namespace rump::testing
