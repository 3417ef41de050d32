// The GPU lab panel with a test running and three finished ones: a baseline, one a little slower
// than it and one that hit the worker's limits.
#include "app/action/asr_load_test.h"
#include "core/edn.h"
#include "support/ui/screenshot_registry.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/scroll.h"
#include "ui/views/asr_load_test.h"

namespace zorva::ui::testing {
namespace {

// Feeds the GPU lab card with load tests written as EDN text, so the panel can be drawn without a
// worker. The settings and usage here are shared by the four tests; test() joins them with one
// test's own figures and parses the result. fixture_state() then puts the running test and the
// finished ones into the panel's initial state, and panel() hands that state to the card.
const char* kSettings =
    ":model-version \"large-v3-turbo\" :worker-id \"asr-gpu-dev-1\" :max-copies 31 :max-duration-ms 300000"
    " :available? true"
    " :runtime-settings {:whisper-num-workers 2 :whisper-beam-size 5 :partial-inference-chunk-ms 1000"
    " :grpc-max-workers 16}"
    " :usage {:gpu-utilization-percent {:p50 52.4 :p95 71.5 :max 88.0} :cpu-cores-used {:p50 1.25 :p95 2.5 :max 3.75}"
    " :gpu-memory-used-mib 10239.6 :gpu-memory-total-mib 24576 :cpu-count 16}";

// The shared settings carry no outer braces, which are added here around both parts. The figures
// must therefore be bare key and value pairs, and must not repeat a key of the settings, as an EDN
// map holds a key only once.
Value test(const std::string& figures) { return edn::read("{" + std::string(kSettings) + " " + figures + "}"); }

Value fixture_state() {
  // The figures agree with each other: 4 running + 1 starting + 0 failed make the 5 requested, and
  // 65000 ms elapsed + 235000 ms remaining make the 300000 ms maximum. The five shadows count 5 ×
  // 58 = 290 partial results.
  const Value running = test(
      ":state :running :test-id \"t-4\" :requested 5 :running 4 :starting 1 :failed 0 :staggered? true"
      " :stagger-step-ms 250 :elapsed-ms 65000 :remaining-ms 235000 :dropped-chunks 0"
      " :own {:partial-latency-ms {:p50 310.2 :p95 468.7 :count 58} :final-latency-ms {:p50 720 :p95 1180.4 :count 14}"
      " :partial-latency-trend-ms 35}"
      " :shadows {:partial-latency-ms {:p50 330 :p95 512.5 :count 290} :final-latency-ms {:p50 760 :p95 1260 :count 70}"
      " :inference-latency-ms {:p50 120 :p95 210 :count 290} :start-latency-ms {:p50 150 :p95 240 :count 5}"
      " :partial-latency-trend-ms 60 :dropped-audio-seconds 12.35 :error-count 0 :failures []}");
  // Zero copies requested and no :shadows key: only the session's own latencies, against which the
  // other results can be compared.
  const Value baseline = test(
      ":state :stopped :stop-reason :max-duration :test-id \"t-1\" :requested 0 :elapsed-ms 300000"
      " :own {:partial-latency-ms {:p50 280 :p95 400 :count 290} :final-latency-ms {:p50 650 :p95 1000 :count 70}}");
  // Its own partial p95 is 430 ms against the baseline's 400 ms, which is 7.5 % more.
  const Value slower = test(
      ":state :stopped :stop-reason :stopped-by-admin :test-id \"t-2\" :requested 3 :staggered? true"
      " :stagger-step-ms 250 :elapsed-ms 125000"
      " :own {:partial-latency-ms {:p50 300 :p95 430 :count 120} :final-latency-ms {:p50 700 :p95 1100 :count 30}}"
      " :shadows {:partial-latency-ms {:p50 320 :p95 470 :count 360} :final-latency-ms {:p50 780 :p95 1320.5 :count 90}"
      " :partial-latency-trend-ms 120}");
  // The :failed count of 2 matches the two entries in :failures.
  const Value overloaded = test(
      ":state :stopped :stop-reason :max-duration :test-id \"t-3\" :requested 15 :elapsed-ms 300000 :failed 2"
      " :dropped-chunks 48"
      " :own {:partial-latency-ms {:p50 900 :p95 1900 :count 250} :final-latency-ms {:p50 2100 :p95 3400 :count 60}}"
      " :shadows {:partial-latency-ms {:p50 1000 :p95 2300 :count 3000} :final-latency-ms {:p50 2500 :p95 4100 :count "
      "800}"
      " :partial-latency-trend-ms 1450 :error-count 6 :failures [\"copy 12: start timed out\" \"copy 14: start timed "
      "out\"]}");
  // Starting from the initial state keeps its other keys at their initial values. The results run
  // from t-3 down to t-1.
  return app::state::asr_load_test::initial_state()
      .assoc("speakers"_kw, 6)
      .assoc("load-test"_kw, running)
      .assoc("results"_kw, Value::vector({overloaded, slower, baseline}));
}

Element panel() {
  return colored_box(QColor(0x0D, 0x10, 0x15),
                     padding(Insets::all(16), views::asr_load_test::gpu_lab_card(fixture_state())));
}

const RegisterScreen kPanel("asr_load_test_panel", {900, 1000}, panel, 40);

}  // namespace
}  // namespace zorva::ui::testing
