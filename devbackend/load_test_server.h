// The development backend's speech load test: one simulated test at a time on the administrator's
// worker, computed from kit time whenever it is asked for. Loop thread only.
//
// Idle until a start; then running, its copies starting one stagger step apart (all at once
// without staggering), one transcript a second counted into its latency summaries; stopped at its
// run limit (stop reason :max-duration) or on a stop (:stopped-by-admin). Each start is a new
// :test-id. Tests set the availability, limits, worker settings and the figures the test reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/async_clock.h"
#include "core/value.h"

namespace zorva::devbackend {

class LoadTestServer {
 public:
  struct Settings {
    bool available = true;
    std::int64_t max_copies = 31;
    std::int64_t max_duration_ms = 300000;
    std::int64_t stagger_step_ms = 250;
    std::string worker_id = "asr-gpu-dev-1";
    std::string model_version = "large-v3-turbo";
    // {:whisper-num-workers :whisper-beam-size :partial-inference-chunk-ms :grpc-max-workers}
    Value runtime_settings = Value::map({{"whisper-num-workers"_kw, 2},
                                         {"whisper-beam-size"_kw, 5},
                                         {"partial-inference-chunk-ms"_kw, 1000},
                                         {"grpc-max-workers"_kw, 16}});
    // Figures of a running or stopped test.
    double own_partial_p95_ms = 420;
    double own_final_p95_ms = 950;
    double copies_partial_p95_ms = 460;
    double copies_final_p95_ms = 1010;
    double partial_drift_ms = 40;
    std::int64_t failed = 0;
    std::int64_t dropped_chunks = 0;
    std::int64_t error_count = 0;
    Value failures = Value::vector();
  };

  Settings& settings() { return settings_; }

  // The reply to a request of `method` ("GET", "POST" with `body`, "DELETE") at `now`.
  Value handle(std::string_view method, const Value& body, async::TimePoint now);
  // The status at `now`.
  Value status(async::TimePoint now);

 private:
  struct Test {
    std::int64_t id = 0;
    std::int64_t requested = 0;
    bool staggered = false;
    async::TimePoint started;
    std::optional<async::TimePoint> stopped;
    Value stop_reason;
  };
  void settle(async::TimePoint now);

  Settings settings_;
  std::optional<Test> test_;
  std::int64_t serial_ = 0;
};

}  // namespace zorva::devbackend
