// The speech load-test state: replies applied to the state, finished tests kept, the speakers
// bound, the busy guard, and the grading of a test against its single-speaker baseline.
#include "app/action/asr_load_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/async_manual_loop.h"
#include "core/edn.h"
#include "core/error.h"
#include "support/value_printing.h"

namespace zorva::app::state::asr_load_test {
namespace asr_load_test_test {

Value status(const char* edn) { return edn::read(edn); }
// The smallest status that counts as a finished test: stopped, with an id.
Value stopped(int id) { return Value::map({{"state"_kw, "stopped"_kw}, {"test-id"_kw, id}}); }
// The shape of reply that is stored: the success flag, a status map and a code other than 403.
Value good(const Value& s) {
  return Value::map({{"success"_kw, true}, {"asr-load-test"_kw, s}, {"http/status"_kw, 200}});
}

// The state cell outlives a test, so it is put back on both sides. The loop is stepped by hand,
// which lets a test look at the state while a request is still open.
class LoadTestState : public ::testing::Test {
 protected:
  void SetUp() override { state_cell()->reset(initial_state()); }
  void TearDown() override { state_cell()->reset(initial_state()); }
  async::ManualLoop loop;
};

TEST_F(LoadTestState, RepliesChangeTheStateByTheFirstRuleThatMatches) {
  const Value shown = status("{:state :running :test-id 1 :max-copies 8}");
  // Status, results and error all differ from the initial state, so a case shows what a reply
  // keeps as well as what it changes.
  const Value before = initial_state()
                           .assoc("load-test"_kw, shown)
                           .assoc("results"_kw, Value::vector({stopped(0)}))
                           .assoc("error"_kw, "earlier");
  struct Case {
    const char* name;
    Value reply;
    Value expected;
  };
  // Each case starts from the same `before`. The 403 wins over the success flag beside it: test 5
  // is neither shown nor recorded, and the old error goes. A good reply puts test 7 ahead of test
  // 0. Failures change the error alone, taking the message, then the code's name without its
  // namespace, then a fixed text; the stopped test 9 inside a failed reply is ignored.
  const std::vector<Case> cases = {
      {"403 keeps the status and the finished tests",
       Value::map({{"success"_kw, true}, {"asr-load-test"_kw, stopped(5)}, {"http/status"_kw, 403}}),
       before.assoc("forbidden?"_kw, true).assoc("error"_kw, Value())},
      {"a good reply stores, clears and records", good(stopped(7)),
       before.assoc("load-test"_kw, stopped(7))
           .assoc("error"_kw, Value())
           .assoc("results"_kw, Value::vector({stopped(7), stopped(0)}))},
      {"success without a status", Value::map({{"success"_kw, true}}), before.assoc("error"_kw, "The request failed.")},
      {"a status that is no map", Value::map({{"success"_kw, true}, {"asr-load-test"_kw, "running"}}),
       before.assoc("error"_kw, "The request failed.")},
      {"a code without a message",
       Value::map({{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, "http-request-timeout"_kw}})}}),
       before.assoc("error"_kw, "http-request-timeout")},
      {"a namespaced code", Value::map({{"error"_kw, Value::map({{"code"_kw, Value::keyword("http", "failed")}})}}),
       before.assoc("error"_kw, "failed")},
      {"the message first",
       Value::map({{"success"_kw, false},
                   {"asr-load-test"_kw, stopped(9)},
                   {"error"_kw, Value::map({{"code"_kw, "x"_kw}, {"message"_kw, "Worker unreachable."}})}}),
       before.assoc("error"_kw, "Worker unreachable.")},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_load_test(before, c.reply), c.expected) << c.name;

  // A good reply after a 403 brings the panel back.
  const Value forbidden = apply_load_test(before, Value::map({{"http/status"_kw, 403}}));
  // The 403 flag is not final: the next good reply puts it back to false.
  EXPECT_EQ(apply_load_test(forbidden, good(shown)).get("forbidden?"_kw), Value(false));
}

