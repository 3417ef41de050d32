// Included by tests that decode with the random-weight speech models.
#pragma once

#include <cstdlib>

namespace zorva::testing {

// Those models are small: a decode spread over several threads spends its time with them spinning
// at barriers, and on a busy machine (tests run side by side) waiting for cores they do not get.
// Set before main, so every decoder of the process sees it.
inline const bool kOneDecodeThread = setenv("ZORVA_DECODE_THREADS", "1", 1) == 0;

}  // namespace zorva::testing
