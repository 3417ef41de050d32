/*
 * Runs the report as a single coroutine loop of attempt, test, wait and check, and turns a throw
 * into a failed reply on the way, so that one test of :success serves both kinds of failure.
 */
#include "app/audio/song_end_retry.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "core/async_loop.h"
#include "core/log.h"

namespace zorva::app::audio::song_end_retry {
namespace {

Value threw(std::exception_ptr e) {
  return Value::map(
      {{"success"_kw, false},
       {"error"_kw, Value::map({{"code"_kw, "submit-threw"_kw}, {"message"_kw, log::describe(std::move(e))}})}});
}

}  // namespace

const std::vector<std::int64_t>& retry_delays_ms() {
  static const std::vector<std::int64_t> delays = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  return delays;
}

async::Task<Value> submit(RetryRequest request) {
  // A given but empty list is kept as it is and means one attempt without a retry.
  const std::vector<std::int64_t> delays = request.delays_ms.value_or(retry_delays_ms());
  const std::function<async::Future<void>(std::int64_t)> wait = request.wait ? request.wait : wait_ms;
  // `next` counts the retries used so far: with the eight default delays, the ninth failed attempt
  // finds next == 8 and returns without another wait.
  for (std::size_t next = 0;; ++next) {
    Value reply;
    std::exception_ptr thrown;
    try {
      const async::Future<Value> attempt = request.submit();
      reply = co_await attempt;
    } catch (...) {
      thrown = std::current_exception();
    }
    if (thrown) reply = threw(thrown);
    if (reply.get("success"_kw).truthy() || next >= delays.size()) co_return reply;
    const async::Future<void> waited = wait(delays[next]);
    co_await waited;
    // The waits are long: the session, the song or the pause may have moved on meanwhile.
    if (!request.retry()) co_return reply;
  }
}

async::Future<void> wait_ms(std::int64_t delay_ms) { return async::delay(std::chrono::milliseconds(delay_ms)); }

}  // namespace zorva::app::audio::song_end_retry