TEST_F(LoadTestState, OnlyStoppedTestsWithAnIdAreKeptOnceNewestFirstUpToTheCap) {
  const Value results = Value::vector({stopped(2), stopped(1)});
  EXPECT_EQ(record_result(results, status("{:state :running :test-id 3}")), results);
  EXPECT_EQ(record_result(results, status("{:state :stopped}")), results);
  EXPECT_EQ(record_result(results, status("{:state :stopped :test-id nil}")), results);
  // Matching goes by id, so a later status with the same id but other contents does not replace
  // the stored one.
  EXPECT_EQ(record_result(results, stopped(1).assoc("failed"_kw, 4)), results) << "the first stopped status stays";
  EXPECT_EQ(record_result(results, stopped(3)), Value::vector({stopped(3), stopped(2), stopped(1)}));
  // Nil results count as an empty list.
  EXPECT_EQ(record_result(Value(), stopped(1)), Value::vector({stopped(1)}));

  Value kept = Value::vector();
  // Adds one test more than the cap, ids 0 to kMaxResults, so exactly id 0 has to fall out.
  for (int id = 0; id <= static_cast<int>(kMaxResults); ++id) kept = record_result(kept, stopped(id));
  ASSERT_EQ(kept.count(), kMaxResults);
  EXPECT_EQ(kept.nth(0), stopped(static_cast<int>(kMaxResults)));
  EXPECT_EQ(kept.nth(static_cast<std::int64_t>(kMaxResults) - 1), stopped(1)) << "the oldest dropped out";
}

TEST_F(LoadTestState, SpeakersStayWithinOneAndTheCopiesBoundPlusOne) {
  struct Case {
    Value load_test;
    Value asked;
    Value stored;
  };
  const Value eight = status("{:max-copies 8}");
  // The bound is the copies allowed plus one: 8 copies give 9, so 12 is cut to 9 while 9 and 5
  // stand. Without a :max-copies the bound is 65. Numbers below 1 become 1. The string "7" and nil
  // are no numbers, so the initial 4 stays.
  const std::vector<Case> cases = {
      {Value(), 100, 65}, {Value(), 0, 1}, {Value(), 65, 65}, {Value(), -3, 1}, {status("{:state :idle}"), 70, 65},
      {eight, 12, 9},     {eight, 9, 9},   {eight, 5, 5},     {eight, "7", 4},  {eight, Value(), 4},
  };
  for (const Case& c : cases) {
    // Starting from the initial state each time puts the speakers back to 4, which the last two
    // cases rely on.
    state_cell()->reset(initial_state().assoc("load-test"_kw, c.load_test));
    set_speakers(c.asked);
    EXPECT_EQ(state().get("speakers"_kw), c.stored) << edn::print(c.asked) << " with " << edn::print(c.load_test);
  }
  // Just the boolean true turns staggering on; the string "true" and the number 1 count as false.
  for (const auto& [v, stored] : std::vector<std::pair<Value, bool>>{
           {true, true}, {false, false}, {"true", false}, {Value(), false}, {1, false}}) {
    set_stagger(v);
    EXPECT_EQ(state().get("stagger?"_kw), Value(stored)) << edn::print(v);
  }
}

TEST_F(LoadTestState, TheBusyGuardLetsOneStartOrStopRunAndPollsPass) {
  // Left incomplete on purpose: it holds the first call open while the second press and the poll
  // are tried.
  async::Completer<Value> first;
  int calls = 0;
  const async::Future<void> a = busy([&] {
    ++calls;
    return first.future();
  });
  // Set before the loop has run at all, so a second press in the same turn already finds the guard
  // up.
  EXPECT_EQ(state().get("busy?"_kw), Value(true));
  // Its function must never run: `calls` stays at 1, and the good reply it would give, test 1,
  // must not show up in the results.
  const async::Future<void> b = busy([&] {
    ++calls;
    return async::Future<Value>::ready(good(stopped(1)));
  });
  loop.run_until_idle();
  EXPECT_TRUE(b.is_ready()) << "a second press finishes at once";
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(state().get("busy?"_kw), Value(true));

  // A poll is no start or stop: it runs and leaves :busy? alone.
  request([] { return async::Future<Value>::ready(good(status("{:state :running :test-id 2}"))); });
  loop.run_until_idle();
  EXPECT_EQ(state().get("load-test"_kw).get("state"_kw), "running"_kw);
  EXPECT_EQ(state().get("busy?"_kw), Value(true));

  // Finishing the first request lets its reply through and lowers the guard.
  first.complete(good(stopped(2)));
  loop.run_until_idle();
  EXPECT_TRUE(a.is_ready());
  EXPECT_EQ(state().get("busy?"_kw), Value(false));
  // Test 2 alone is here: the poll reported it as running, which records nothing, and the second
  // press was turned away.
  EXPECT_EQ(state().get("results"_kw), Value::vector({stopped(2)}));
}

