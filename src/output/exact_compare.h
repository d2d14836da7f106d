// The exact comparison behind every rounding decision that fixed-width arithmetic cannot settle.
#pragma once

#include "fp/format.h"

namespace rump::output {

// The sign (-1, 0 or +1) of m * 2^e * 10^s - n * 2^b, computed exactly. Serves |s| up to 5100
// and the exponents of binary128 values: the integers involved stay within 12,300 bits.
int compareScaled(fp::UInt128 m, int e, int s, fp::UInt128 n, int b);

} // namespace rump::output
