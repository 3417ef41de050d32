// The speech load-test state: one process-wide cell with the settings of the next test, the last
// status the backend reported, the request flags, the last error and the tests finished in this
// run of the application; the start, stop and poll requests; and the grading of a test against the
// newest single-speaker baseline of the same worker settings. Loop thread only.
//
// The state map: :speakers (1..max-copies+1), :stagger?, :busy? (a start or stop in flight),
// :forbidden? (the backend answered 403), :error (text or nil), :load-test (the backend's status
// map as it arrived, nil until the first good reply) and :results (finished statuses, newest
// first, each :test-id once, at most kMaxResults).
//
// Invariants:
// (1) The cell is made on first use and never replaced or reset: the finished tests outlive the
//     panel and a sign-out.
// (2) Every change is one reset() of the whole map.
// (3) Only start and stop exclude each other (through :busy?); polls run whenever they are asked
//     for, and every reply is applied when it arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/state/cell.h"
#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::asr_load_test {

// The finished tests kept in :results.
inline constexpr std::size_t kMaxResults = 20;
// Speakers allowed while no status names :max-copies: this many copies plus the own stream.
inline constexpr std::int64_t kDefaultMaxCopies = 64;
// Latency limits used when there is no baseline p95, in milliseconds.
inline constexpr double kYellowLatencyMs = 1500;
inline constexpr double kRedLatencyMs = 3000;
// Partial-latency drift over a test, in milliseconds.
inline constexpr double kYellowDriftMs = 250;
inline constexpr double kRedDriftMs = 1000;
// A test that would be green waits for this many transcripts before it is graded.
inline constexpr std::int64_t kMinTranscripts = 5;

// {:speakers 4 :stagger? true :busy? false :forbidden? false :error nil :load-test nil :results []}
Value initial_state();
// The cell, made with initial_state() on first use.
const Ref<Cell>& state_cell();
Value state();

// --- requests ---------------------------------------------------------------------------------------

// A request: completes with the reply map (the client's action result).
using RequestFn = std::function<async::Future<Value>()>;

// Starts a test of :speakers − 1 copies with :stagger?, through the busy guard.
async::Future<void> start();
// Stops the running test, through the busy guard.
async::Future<void> stop();
// Fetches the status (no busy guard).
async::Future<void> refresh_load_test();
// Does nothing while :busy?; otherwise sets :busy?, runs request() and clears :busy? again (also
// when it throws, the exception passing on).
async::Future<void> busy(RequestFn fn);
// Runs the request and applies its reply; a throw sets :error to its text and changes nothing else.
async::Future<void> request(RequestFn fn);

// --- pure rules --------------------------------------------------------------------------------------

// The next state after a reply: 403 sets :forbidden? (and clears :error); a reply with :success
// and a status map stores it, clears :forbidden? and :error and records it; anything else sets
// :error to error_message().
Value apply_load_test(const Value& s, const Value& reply);
// The results with the status in front when it is :stopped, has a :test-id and is not there yet,
// cut to kMaxResults; otherwise unchanged.
Value record_result(const Value& results, const Value& status);
// The reply's [:error :message], else the name of [:error :code], else "The request failed.".
std::string error_message(const Value& reply);
// :speakers clamped to 1..(max-copies or kDefaultMaxCopies)+1. A value that is not a number is ignored.
void set_speakers(const Value& n);
// :stagger? true exactly when `v` is true.
void set_stagger(const Value& v);
// The state after set_speakers / set_stagger, for a given state.
Value with_speakers(const Value& s, const Value& n);

// --- grading ----------------------------------------------------------------------------------------

// {:green 0 :yellow 1 :red 2}
const Value& grade_rank();
// :requested (0 when absent) + 1.
std::int64_t speakers(const Value& status);
bool is_baseline_run(const Value& status);
// [:model-version :whisper-num-workers :whisper-beam-size :partial-inference-chunk-ms]
Value worker_config(const Value& status);
// The worker's gRPC thread count is above 0 and the speakers reach it.
bool is_grpc_limited(const Value& status);
// The largest of the values that are numbers; nil when none is.
Value worst(std::initializer_list<Value> values);
// The worse p95 of the own stream and the copies for :partial-latency-ms or :final-latency-ms.
Value p95s(const Value& status, const Value& kind);
// [yellow red] in milliseconds for a baseline p95 (nil: the fixed limits).
std::pair<double, double> limits(const Value& baseline_p95);
// [grade text] or nil.
Value latency_finding(std::string_view label, const Value& p95, const Value& baseline_p95);
// The newest finished baseline run of the status's worker configuration, or nil.
Value baseline_for(const Value& results, const Value& status);
// {:grade :green|:yellow|:red|:pending :reasons [text ...]}
Value grade(const Value& status, const Value& baseline);
Value graded(const Value& status, const Value& results);

// A number rounded to the nearest whole number, halves away from zero, from the double's exact
// value; nullopt for what is not a finite number within the integer range.
std::optional<std::int64_t> rounded(const Value& v);
// The number with exactly one decimal, halves away from zero from the exact value; nullopt as above.
std::optional<std::string> one_decimal(const Value& v);

}  // namespace zorva::app::state::asr_load_test
