// The report written to the report unit: a title block, the polynomial in four precisions, and
// the correct value, as 47 statements of 63 records.
#pragma once

namespace rump::app {

// The statements up to the end of the double section.
void writeReportUpToDouble();

// The statements from the extended section's heading to the end: the extended and quadruple
// sections and the closing block. The quadruple values are computed here.
void writeReportFromExtended();

} // namespace rump::app