TEST_F(LoadTestState, AThrowingRequestSetsTheErrorAndClearsBusy) {
  const Value shown = status("{:state :running :test-id 4}");
  state_cell()->reset(initial_state().assoc("load-test"_kw, shown));
  // The function throws before it has any future to return, so the failure must be caught around
  // the call itself and not just in its result.
  const async::Future<void> f =
      busy([]() -> async::Future<Value> { throw Error("The token could not be refreshed."); });
  loop.run_until_idle();
  ASSERT_TRUE(f.is_ready());
  EXPECT_NO_THROW(f.get()) << "request() keeps the failure as the error";
  // Comparing the whole state shows that :busy? is back to false and the running status is still
  // displayed.
  EXPECT_EQ(state(),
            initial_state().assoc("load-test"_kw, shown).assoc("error"_kw, "The token could not be refreshed."));
}

// --- grading ----------------------------------------------------------------------------------------

// A status with `requested` copies, the worker settings given, and enough transcripts.
Value test_of(int requested, const char* extra = "{}") {
  // The defaults pass every check: final p95 is 1000, which as a baseline gives limits of 1250 and
  // 2000, the counts of 20 and 6 are enough to grade, and 16 gRPC threads leave room for a few
  // copies.
  Value s = status(
      "{:state :stopped :model-version \"large-v3\""
      " :runtime-settings {:whisper-num-workers 2 :whisper-beam-size 5 :partial-inference-chunk-ms 1000"
      " :grpc-max-workers 16}"
      " :own {:partial-latency-ms {:p50 300 :p95 400 :count 20} :final-latency-ms {:p50 800 :p95 1000 :count 6}}}");
  s = s.assoc("requested"_kw, requested);
  // An extra replaces a whole top-level entry and is not merged into it: giving :own just a
  // partial summary drops its final latencies too, and :runtime-settings must be written out in
  // full.
  for (const MapEntry& e : edn::read(extra).entries()) s = s.assoc(e.key, e.val);
  return s;
}
// Changes one p95 and keeps the rest of the summary. `side` is "own" or "shadows"; where that side
// or summary is missing, one is made with a count of 20, so that a lack of transcripts does not
// decide the grade.
Value with_p95(const Value& s, const char* side, const char* kind, const Value& p95) {
  const Value sk = Value::keyword(side), kk = Value::keyword(kind);
  const Value part = s.get(sk).is_map() ? s.get(sk) : Value::map();
  const Value summary = part.get(kk).is_map() ? part.get(kk) : Value::map({{"count"_kw, 20}});
  return s.assoc(sk, part.assoc(kk, summary.assoc("p95"_kw, p95)));
}
Value result(const char* grade, std::vector<std::string> reasons) {
  VectorBuilder r;
  for (std::string& t : reasons) r.conj(std::move(t));
  return Value::map({{"grade"_kw, Value::keyword(grade)}, {"reasons"_kw, std::move(r).build()}});
}

TEST(LoadTestGrading, LimitsFollowTheBaselineOrTheFixedValues) {
  // These pairs fit the larger of two margins. Yellow is the baseline plus 250 or times 1.25: 400
  // gives 650 and 2000 gives 2500. Red is the baseline plus 1000 or times 2: 400 gives 1400 and
  // 2000 gives 4000. At 1000 both rules agree.
  EXPECT_EQ(limits(400), std::make_pair(650.0, 1400.0));
  EXPECT_EQ(limits(1000), std::make_pair(1250.0, 2000.0));
  EXPECT_EQ(limits(2000), std::make_pair(2500.0, 4000.0));
  EXPECT_EQ(limits(Value()), std::make_pair(kYellowLatencyMs, kRedLatencyMs));
  EXPECT_LT(kYellowLatencyMs, kRedLatencyMs);
  EXPECT_LT(kYellowDriftMs, kRedDriftMs);

  struct Case {
    Value p95;
    Value finding;
  };
  // A limit must be passed, not just reached: 1250 finds nothing and 2000 is still yellow. The
  // comparison uses the exact value and the text the rounded one, so 1250.5 is yellow and reads
  // 1251. A p95 that is no number finds nothing.
  const std::vector<Case> cases = {
      {1250, Value()},
      {1251, Value::vector({"yellow"_kw, "final p95 1251 ms vs baseline 1000 ms"})},
      {2000, Value::vector({"yellow"_kw, "final p95 2000 ms vs baseline 1000 ms"})},
      {2001, Value::vector({"red"_kw, "final p95 2001 ms vs baseline 1000 ms"})},
      {1250.5, Value::vector({"yellow"_kw, "final p95 1251 ms vs baseline 1000 ms"})},
      {"slow", Value()},
  };
  for (const Case& c : cases) EXPECT_EQ(latency_finding("final", c.p95, 1000), c.finding) << edn::print(c.p95);
  EXPECT_EQ(latency_finding("partial", kRedLatencyMs + 1, Value()),
            Value::vector({"red"_kw, "partial p95 " + std::to_string(static_cast<int>(kRedLatencyMs) + 1) + " ms"}));
}

