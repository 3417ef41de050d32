/*
 * Sends the speech load-test requests and grades the statuses they bring back. start() and stop()
 * go through busy(), while refresh_load_test() goes straight to request(); either way the reply
 * reaches apply_load_test(), which derives the next state map and files a finished test through
 * record_result(). The map in state_cell() is the only shared state and is replaced through
 * update(). Grading does not touch it: graded() picks a baseline from the results it is given, and
 * grade() reduces its findings to one grade with reasons.
 */
#include "app/action/asr_load_test.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "app/api/client.h"
#include "core/edn.h"
#include "core/log.h"

namespace zorva::app::state::asr_load_test {

namespace {

// The new map is computed from the state at the moment of the call, so a request that resumes
// after a wait keeps edits made meanwhile. When `f` throws, reset() is not reached and the old map
// stands.
void update(const std::function<Value(const Value&)>& f) { state_cell()->reset(f(state())); }

// A key's value, nil when it is false (absent and false read alike in a status).
Value present(const Value& m, const Value& key) {
  const Value v = m.is_map() ? m.get(key) : Value();
  return v == Value(false) ? Value() : v;
}

// An integer figure, 0 when absent or not a number.
double count_of(const Value& m, const Value& key) {
  const Value v = present(m, key);
  return v.is_number() ? v.as_number() : 0.0;
}

Value finding(const char* grade, std::string text) { return Value::vector({Value::keyword(grade), std::move(text)}); }

std::string rounded_text(const Value& v) {
  const std::optional<std::int64_t> r = rounded(v);
  return r ? std::to_string(*r) : to_text(v);
}

async::Task<void> busy_impl(RequestFn fn) {
  // No wait lies between this test and setting the flag, so on the single loop thread two starts
  // cannot both get past it.
  if (state().get("busy?"_kw).truthy()) co_return;
  update([](const Value& s) { return s.assoc("busy?"_kw, true); });
  std::exception_ptr error;
  try {
    co_await request(std::move(fn));
  } catch (...) {
    // The exception is held until :busy? is cleared; rethrowing from here would leave the flag set
    // and turn later starts and stops into no-ops.
    error = std::current_exception();
  }
  update([](const Value& s) { return s.assoc("busy?"_kw, false); });
  if (error) std::rethrow_exception(error);
}

async::Task<void> request_impl(RequestFn fn) {
  std::exception_ptr error;
  try {
    const Value reply = co_await fn();
    update([&](const Value& s) { return apply_load_test(s, reply); });
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  const std::string text = log::describe(error);
  update([&](const Value& s) { return s.assoc("error"_kw, text); });
}

}  // namespace

Value initial_state() {
  return Value::map({{"speakers"_kw, 4},
                     {"stagger?"_kw, true},
                     {"busy?"_kw, false},
                     {"forbidden?"_kw, false},
                     {"error"_kw, Value()},
                     {"load-test"_kw, Value()},
                     {"results"_kw, Value::vector()}});
}

const Ref<Cell>& state_cell() {
  static const Ref<Cell>* cell = new Ref<Cell>(make_cell(initial_state()));
  return *cell;
}

Value state() { return state_cell()->value(); }

// --- requests ---------------------------------------------------------------------------------------

async::Future<void> start() {
  const Value s = state();
  // The speaker count includes the own stream, so 4 speakers ask for 3 copies. Both settings are
  // read before the request runs, so later edits do not alter it.
  const Value copies = s.get("speakers"_kw).is_number() ? Value(s.get("speakers"_kw).as_int() - 1) : Value(3);
  const Value stagger = s.get("stagger?"_kw) == Value(true);
  return busy([copies, stagger] { return async::Future<Value>(api::client::start_asr_load_test(copies, stagger)); });
}

async::Future<void> stop() {
  return busy([] { return async::Future<Value>(api::client::stop_asr_load_test()); });
}

async::Future<void> refresh_load_test() {
  return request([] { return async::Future<Value>(api::client::fetch_asr_load_test()); });
}

async::Future<void> busy(RequestFn fn) { return busy_impl(std::move(fn)); }

async::Future<void> request(RequestFn fn) { return request_impl(std::move(fn)); }

// --- pure rules --------------------------------------------------------------------------------------

Value apply_load_test(const Value& s, const Value& reply) {
  // Tested before :success, so a 403 is not shown as an error text; the last status and the
  // finished tests are kept.
  if (reply.get("http/status"_kw) == Value(403)) return s.assoc("forbidden?"_kw, true).assoc("error"_kw, Value());
  const Value status = reply.get("asr-load-test"_kw);
  if (reply.get("success"_kw).truthy() && status.is_map()) {
    return s.assoc("load-test"_kw, status)
        .assoc("forbidden?"_kw, false)
        .assoc("error"_kw, Value())
        .assoc("results"_kw, record_result(s.get("results"_kw), status));
  }
  return s.assoc("error"_kw, error_message(reply));
}

Value record_result(const Value& results, const Value& status) {
  const Value list = results.is_sequential() ? results : Value::vector();
  const Value id = present(status, "test-id"_kw);
  if (status.get("state"_kw) != "stopped"_kw || id.is_nil()) return results;
  // Several polls may report the same stopped test; the copy stored first stays as it is, in its
  // place.
  for (const Value& r : list.items())
    if (r.get("test-id"_kw) == id) return results;
  VectorBuilder out;
  out.conj(status);
  for (const Value& r : list.items()) {
    // The new status already counts, so with 20 stored tests the newest 19 are copied and the
    // oldest falls out.
    if (out.count() >= kMaxResults) break;
    out.conj(r);
  }
  return std::move(out).build();
}

std::string error_message(const Value& reply) {
  const Value error = reply.get("error"_kw);
  const Value message = present(error, "message"_kw);
  if (!message.is_nil()) return to_text(message);
  const Value code = present(error, "code"_kw);
  if (!code.is_nil()) return code.is_keyword() || code.is_symbol() ? std::string(code.name()) : to_text(code);
  return "The request failed.";
}

Value with_speakers(const Value& s, const Value& n) {
  if (!n.is_number() || !std::isfinite(n.as_number())) return s;
  const Value max_copies = present(s.get("load-test"_kw), "max-copies"_kw);
  const double bound = max_copies.is_number() ? max_copies.as_number() : static_cast<double>(kDefaultMaxCopies);
  // With no :max-copies the bound is 64: 100 becomes 65, 0 becomes 1, and 3.7 is cut to 3 by the
  // cast. The lower limit is applied last, so it wins over any bound.
  const double clamped = std::max(1.0, std::min(bound + 1, n.as_number()));
  return s.assoc("speakers"_kw, static_cast<std::int64_t>(clamped));
}

void set_speakers(const Value& n) {
  update([&](const Value& s) { return with_speakers(s, n); });
}

void set_stagger(const Value& v) {
  update([&](const Value& s) { return s.assoc("stagger?"_kw, v == Value(true)); });
}

// --- grading ----------------------------------------------------------------------------------------

const Value& grade_rank() {
  static const Value* ranks = new Value(Value::map({{"green"_kw, 0}, {"yellow"_kw, 1}, {"red"_kw, 2}}));
  return *ranks;
}

// :requested counts the copies and the own stream is the extra one: 3 gives 4, and a status
// without the figure reads as a single-speaker run.
std::int64_t speakers(const Value& status) { return static_cast<std::int64_t>(count_of(status, "requested"_kw)) + 1; }

bool is_baseline_run(const Value& status) { return speakers(status) == 1; }

Value worker_config(const Value& status) {
  const Value settings = present(status, "runtime-settings"_kw);
  // A missing setting takes its place as nil, so two statuses that both lack it still compare
  // equal.
  return Value::vector({present(status, "model-version"_kw), present(settings, "whisper-num-workers"_kw),
                        present(settings, "whisper-beam-size"_kw), present(settings, "partial-inference-chunk-ms"_kw)});
}

bool is_grpc_limited(const Value& status) {
  const double g = count_of(present(status, "runtime-settings"_kw), "grpc-max-workers"_kw);
  // Reaching the count is enough: 8 threads with :requested 7 make 8 speakers, which is limited. A
  // count that is 0 or absent gives false.
  return g > 0 && static_cast<double>(speakers(status)) >= g;
}

Value worst(std::initializer_list<Value> values) {
  Value out;
  for (const Value& v : values)
    if (v.is_number() && (out.is_nil() || v.as_number() > out.as_number())) out = v;
  return out;
}

Value p95s(const Value& status, const Value& kind) {
  return worst({present(present(present(status, "own"_kw), kind), "p95"_kw),
                present(present(present(status, "shadows"_kw), kind), "p95"_kw)});
}

std::pair<double, double> limits(const Value& baseline_p95) {
  if (!baseline_p95.is_number()) return {kYellowLatencyMs, kRedLatencyMs};
  const double b = baseline_p95.as_number();
  // Each limit is the larger of a ratio and a fixed margin, which meet at a baseline of 1000 ms.
  // For 400 the margins win and give 650 and 1400; for 2000 the ratios win and give 2500 and 4000.
  // The margins keep small jitter on a fast baseline from counting as a finding.
  return {std::max(1.25 * b, b + 250), std::max(2 * b, b + 1000)};
}

Value latency_finding(std::string_view label, const Value& p95, const Value& baseline_p95) {
  if (!p95.is_number()) return Value();
  const auto [yellow, red] = limits(baseline_p95);
  std::string text = std::string(label) + " p95 " + rounded_text(p95) + " ms";
  if (baseline_p95.is_number()) text += " vs baseline " + rounded_text(baseline_p95) + " ms";
  const double p = p95.as_number();
  // The unrounded figure is compared and a value on the limit passes: without a baseline 1500
  // gives no finding, while 1500.4 is yellow although its text reads 1500 ms.
  if (p > red) return finding("red", std::move(text));
  if (p > yellow) return finding("yellow", std::move(text));
  return Value();
}

Value baseline_for(const Value& results, const Value& status) {
  if (!results.is_sequential()) return Value();
  const Value config = worker_config(status);
  // Results are newest first, so the first match is the latest baseline. A run under other worker
  // settings is passed over, as its latencies would not be comparable.
  for (const Value& r : results.items())
    if (is_baseline_run(r) && worker_config(r) == config) return r;
  return Value();
}

Value grade(const Value& status, const Value& baseline) {
  std::vector<Value> findings;
  const auto add = [&](Value f) {
    if (!f.is_nil()) findings.push_back(std::move(f));
  };
  const Value own = present(status, "own"_kw);
  const Value shadows = present(status, "shadows"_kw);
  if (is_grpc_limited(status)) {
    add(finding("red", "hit the worker's gRPC thread limit (" +
                           to_text(present(present(status, "runtime-settings"_kw), "grpc-max-workers"_kw)) +
                           "); raise it to measure the GPU"));
  }
  if (count_of(status, "failed"_kw) > 0)
    add(finding("red", to_text(status.get("failed"_kw)) + " copies failed to start"));
  if (count_of(status, "dropped-chunks"_kw) > 0)
    add(finding("red",
                "copies fell behind; " + to_text(status.get("dropped-chunks"_kw)) + " audio chunks were never sent"));
  if (count_of(shadows, "error-count"_kw) > 0)
    add(finding("red", to_text(shadows.get("error-count"_kw)) + " stream errors"));
  // The larger drift of the own stream and the copies decides, so they share one finding: 250
  // gives none, above 250 up to 1000 is yellow, and above 1000 is red.
  const Value drift =
      worst({present(own, "partial-latency-trend-ms"_kw), present(shadows, "partial-latency-trend-ms"_kw)});
  if (drift.is_number()) {
    if (drift.as_number() > kRedDriftMs) {
      add(finding("red", "falling behind (+" + rounded_text(drift) + " ms)"));
    } else if (drift.as_number() > kYellowDriftMs) {
      add(finding("yellow", "drifting (+" + rounded_text(drift) + " ms)"));
    }
  }
  // With no baseline, or one lacking the p95 in question, nil reaches limits() and the fixed
  // limits apply.
  const bool has_baseline = !baseline.is_nil();
  add(latency_finding("partial", p95s(status, "partial-latency-ms"_kw),
                      has_baseline ? p95s(baseline, "partial-latency-ms"_kw) : Value()));
  add(latency_finding("final", p95s(status, "final-latency-ms"_kw),
                      has_baseline ? p95s(baseline, "final-latency-ms"_kw) : Value()));

  Value worst_grade = "green"_kw;
  VectorBuilder reasons;
  for (const Value& f : findings) {
    if (grade_rank().get(f.nth(0)).as_int() > grade_rank().get(worst_grade).as_int()) worst_grade = f.nth(0);
    reasons.conj(f.nth(1));
  }
  // The larger count decides, not the sum: 3 on the own stream and 4 on the copies make 4, still
  // below 5.
  const double transcripts = std::max(count_of(present(own, "partial-latency-ms"_kw), "count"_kw),
                                      count_of(present(shadows, "partial-latency-ms"_kw), "count"_kw));
  // Only a green verdict waits for more transcripts; a yellow or red finding is reported however
  // few there are.
  if (transcripts < static_cast<double>(kMinTranscripts) && worst_grade == "green"_kw) {
    return Value::map(
        {{"grade"_kw, "pending"_kw}, {"reasons"_kw, Value::vector({"keep talking: too few transcripts to grade"})}});
  }
  return Value::map({{"grade"_kw, worst_grade}, {"reasons"_kw, std::move(reasons).build()}});
}

Value graded(const Value& status, const Value& results) {
  // A single-speaker run is the yardstick itself, so it gets no baseline and is measured against
  // the fixed limits.
  return grade(status, is_baseline_run(status) ? Value() : baseline_for(results, status));
}

// --- numbers ----------------------------------------------------------------------------------------

std::optional<std::int64_t> rounded(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  if (v.is_int()) return v.as_int();
  const double r = std::round(v.as_double());  // halves away from zero, from the exact value
  // The bounds lie just inside the 64-bit range, about 9.223e18, so the cast below is defined.
  if (!std::isfinite(r) || r < -9.2e18 || r > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

std::optional<std::string> one_decimal(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  const double x = v.as_number();
  if (!std::isfinite(x) || std::fabs(x) > 9.2e17) return std::nullopt;
  // An exact tie at the first decimal (x·10 exact and ending in .5) goes away from zero; every
  // other value is rounded correctly from its exact binary value by the formatter.
  const double tenfold = x * 10;
  double whole = 0;
  // fma() gives the exact error of the multiplication, so zero means `tenfold` is the true
  // product. 0.25 gives exactly 2.5, a tie, and becomes 3 / 10 = 0.3, where the formatter could
  // pick the even 0.2. The double for 0.15 lies slightly below it and its product only rounds to
  // 1.5, so it is no tie and prints as 0.1.
  if (std::fma(x, 10, -tenfold) == 0 && std::fabs(std::modf(tenfold, &whole)) == 0.5) {
    const double away = whole + (tenfold > 0 ? 1 : -1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", away / 10);
    return std::string(buf);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return std::string(buf);
}

}  // namespace zorva::app::state::asr_load_test
