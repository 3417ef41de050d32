/*
 * Builds the timeout error's text outside the header, which therefore needs no duration formatter.
 */
#include "audio/time_limit.h"

#include "audio/input/coordinator_input_runtime.h"

namespace zorva::audio {

TimeLimitExceeded::TimeLimitExceeded(async::Duration limit)
    : Error("The operation did not finish within " + formatLogDuration(limit) + ".") {}

}  // namespace zorva::audio
