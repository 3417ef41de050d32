/*
 * Simulates a load test without running anything: a test is a start time, a size and, once over, a
 * stop time, and the figures of a reply are computed from those and the settings when asked for. A
 * request first settles the run limit, then starts or stops the test by its method, and ends in
 * the status, which a refused start replaces with a failure. As no timer runs, a test past its
 * limit is marked stopped only by the next call, so both public calls settle before they read it.
 */
#include "devbackend/load_test_server.h"

#include <algorithm>
#include <chrono>

namespace zorva::devbackend {

namespace {

std::int64_t ms_between(async::TimePoint from, async::TimePoint to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The median is taken as 70 % of the given p95: 460 gives a p50 of 322.
Value summary(double p95, std::int64_t count) {
  return Value::map({{"p50"_kw, p95 * 0.7}, {"p95"_kw, p95}, {"count"_kw, count}});
}

Value failure(const char* code, const char* message) {
  return Value::map(
      {{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, message}})}});
}

}  // namespace

// Stamps the limit rather than `now` as the stop time, so a test first asked about long after its
// end does not seem to have run on: with a limit of 300000 ms, a query after ten minutes still
// reports 300000 elapsed and 0 remaining.
void LoadTestServer::settle(async::TimePoint now) {
  if (!test_ || test_->stopped) return;
  const async::TimePoint limit = test_->started + std::chrono::milliseconds(settings_.max_duration_ms);
  if (now >= limit) {
    test_->stopped = limit;
    test_->stop_reason = "max-duration"_kw;
  }
}

Value LoadTestServer::handle(std::string_view method, const Value& body, async::TimePoint now) {
  settle(now);
  if (method == "POST") {
    // Availability bars only new starts; a test already running can still be read and stopped.
    if (!settings_.available) return failure("load-test-unavailable", "ASR load tests are not enabled.");
    if (test_ && !test_->stopped) return failure("load-test-running", "A load test is already running.");
    const Value copies = body.get("copies"_kw);
    if (!copies.is_int() || copies.as_int() < 0 || copies.as_int() > settings_.max_copies)
      return failure("invalid-copies", "The number of copies is out of range.");
    // Takes the place of the earlier, stopped test, whose figures are gone from here on. Refused
    // starts have returned by now and use up no id.
    test_ = Test{++serial_, copies.as_int(), body.get("stagger?"_kw) == Value(true), now, std::nullopt, Value()};
  } else if (method == "DELETE") {
    // With nothing running a stop changes nothing and still succeeds, so a repeated DELETE keeps
    // the first stop's time and reason.
    if (test_ && !test_->stopped) {
      test_->stopped = now;
      test_->stop_reason = "stopped-by-admin"_kw;
    }
  }
  return Value::map({{"success"_kw, true}, {"asr-load-test"_kw, status(now)}});
}

Value LoadTestServer::status(async::TimePoint now) {
  settle(now);
  const Settings& s = settings_;
  Value out = Value::map({{"available?"_kw, s.available},
                          {"max-copies"_kw, s.max_copies},
                          {"max-duration-ms"_kw, s.max_duration_ms},
                          {"worker-id"_kw, s.worker_id},
                          {"model-version"_kw, s.model_version},
                          {"runtime-settings"_kw, s.runtime_settings}});
  if (!test_) return std::move(out).assoc("state"_kw, "idle"_kw);
  const Test& t = *test_;
  // Once the test has stopped, time stands still for all the figures below.
  const async::TimePoint at = t.stopped.value_or(now);
  const std::int64_t elapsed = ms_between(t.started, at);
  // Capped so that the startable copies cannot go negative: with 5 set to fail and 2 requested, 2
  // fail and 0 can start.
  const std::int64_t failed = std::min(s.failed, t.requested);
  const std::int64_t startable = t.requested - failed;
  // The first copy starts at once, hence the + 1: with a step of 250 ms, 600 ms in gives 600 / 250
  // + 1 = 3 copies. The lower bound of 1 keeps a step of zero from dividing by zero.
  const std::int64_t started =
      t.staggered ? std::min(startable, elapsed / std::max<std::int64_t>(1, s.stagger_step_ms) + 1) : startable;
  const bool running = !t.stopped;
  const std::int64_t transcripts = elapsed / 1000;
  // The division by 4 comes before the multiplication, so all copies gain a final together: 7
  // seconds with 3 copies count 21 partials but 3 finals.
  const Value shadows =
      t.requested == 0
          ? Value::map()
          : Value::map({{"partial-latency-ms"_kw, summary(s.copies_partial_p95_ms, transcripts * t.requested)},
                        {"final-latency-ms"_kw, summary(s.copies_final_p95_ms, transcripts / 4 * t.requested)},
                        {"inference-latency-ms"_kw, summary(s.copies_partial_p95_ms / 2, transcripts * t.requested)},
                        {"start-latency-ms"_kw, summary(180, started)},
                        {"partial-latency-trend-ms"_kw, s.partial_drift_ms},
                        {"dropped-audio-seconds"_kw, static_cast<double>(elapsed) / 4000.0},
                        {"error-count"_kw, s.error_count},
                        {"failures"_kw, s.failures}});
  // While the test runs, running, starting and failed add up to requested; once it has stopped,
  // the first two drop to zero.
  return std::move(out)
      .assoc("state"_kw, running ? "running"_kw : "stopped"_kw)
      .assoc("stop-reason"_kw, t.stop_reason)
      .assoc("test-id"_kw, "load-test-" + std::to_string(t.id))
      .assoc("requested"_kw, t.requested)
      .assoc("running"_kw, running ? started : 0)
      .assoc("starting"_kw, running ? startable - started : 0)
      .assoc("failed"_kw, failed)
      .assoc("staggered?"_kw, t.staggered)
      .assoc("stagger-step-ms"_kw, s.stagger_step_ms)
      .assoc("elapsed-ms"_kw, elapsed)
      .assoc("remaining-ms"_kw, std::max<std::int64_t>(0, s.max_duration_ms - elapsed))
      .assoc("dropped-chunks"_kw, s.dropped_chunks)
      .assoc("own"_kw, Value::map({{"partial-latency-ms"_kw, summary(s.own_partial_p95_ms, transcripts)},
                                   {"final-latency-ms"_kw, summary(s.own_final_p95_ms, transcripts / 4)},
                                   {"partial-latency-trend-ms"_kw, s.partial_drift_ms / 2}}))
      .assoc("shadows"_kw, shadows)
      .assoc("usage"_kw,
             Value::map({{"gpu-utilization-percent"_kw, Value::map({{"p50"_kw, 35.0 + 5.0 * t.requested},
                                                                    {"p95"_kw, 48.0 + 5.0 * t.requested},
                                                                    {"max"_kw, 60.0 + 5.0 * t.requested}})},
                         {"cpu-cores-used"_kw, Value::map({{"p50"_kw, 1.25}, {"p95"_kw, 2.5}, {"max"_kw, 3.75}})},
                         {"gpu-memory-used-mib"_kw, 9000.0 + 120.0 * t.requested},
                         {"gpu-memory-total-mib"_kw, 24576},
                         {"cpu-count"_kw, 16}}));
}

}  // namespace zorva::devbackend
