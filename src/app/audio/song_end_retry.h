// The retry loop of a song-end report: one attempt, then a retry after each delay while the
// situation still calls for one. Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::audio::song_end_retry {

// 1, 2, 4, 8, 16, 30, 30 and 30 seconds: a first attempt and up to eight retries.
const std::vector<std::int64_t>& retry_delays_ms();

struct RetryRequest {
  // One attempt; its future's action result. REQUIRED.
  std::function<async::Future<Value>()> submit;
  // Asked after each wait, before the next attempt: false ends the loop. REQUIRED.
  std::function<bool()> retry;
  // Default: retry_delays_ms().
  std::optional<std::vector<std::int64_t>> delays_ms;
  // Default: wait_ms().
  std::function<async::Future<void>(std::int64_t)> wait;
};

// The last reply: the first successful one, or the last failed one when the delays ran out or
// the retry check said no. An attempt that throws counts as
// {:success false :error {:code :submit-threw :message <its text>}}. Never fails.
async::Task<Value> submit(RetryRequest request);

// Completes after `delay_ms` milliseconds of the loop's clock.
async::Future<void> wait_ms(std::int64_t delay_ms);

}  // namespace zorva::app::audio::song_end_retry