TEST(LoadTestGrading, TheBaselineIsTheNewestSingleSpeakerTestOfTheSameWorkerSettings) {
  // Zero requested copies makes a single-speaker run, the kind that can serve as a baseline.
  const Value older = test_of(0, "{:test-id 1}");
  const Value newer = test_of(0, "{:test-id 2}");
  // Differs from the others in beam size alone, 1 instead of 5, which is enough to rule it out as
  // a baseline.
  const Value other_beam = test_of(0,
                                   "{:test-id 3 :runtime-settings {:whisper-num-workers 2 :whisper-beam-size 1"
                                   " :partial-inference-chunk-ms 1000 :grpc-max-workers 16}}");
  const Value other_grpc = test_of(0,
                                   "{:test-id 4 :runtime-settings {:whisper-num-workers 2 :whisper-beam-size 5"
                                   " :partial-inference-chunk-ms 1000 :grpc-max-workers 4}}");
  const Value copies = test_of(3, "{:test-id 5}");
  // Results are listed newest first. The test with copies heads the list and has matching
  // settings, but it is no single-speaker run, so the search goes on to the newer of the two that
  // are.
  EXPECT_EQ(baseline_for(Value::vector({copies, newer, older}), copies), newer);
  EXPECT_EQ(baseline_for(Value::vector({other_beam, older}), copies), older);
  EXPECT_EQ(baseline_for(Value::vector({other_grpc, older}), copies), other_grpc) << "gRPC threads do not count";
  EXPECT_EQ(baseline_for(Value::vector({other_beam}), copies), Value());
  // Four settings are compared, and missing ones read as nil.
  EXPECT_EQ(worker_config(status("{}")), Value::vector({Value(), Value(), Value(), Value()}));

  // Against the baseline, the latency texts name it; without one, they use the fixed limits.
  const Value slow = with_p95(copies, "shadows", "final-latency-ms", 2500);
  // The copies' 2500 counts over the own 1000, since the worse side is graded. Against a baseline
  // of 1000 it passes the red limit of 2000; with no matching baseline the fixed limits make it
  // yellow.
  EXPECT_EQ(graded(slow, Value::vector({newer})), result("red", {"final p95 2500 ms vs baseline 1000 ms"}));
  EXPECT_EQ(graded(slow, Value::vector({other_beam})), result("yellow", {"final p95 2500 ms"}));
  const Value very_slow = with_p95(copies, "own", "final-latency-ms", kYellowLatencyMs + 10);
  EXPECT_EQ(graded(very_slow, Value()),
            result("yellow", {"final p95 " + std::to_string(static_cast<int>(kYellowLatencyMs) + 10) + " ms"}));
  // A baseline run is judged on the fixed limits whatever the results hold.
  const Value slow_baseline = with_p95(test_of(0), "own", "final-latency-ms", 1300);
  EXPECT_TRUE(is_baseline_run(slow_baseline));
  EXPECT_TRUE(is_baseline_run(status("{}")));
  // The result on offer has a p95 of 100, against which 1300 would be far too slow. Green shows
  // that it was not used.
  EXPECT_EQ(graded(slow_baseline, Value::vector({test_of(0, "{:own {:final-latency-ms {:p95 100 :count 9}}}")})),
            result("green", {}));
}

TEST(LoadTestGrading, FindingsComeInOrderAndTheWorstGrades) {
  // 7 copies make 8 speakers: at the worker's 8 gRPC threads, not below.
  const char* grpc8 =
      "{:runtime-settings {:whisper-num-workers 2 :whisper-beam-size 5"
      " :partial-inference-chunk-ms 1000 :grpc-max-workers 8}}";
  // The speaker's own stream takes a thread as well: 6 copies make 7 streams and leave one free. A
  // thread count of 0, or none at all, means no limit is known.
  EXPECT_TRUE(is_grpc_limited(test_of(7, grpc8)));
  EXPECT_FALSE(is_grpc_limited(test_of(6, grpc8)));
  EXPECT_FALSE(is_grpc_limited(test_of(7, "{:runtime-settings {:grpc-max-workers 0}}")));
  EXPECT_FALSE(is_grpc_limited(test_of(70, "{:runtime-settings {}}")));

  struct Case {
    const char* name;
    Value status;
    Value expected;
  };
  // Findings keep a fixed order: failed copies, dropped chunks, stream errors, then drift. The
  // worst one sets the grade, so a yellow drift of 300 ms can sit in a red list. Drift is yellow
  // above 250, not at it, and 1000.5 is red and reads 1001. Four transcripts are too few and five
  // are enough, on either side; a red finding is reported even when there are too few.
  const std::vector<Case> cases = {
      {"nothing found", test_of(3), result("green", {})},
      {"the gRPC limit", test_of(7, grpc8),
       result("red", {"hit the worker's gRPC thread limit (8); raise it to measure the GPU"})},
      {"red findings in order",
       test_of(3, "{:failed 2 :dropped-chunks 14 :shadows {:error-count 3 :partial-latency-trend-ms 300}}"),
       result("red", {"2 copies failed to start", "copies fell behind; 14 audio chunks were never sent",
                      "3 stream errors", "drifting (+300 ms)"})},
      {"drift past red", test_of(3, "{:own {:partial-latency-trend-ms 1000.5 :partial-latency-ms {:count 9}}}"),
       result("red", {"falling behind (+1001 ms)"})},
      {"drift at the yellow threshold", test_of(3, "{:shadows {:partial-latency-trend-ms 250}}"), result("green", {})},
      {"too few transcripts", test_of(3, "{:own {:partial-latency-ms {:count 4}}}"),
       result("pending", {"keep talking: too few transcripts to grade"})},
      {"too few transcripts but a red finding", test_of(3, "{:failed 1 :own {:partial-latency-ms {:count 1}}}"),
       result("red", {"1 copies failed to start"})},
      {"the copies' count is enough", test_of(3, "{:own {} :shadows {:partial-latency-ms {:count 5}}}"),
       result("green", {})},
      {"the copies' p95 when the own is absent",
       test_of(3, "{:own {:partial-latency-ms {:count 9}} :shadows {:partial-latency-ms {:p95 3100 :count 9}}}"),
       result("red", {"partial p95 3100 ms"})},
  };
  // Graded without a baseline, so the fixed latency limits apply throughout.
  for (const Case& c : cases) EXPECT_EQ(grade(c.status, Value()), c.expected) << c.name;
  // Text and nil are skipped and the largest number wins; with no number left the answer is nil.
  EXPECT_EQ(worst({"a", Value(), 3, 7.5, 2}), Value(7.5));
  EXPECT_EQ(worst({"a", Value()}), Value());
}

TEST(LoadTestNumbers, RoundingGoesAwayFromZeroFromTheExactValue) {
  struct Case {
    Value v;
    std::optional<std::int64_t> whole;
    std::optional<std::string> tenths;
  };
  // Halves move away from zero: 12.5 gives 13 and -2.25 gives "-2.3". The double nearest 12.35
  // lies slightly below it, so the exact value rounds to "12.3"; multiplying by ten first could
  // turn it into a false half. Whole numbers still get a decimal. Text, nil, NaN and 1e300, which
  // no 64-bit integer can hold, give nothing.
  const std::vector<Case> cases = {
      {12.5, 13, "12.5"},
      {-12.5, -13, "-12.5"},
      {2.25, 2, "2.3"},
      {12.35, 12, "12.3"},
      {-2.25, -2, "-2.3"},
      {7.96, 8, "8.0"},
      {5.06, 5, "5.1"},
      {1250.5, 1251, "1250.5"},
      {4, 4, "4.0"},
      {"4", std::nullopt, std::nullopt},
      {Value(), std::nullopt, std::nullopt},
      {std::nan(""), std::nullopt, std::nullopt},
      {1e300, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rounded(c.v), c.whole) << edn::print(c.v);
    EXPECT_EQ(one_decimal(c.v), c.tenths) << edn::print(c.v);
  }
}

}  // namespace asr_load_test_test
}  // namespace zorva::app::state::asr_load_test
